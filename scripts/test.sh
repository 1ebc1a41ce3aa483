#!/usr/bin/env bash
# Builds and runs every test: unit and black-box tests (CTest), including the
# browser tests of the admin page in Debian's chromium via playwright-core;
# then the unit and black-box tests again under AddressSanitizer/UBSan and
# ThreadSanitizer (scripts/sanitizers.sh), and 30 s of every libFuzzer target
# (scripts/fuzz.sh); and the Debian package, built, checked by lintian and
# systemd-analyze, installed, run, removed and purged on this machine
# (scripts/package-test.sh; skipped without root or dpkg, and where Quorvane
# is installed, which tests/scripts/package-test-skip.sh checks on stand-in
# roots first); and the Windows
# build, cross-compiled with mingw-w64 and tested under wine
# (scripts/windows-tests.sh). Every stage runs
# even when an earlier one fails; the closing lines repeat each stage's
# summary with its count of tests, and the exit status is non-zero when any
# stage failed. A stage whose test runner finds no tests fails.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

mapfile -t packages < scripts/build-packages.txt
packages+=(libgtest-dev chromium fonts-nanum clang libclang-rt-14-dev llvm)
packages+=(dpkg-dev lintian systemd strace curl iproute2 mount adduser man-db acl)
# Debian's nginx logs in against what the service wrote (tests/users/web_server_login_test.cpp).
packages+=(nginx-light)
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)
bash scripts/install-deps.sh "${packages[@]}"

if [ -f tests/page/package-lock.json ] && [ ! -d tests/page/node_modules/playwright-core ]; then
  (cd tests/page && npm ci --no-audit --no-fund --loglevel=error)
fi

logs="$root/build/test-logs"
mkdir -p "$logs"
status=0
stages=()
declare -A summary_lines

# One stage: its name, an extended regular expression picking the lines of
# its log that the closing summary repeats (each stage prints its own counts),
# and the command that runs it. Every stage runs even when an earlier one
# failed. To add a stage, add one such line below.
stage() {
  local name="$1" lines="$2"
  shift 2
  stages+=("$name")
  summary_lines[$name]="$lines"
  if "$@" 2>&1 | tee "$logs/$name.log"; then echo "ok" >"$logs/$name.status"; else echo "FAILED" >"$logs/$name.status"; status=1; fi
}

# The browser tests are one CTest entry running node's test runner; its own
# counts come from the full output CTest keeps of the last run.
browser_counts() {
  local log="$1/Testing/Temporary/LastTest.log" counts
  counts=$(sed -nE 's/^(# |ℹ )(tests|pass|fail|skipped|cancelled) ([0-9]+)$/\2 \3/p' "$log" 2>/dev/null |
           paste -sd ' ' | sed 's/ \([a-z]\)/, \1/g')
  echo "browser tests (node --test): ${counts:-none ran}"
}

# Chained: inside the "if" of stage, set -e does not stop at a failed step.
# The options the tests need are set on every configure, whatever an earlier
# configure of build/release left in its cache.
release() {
  cmake --preset release -DQUORVANE_TESTS=ON >/dev/null && cmake --build --preset release &&
    { ctest --preset release --no-tests=error; local result=$?; browser_counts build/release; return "$result"; }
}

# The package test's skip where Quorvane is installed, on stand-in roots,
# then the package test itself.
package() {
  local result=0
  bash tests/scripts/package-test-skip.sh || result=1
  bash scripts/package-test.sh || result=1
  return "$result"
}

stage release    '^[0-9]+% tests passed|^browser tests|^Total Test time' release
stage sanitizers '^== (asan|tsan)$|^[0-9]+% tests passed|^Total Test time' bash scripts/sanitizers.sh
stage fuzz       '^fuzz'      bash scripts/fuzz.sh 30
stage package    '^package( skip check)?: ' package
stage windows    '^windows '  bash scripts/windows-tests.sh

echo
echo "== Summary"
for name in "${stages[@]}"; do
  echo "$name ($(cat "$logs/$name.status")):"
  grep -E "${summary_lines[$name]}" "$logs/$name.log" | sed 's/^/  /' || true
  # CTest's list of the tests that failed ("  548 - Name (Failed)"), so the
  # summary alone names them; skipped tests are no failure.
  grep -E '^\s+[0-9]+ - .+ \([A-Za-z_ ]+\)$' "$logs/$name.log" | grep -v '(Skipped)$' |
    sed -E 's/^\s+/  failed: /' || true
done
exit "$status"
