#!/usr/bin/env bash
# Installs what is needed, builds kivo, installs it under /usr/local and starts it.
#
#   scripts/run.sh [ARG...]     (ARGs go to kivo)
#
# Run it as yourself: only the Debian packages and the install under /usr/local use sudo (the website
# helper serves only a kivo that root installed), and kivo then starts as you. Run as root, kivo
# starts as root. A second run rebuilds what changed and installs only when an installed file
# differs, so it asks for no password when nothing changed.
set -euo pipefail
cd "$(dirname "$0")/.."

readonly prefix=/usr/local
readonly build=build/run
readonly stage=$build/stage

# Only what building and running kivo needs: no test packages, no tests, benchmarks or gallery.
scripts/setup.sh --run
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIVO_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

# Stage the install as this user and compare it with what is installed: identical files need no
# root. The staged install runs no system step (group, systemd reload); a missing group "kivo"
# means the real install never ran.
rm -rf "$stage"
DESTDIR="$PWD/$stage" cmake --install "$build" --prefix "$prefix" >/dev/null
needs_install=0
if ! getent group kivo >/dev/null; then
  needs_install=1
else
  while IFS= read -r -d '' staged; do
    installed=${staged#"$stage"}
    if ! cmp -s "$staged" "$installed"; then
      needs_install=1
      break
    fi
  done < <(find "$stage" \( -type f -o -type l \) -print0)
fi
rm -rf "$stage"

if [ "$needs_install" = 1 ]; then
  echo "run: installing kivo under $prefix"
  if [ "$(id -u)" -eq 0 ]; then
    cmake --install "$build" --prefix "$prefix" >/dev/null
  else
    # The install writes its manifest (and configured files) into the build folder as root: hand
    # them back, so the next build and staging as this user can write them again.
    sudo sh -c 'cmake --install "$1" --prefix "$2" >/dev/null && chown -R --from=0:0 "$3" "$1"' \
      run-install "$build" "$prefix" "$(id -u):$(id -g)"
  fi
fi

exec "$prefix/bin/kivo" "$@"
