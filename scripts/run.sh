#!/usr/bin/env bash
# Installs what is needed, builds kivo and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIVO_BENCHMARKS=OFF >/dev/null
cmake --build build/run -j "$(nproc)"
if [ -x build/run/app/kivo ]; then
  exec build/run/app/kivo "$@"
fi
echo "Built the core library and the hosts helper daemon (build/run)."
echo "The desktop app itself (tray window, LAN sync, blocking) is not part of this build yet, so there is nothing to start."
