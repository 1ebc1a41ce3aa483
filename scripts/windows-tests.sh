#!/usr/bin/env bash
# The Windows stage: cross-builds quorvane.exe, its unit tests and the
# Windows test programs with mingw-w64 (preset "windows", RE2 and GoogleTest
# from scripts/build-windows-deps.sh), runs the unit tests under wine, then
# runs the release build's black-box tests against quorvane.exe under wine
# (test preset "windows-service"), and packs the Windows zip. Closes with one
# line per test run and the zip's name.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

mapfile -t packages < scripts/build-packages.txt
bash scripts/install-deps.sh "${packages[@]}" libgtest-dev g++-mingw-w64-x86-64-posix wine wine64 dpkg-dev

bash scripts/build-windows-deps.sh
cmake --preset windows >/dev/null
cmake --build --preset windows
cmake --preset release >/dev/null
cmake --build --preset release

logs="$root/build/windows/test-logs"
mkdir -p "$logs"
status=0
# The black-box tests start wine themselves; under setarch -R every wine
# process gets the fixed layout the emulator of cmake/windows/wine.cmake
# gives the unit tests (it explains why).
ctest --preset windows 2>&1 | tee "$logs/unit.log" || status=1
setarch "$(uname -m)" --addr-no-randomize ctest --preset windows-service 2>&1 | tee "$logs/service.log" || status=1
bash scripts/windows-zip.sh >"$logs/zip.log" 2>&1 || { cat "$logs/zip.log"; status=1; }
# Done with wine: its server for this prefix need not linger.
WINEPREFIX="$root/build/windows/wineprefix" wineserver -k 2>/dev/null || true

echo
echo "windows unit tests under wine: $(grep -E '^[0-9]+% tests passed' "$logs/unit.log" || echo 'no result')"
echo "windows black-box tests of quorvane.exe: $(grep -E '^[0-9]+% tests passed' "$logs/service.log" || echo 'no result')"
echo "windows zip: $(tail -n1 "$logs/zip.log")"
exit "$status"
