#!/usr/bin/env bash
# Builds the service (Release, preset "demo": build/demo, no tests, so it
# never changes what scripts/test.sh builds in build/release) and runs it from
# demo/: config.json there names the password file demo/users.htpasswd
# (created empty when missing, since htpasswd will not modify a file that does
# not exist) and port 8000. With --build-only it does all of that except
# serving, which is how CI proves this command works.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

serve=1
case "${1:-}" in
  "") ;;
  --build-only) serve=0 ;;
  *) echo "usage: $0 [--build-only]" >&2; exit 2 ;;
esac

mapfile -t packages < scripts/build-packages.txt
bash scripts/install-deps.sh "${packages[@]}"

cmake --preset demo >/dev/null
cmake --build --preset demo

cd demo
[ -e users.htpasswd ] || : > users.htpasswd
if [ "$serve" -eq 0 ]; then
  echo "Built $root/build/demo/quorvane; serving would start it in $(pwd)"
  exit 0
fi
echo "Serving http://localhost:8000/ from $(pwd) (Ctrl-C stops it)"
exec "$root/build/demo/quorvane"
