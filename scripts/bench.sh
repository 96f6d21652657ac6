#!/usr/bin/env bash
# Runs every benchmark and prints its figures. --short runs each briefly (as the test command does).
set -euo pipefail
cd "$(dirname "$0")/.."
args=()
if [ "${1:-}" = "--short" ]; then
  args=(--benchmark_min_time=0.02)
  shift
fi
build=${1:-build/test}
if [ ! -d "$build" ]; then
  scripts/setup.sh
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j "$(nproc)"
fi
found=0
while IFS= read -r bench; do
  found=1
  echo "-- $(basename "$bench")"
  "$bench" "${args[@]}"
done < <(find "$build" -type f -name '*_bench' -perm -u+x | sort)
[ "$found" = 1 ] || { echo "no benchmarks built in $build" >&2; exit 1; }
