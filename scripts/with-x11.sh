#!/usr/bin/env bash
# Runs a command on an X display of its own with a system tray: a private D-Bus session bus, a
# virtual X server (Xvfb, two screens: 1280x800 and 1024x768, so Qt sees two QScreens) and trayer as
# tray host, under a private HOME, XDG_RUNTIME_DIR (mode 0700), XDG_DATA_HOME, XDG_CONFIG_HOME and
# XDG_CACHE_HOME that are removed afterwards. The machine's own display and session bus are never
# touched; the X server listens on no TCP port.
#
#   scripts/with-x11.sh COMMAND [ARG...]
#
# The command always runs. KIVO_X11=ready tells it that the display is up and the tray host owns the
# tray selection (_NET_SYSTEM_TRAY_S0); otherwise KIVO_X11=unavailable and KIVO_X11_REASON says why,
# so that tests can skip with that reason (DISPLAY is still set when only the tray is missing). The
# exit status is the command's. Everything started here is stopped when the command ends.
#
# Nesting with the other wrappers: inside a private session of scripts/with-keyring.sh or
# scripts/with-logind.sh (or another with-x11.sh) the session bus and the private directories of the
# outer wrapper are kept, so any order works. with-keyring.sh always makes a bus of its own, so put
# it innermost when the command needs the keyring and the bus of an outer wrapper as well:
#     scripts/with-x11.sh scripts/with-logind.sh scripts/with-keyring.sh COMMAND
set -uo pipefail

if [ $# -eq 0 ]; then
  echo "usage: $0 COMMAND [ARG...]" >&2
  exit 2
fi

readonly tray_wait_seconds=10
readonly screens="-screen 0 1280x800x24 -screen 1 1024x768x24 -nolisten tcp"
# The X server's own logs and the tray host's output land here (not on the command's stderr).
root=${KIVO_X11_ROOT:-}

unavailable() {
  export KIVO_X11=unavailable KIVO_X11_REASON="$1"
}

# Waits (bounded) until some client owns the tray selection of screen 0, and gives up early when the
# tray host has died. Python's ctypes over libX11 asks the server directly: no X tool prints the
# owner of a selection.
wait_for_tray() {
  /usr/bin/python3 - "$1" "$tray_wait_seconds" <<'PY'
import ctypes, ctypes.util, os, sys, time
pid, limit = int(sys.argv[1]), float(sys.argv[2])
name = ctypes.util.find_library("X11") or "libX11.so.6"
x11 = ctypes.CDLL(name)
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XInternAtom.restype = ctypes.c_ulong
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XGetSelectionOwner.restype = ctypes.c_ulong
x11.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
display = x11.XOpenDisplay(None)
if not display:
    print("cannot open the display"); sys.exit(1)
atom = x11.XInternAtom(display, b"_NET_SYSTEM_TRAY_S0", 0)
deadline = time.monotonic() + limit
while time.monotonic() < deadline:
    if x11.XGetSelectionOwner(display, atom):
        sys.exit(0)
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        print("the tray host ended"); sys.exit(1)
    time.sleep(0.02)
print(f"no tray host owned _NET_SYSTEM_TRAY_S0 within {limit:g} s"); sys.exit(1)
PY
}

case "${KIVO_X11_STAGE:-}" in
display)
  # Inside the X server: start the tray host, wait for it, run the command, stop the tray host.
  unset KIVO_X11_STAGE KIVO_X11_ROOT
  : >"$root/display-started"
  tray_pid=
  stop_tray() {
    if [ -n "$tray_pid" ]; then
      kill "$tray_pid" 2>/dev/null
      wait "$tray_pid" 2>/dev/null
      tray_pid=
    fi
  }
  trap stop_tray EXIT
  if ! command -v trayer >/dev/null 2>&1; then
    unavailable "trayer (the tray host) is not installed"
  elif ! [ -x /usr/bin/python3 ]; then
    unavailable "/usr/bin/python3 is missing: cannot check for the tray host"
  else
    trayer --edge top --align right --widthtype pixel --width 120 --height 28 --transparent false \
      --tint 0xdddddd </dev/null >"$root/trayer.log" 2>&1 &
    tray_pid=$!
    if why=$(wait_for_tray "$tray_pid" 2>&1); then
      export KIVO_X11=ready
      unset KIVO_X11_REASON
    else
      unavailable "the X server runs, but the tray host is not ready: ${why} $(tail -n 3 "$root/trayer.log" | tr '\n' ' ')"
    fi
  fi
  "$@"
  status=$?
  stop_tray
  exit $status
  ;;
bus)
  # Inside the session bus: start the X server around the next stage. xvfb-run picks a free display
  # number (retrying when another run takes the same one) and ends the server after the command.
  unset KIVO_X11_STAGE
  KIVO_X11_ROOT="$root" KIVO_X11_STAGE=display \
    xvfb-run -a -e "$root/xvfb.log" -s "$screens" "$0" "$@"
  status=$?
  if [ -e "$root/display-started" ]; then
    exit $status
  fi
  # The X server did not come up, so the command has not run yet: it runs without a display.
  unset KIVO_X11_ROOT
  unavailable "Xvfb did not start: $(tail -n 3 "$root/xvfb.log" 2>/dev/null | tr '\n' ' ')"
  exec "$@"
  ;;
esac

for tool in dbus-run-session xvfb-run Xvfb xauth; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    unavailable "$tool is not installed"
    exec "$@"
  fi
done

root=$(mktemp -d "${TMPDIR:-/tmp}/kivo-x11.XXXXXX") || exit 1
trap 'rm -rf "$root"' EXIT

# shellcheck source=private-session.sh
. "$(dirname "$0")/private-session.sh"
if in_outer_private_session; then
  KIVO_X11_ROOT="$root" KIVO_X11_STAGE=bus "$0" "$@"
  exit $?
fi
run_in_private_session "$root" KIVO_X11_ROOT="$root" KIVO_X11_STAGE=bus -- "$0" "$@"
