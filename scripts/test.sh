#!/usr/bin/env bash
# Installs what is needed, builds kivo and runs every test: the full build, the core again under
# AddressSanitizer and UndefinedBehaviorSanitizer, and the benchmarks in a short mode.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

jobs=$(nproc)

# The tests and benchmarks of the full build need root (private namespaces and mounts, a root
# daemon, programs run as another user). Run as a user, this script runs them through sudo and gives
# that user back what they left in the build folder; installing and building stay the user's.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
    return
  fi
  local status=0
  # The system folders come first: a user's PATH often lacks them (avahi-daemon is in /usr/sbin).
  sudo env "CI=${CI:-}" "PATH=/usr/local/sbin:/usr/sbin:/sbin:$PATH" "$@" || status=$?
  sudo chown -R --from=0:0 "$(id -u):$(id -g)" build/test
  return "$status"
}

echo "== build"
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/test -j "$jobs"

echo "== build: core with sanitizers"
cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKIVO_SANITIZE=ON -DKIVO_CORE_ONLY=ON >/dev/null
cmake --build build/sanitize -j "$jobs"

echo "== benchmarks (short mode; scripts/bench.sh for full figures)"
as_root scripts/bench.sh --short build/test

echo "== tests: core with sanitizers"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/sanitize -L core --output-on-failure -j "$jobs"

echo "== fuzz targets (bounded runs from the seed corpus)"
scripts/fuzz.sh "${KIVO_FUZZ_SECONDS:-60}"

echo "== tests"
as_root ctest --test-dir build/test --output-on-failure -j "$jobs"

echo "== end-to-end test (the installed kivo with a phone, in private namespaces)"
e2e_status=0
as_root env KIVO_E2E_NO_BUILD=1 scripts/e2e.sh build/test || e2e_status=$?
case $e2e_status in
0) echo "end-to-end: passed" ;;
77) echo "end-to-end: skipped (the reason is above)" ;;
*) echo "end-to-end: FAILED (screenshots and logs in build/test/e2e-results)"; exit 1 ;;
esac
