#!/usr/bin/env bash
# Builds the service (Release) and runs it from demo/: config.json there names
# the password file demo/users.htpasswd (created empty when missing, since
# htpasswd will not modify a file that does not exist) and port 8000.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

mapfile -t packages < scripts/build-packages.txt
bash scripts/install-deps.sh "${packages[@]}"

cmake --preset release -DQUORVANE_TESTS=OFF >/dev/null
cmake --build --preset release --target quorvane

cd demo
[ -e users.htpasswd ] || : > users.htpasswd
echo "Serving http://localhost:8000/ from $(pwd) (Ctrl-C stops it)"
exec "$root/build/release/quorvane"
