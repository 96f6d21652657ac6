#!/usr/bin/env bash
# Runs a command with a Secret Service of its own: a private D-Bus session bus and an unlocked
# gnome-keyring, under a private HOME, XDG_RUNTIME_DIR (mode 0700) and XDG_DATA_HOME that are
# removed afterwards. The machine's own keyring and session bus are never touched.
#
#   scripts/with-keyring.sh COMMAND [ARG...]
#
# The command always runs. KIVO_KEYRING=ready tells it that the keyring is up; when it cannot start,
# KIVO_KEYRING=unavailable and KIVO_KEYRING_REASON says why, so that tests can skip with that reason.
# The exit status is the command's.
set -uo pipefail

if [ $# -eq 0 ]; then
  echo "usage: $0 COMMAND [ARG...]" >&2
  exit 2
fi

if [ "${KIVO_KEYRING_STAGE:-}" = inner ]; then
  # Inside the private session bus: start the keyring daemon and unlock it with an empty password
  # (one empty line); this creates the login keyring, which becomes the default collection. The
  # daemon ends by itself when the session bus goes away with dbus-run-session.
  unset KIVO_KEYRING_STAGE
  if ! command -v gnome-keyring-daemon >/dev/null 2>&1; then
    export KIVO_KEYRING=unavailable KIVO_KEYRING_REASON="gnome-keyring-daemon is not installed"
    exec "$@"
  fi
  if ! started=$(printf '\n' | gnome-keyring-daemon --unlock --components=secrets 2>&1); then
    export KIVO_KEYRING=unavailable KIVO_KEYRING_REASON="gnome-keyring-daemon did not start: ${started}"
    exec "$@"
  fi
  # Wait (bounded) until the daemon owns its name on the bus.
  for _ in $(seq 1 100); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then
      export KIVO_KEYRING=ready
      exec "$@"
    fi
    sleep 0.05
  done
  export KIVO_KEYRING=unavailable KIVO_KEYRING_REASON="the keyring daemon did not appear on the session bus"
  exec "$@"
fi

if ! command -v dbus-run-session >/dev/null 2>&1; then
  export KIVO_KEYRING=unavailable KIVO_KEYRING_REASON="dbus-run-session is not installed"
  exec "$@"
fi

root=$(mktemp -d "${TMPDIR:-/tmp}/kivo-keyring.XXXXXX") || exit 1
trap 'rm -rf "$root"' EXIT
# shellcheck source=private-session.sh
. "$(dirname "$0")/private-session.sh"
run_in_private_session "$root" KIVO_KEYRING_STAGE=inner -- "$0" "$@"
