#!/usr/bin/env bash
# Load benchmarks on loopback with wrk: the page, a listing of a large file,
# 405 replies, and adds (each add runs htpasswd, so it measures the queue
# behind the password-file lock). Prints wrk's figures and the service's RSS.
# Usage: bash bench/run.sh [seconds-per-run] [connections]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-10}"
connections="${2:-64}"
binary="$root/build/release/quorvane"

bash "$root/scripts/install-deps.sh" wrk
[ -x "$binary" ] || { cmake --preset release -S "$root" >/dev/null && cmake --build "$root/build/release" --target quorvane; }

work="$(mktemp -d)"
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
cp "$root/demo/index.html" "$work/index.html" 2>/dev/null || echo '<!doctype html><title>bench</title>' > "$work/index.html"
printf '{"htpasswdPath":"users.htpasswd","port":%s}\n' "$port" > "$work/config.json"
# 10,000 entries, a realistic large file for a listing.
for i in $(seq 1 10000); do echo "user$i:\$apr1\$abcdefgh\$0123456789abcdefghijkl"; done > "$work/users.htpasswd"

(cd "$work" && exec "$binary" 2>"$work/service.log") &
pid=$!
for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.05; done

rss() { awk '/VmRSS|VmHWM/ {printf "%s %s kB  ", $1, $2} END {print ""}' "/proc/$pid/status"; }
url="http://127.0.0.1:$port"
echo "== RSS at start: $(rss)"
echo "== GET / (page)";                 wrk -t4 -c"$connections" -d"${seconds}s" "$url/"
echo "== GET /api/users (10,000 names)"; wrk -t4 -c"$connections" -d"${seconds}s" "$url/api/users"
echo "== PUT /api/users (405)";          wrk -t4 -c"$connections" -d"${seconds}s" -s "$root/bench/put.lua" "$url/api/users"
echo "== POST /api/users (htpasswd runs, serialised by the lock)"
wrk -t2 -c8 -d"${seconds}s" -s "$root/bench/add.lua" "$url/api/users"
echo "== RSS at end: $(rss)"
