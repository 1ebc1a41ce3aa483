#!/usr/bin/env bash
# Builds and runs every test: unit and black-box tests (CTest), including the
# browser tests of the admin page in Debian's chromium via playwright-core;
# then the unit and black-box tests again under AddressSanitizer/UBSan and
# ThreadSanitizer (scripts/sanitizers.sh), and 30 s of every libFuzzer target
# (scripts/fuzz.sh); and the Debian package, built, checked by lintian and
# systemd-analyze, installed, run, removed and purged on this machine
# (scripts/package-test.sh; skipped without root or dpkg). Every stage runs
# even when an earlier one fails; the closing lines repeat each stage's
# summary, and the exit status is non-zero when any stage failed.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

mapfile -t packages < scripts/build-packages.txt
packages+=(libgtest-dev chromium fonts-nanum clang libclang-rt-14-dev llvm)
packages+=(dpkg-dev lintian systemd strace curl iproute2 mount adduser man-db)
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)
bash scripts/install-deps.sh "${packages[@]}"

if [ -f tests/page/package-lock.json ] && [ ! -d tests/page/node_modules/playwright-core ]; then
  (cd tests/page && npm ci --no-audit --no-fund --loglevel=error)
fi

logs="$root/build/test-logs"
mkdir -p "$logs"
status=0
stage() {
  local name="$1"
  shift
  if "$@" 2>&1 | tee "$logs/$name.log"; then echo "ok" >"$logs/$name.status"; else echo "FAILED" >"$logs/$name.status"; status=1; fi
}
# Chained: inside the "if" of stage, set -e does not stop at a failed step.
release() {
  cmake --preset release >/dev/null && cmake --build --preset release && ctest --preset release
}
stage release release
stage sanitizers bash scripts/sanitizers.sh
stage fuzz bash scripts/fuzz.sh 30
stage package bash scripts/package-test.sh

echo
echo "== Summary"
echo "release ($(cat "$logs/release.status")):"
grep -E '^[0-9]+% tests passed|^Total Test time' "$logs/release.log" | sed 's/^/  /' || true
echo "sanitizers ($(cat "$logs/sanitizers.status")):"
grep -E '^== (asan|tsan)$|^[0-9]+% tests passed|^Total Test time' "$logs/sanitizers.log" | sed 's/^/  /' || true
echo "fuzz ($(cat "$logs/fuzz.status")):"
grep -E '^fuzz' "$logs/fuzz.log" | sed 's/^/  /' || true
echo "package ($(cat "$logs/package.status")):"
grep -E '^package: ' "$logs/package.log" | sed 's/^/  /' || true
exit "$status"
