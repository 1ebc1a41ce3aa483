#!/usr/bin/env bash
# Builds the libFuzzer targets (CMake preset "fuzz", clang with ASan and UBSan)
# and runs every target at once, each for SECONDS (default 30) on a scratch
# copy of its seed corpus in fuzz/corpus/<target>/, so the repository is never
# written to. Inputs are at most 1 KiB (-max_len), so that each target gets
# a few hundred thousand runs in 30 s or more: the password-file targets pay
# two 64 KiB blocks per scan whatever the input, longer inputs multiply their
# byte-by-byte work, and the other targets' inputs barely reach 1 KiB in
# 30 s anyway. Cases that need longer inputs, such as the password file's
# 64 KiB line limit, belong to the unit tests. Exits non-zero when any
# target crashes, leaks, hangs or breaks one of its checks; the reproducer
# and the log are then kept and named.
set -euo pipefail
seconds="${1:-30}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

mapfile -t packages < scripts/build-packages.txt
bash scripts/install-deps.sh "${packages[@]}" clang libclang-rt-14-dev llvm

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target fuzzers

# Every fuzz/NAME_fuzzer.cpp is a target, as fuzz/CMakeLists.txt builds them.
targets=()
for source in fuzz/*_fuzzer.cpp; do
  name="${source#fuzz/}"
  targets+=("${name%_fuzzer.cpp}")
done
work="$(mktemp -d "${TMPDIR:-/tmp}/quorvane-fuzz-XXXXXX")"
export ASAN_OPTIONS="halt_on_error=1:print_stacktrace=1:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

echo "Fuzzing ${#targets[@]} targets for ${seconds}s each in $work"
pids=()
for target in "${targets[@]}"; do
  mkdir -p "$work/$target/corpus" "$work/$target/artifacts"
  cp fuzz/corpus/"$target"/* "$work/$target/corpus/"
  build/fuzz/fuzz/fuzz_"$target" \
    -max_total_time="$seconds" -detect_leaks=1 -print_final_stats=1 \
    -max_len=1024 -timeout=25 -rss_limit_mb=2048 \
    -artifact_prefix="$work/$target/artifacts/" \
    "$work/$target/corpus" >"$work/$target/log" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
  target="${targets[$i]}"
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$target/log")
    done_line=$(grep -m1 'DONE' "$work/$target/log" || true)
    echo "fuzz $target: ok, ${runs:-?} runs (${done_line:-no DONE line})"
  else
    status=1
    echo "fuzz $target: FAILED; log $work/$target/log, reproducer(s):"
    ls "$work/$target/artifacts/" | sed "s|^|  $work/$target/artifacts/|"
    tail -n 60 "$work/$target/log"
  fi
done

if [ "$status" -eq 0 ]; then
  rm -rf "$work"
  echo "fuzz: all ${#targets[@]} targets passed"
fi
exit "$status"
