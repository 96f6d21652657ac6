#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each from its seed corpus for a bounded time, all at
# once. Usage: scripts/fuzz.sh [seconds per target, default 60]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKIVO_FUZZ=ON -DKIVO_CORE_ONLY=ON -DKIVO_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
mkdir -p "$build/findings"
pids=()
names=()
for bin in "$build"/core/*_fuzz; do
  name=$(basename "$bin" _fuzz)
  seeds=core/fuzz/corpus/$name
  work=$build/corpus/$name
  mkdir -p "$work"
  # New inputs go to a scratch corpus; the seeds in the repository stay as they are.
  "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
    -artifact_prefix="$build/findings/$name-" "$work" "$seeds" >"$build/$name.log" 2>&1 &
  pids+=($!)
  names+=("$name")
done
failed=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    echo "fuzz ${names[$i]}: no findings in ${seconds}s"
  else
    echo "fuzz ${names[$i]}: FAILED (see $build/${names[$i]}.log)"
    tail -n 30 "$build/${names[$i]}.log"
    failed=1
  fi
done
exit $failed
