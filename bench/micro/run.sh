#!/usr/bin/env bash
# Builds (preset "bench": Release with QUORVANE_BENCH=ON, in build/bench) and
# runs the microbenchmarks of the listing's scanner and JSON writer. Extra
# arguments go to Google Benchmark, e.g. --benchmark_format=json or
# --benchmark_filter=listing. Only the benchmark's report goes to standard
# output; installing and building talk on standard error.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
mapfile -t packages < scripts/build-packages.txt
bash scripts/install-deps.sh "${packages[@]}" libbenchmark-dev >&2
cmake --preset bench >&2
cmake --build --preset bench --target micro_benchmarks >&2
exec build/bench/bench/micro/micro_benchmarks "$@"
