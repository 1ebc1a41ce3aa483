#!/usr/bin/env bash
# Builds and runs the CTest suite (unit and black-box tests; the browser tests
# of the page are left out) under AddressSanitizer with UndefinedBehaviorSanitizer
# (preset "asan"), then under ThreadSanitizer (preset "tsan"). The black-box
# tests start the sanitized service, which inherits the options below; a
# sanitizer report on its standard error fails the test that started it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

mapfile -t packages < scripts/build-packages.txt
bash scripts/install-deps.sh "${packages[@]}" libgtest-dev

export ASAN_OPTIONS="halt_on_error=1:print_stacktrace=1:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/tsan.supp"

# Both presets run even when the first fails; the exit status tells.
status=0
for preset in asan tsan; do
  echo "== $preset"
  if ! { cmake --preset "$preset" -DQUORVANE_TESTS=ON >/dev/null && cmake --build --preset "$preset" &&
         ctest --preset "$preset" --no-tests=error -E '^page_'; }; then
    echo "sanitizers: $preset FAILED"
    status=1
  fi
done
exit "$status"
