#!/usr/bin/env bash
# Measures the service beside nginx, direct htpasswd runs, cat and true, in one
# run (bench/run.py holds the measurements), prints a Markdown table and, for a
# full run, writes bench/RESULTS.md with the charts bench/scaling.png and
# bench/listing.png. Not part of the tests; CI does not run it.
# Usage: bash bench/run.sh [--quick] [--only page,api,...] [--rounds N] [--seconds N]
#        bash bench/run.sh --ablate [--tricks sendfile,...]: each speed trick against a
#        build without it (build/ablate-*), written into its own section of bench/RESULTS.md
#        (bash bench/run.sh --help lists every option)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

bash "$root/scripts/install-deps.sh" wrk nginx-light apache2-utils gnuplot-nox python3 util-linux
# Always built, so that the figures are those of the commit the results name
# and not of whatever program an earlier build left behind.
if [ ! -f "$root/build/release/build.ninja" ]; then
  cmake --preset release -S "$root" >/dev/null
fi
cmake --build "$root/build/release" >&2
exec python3 "$root/bench/run.py" "$@"
