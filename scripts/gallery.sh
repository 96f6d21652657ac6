#!/usr/bin/env bash
# Builds kivo_gallery and renders every screen state, light and dark, at pixel ratios 1 and 2, into a
# folder for review: scripts/gallery.sh [out-dir] (default build/gallery/out).
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/gallery
out=${1:-$build/out}

cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j "$(nproc)" --target kivo_gallery
rm -rf "$out"
"$build/app/ui/kivo_gallery" "$out"
"$build/app/ui/kivo_gallery" "$out" --check
echo "gallery: $(find "$out" -name '*.png' | wc -l) pictures in $out"
