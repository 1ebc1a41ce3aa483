#!/usr/bin/env bash
# Builds and runs every test: unit and black-box tests (CTest), including the
# browser tests of the admin page in Debian's chromium via playwright-core.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

mapfile -t packages < scripts/build-packages.txt
packages+=(libgtest-dev chromium fonts-nanum)
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)
bash scripts/install-deps.sh "${packages[@]}"

if [ -f tests/page/package-lock.json ] && [ ! -d tests/page/node_modules/playwright-core ]; then
  (cd tests/page && npm ci --no-audit --no-fund --loglevel=error)
fi

cmake --preset release >/dev/null
cmake --build --preset release
ctest --preset release
