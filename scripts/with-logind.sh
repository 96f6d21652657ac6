#!/usr/bin/env bash
# Runs a command with a logind of its own: a private D-Bus session bus, a second private bus that
# stands in for the system bus (DBUS_SYSTEM_BUS_ADDRESS), and python-dbusmock's logind template
# serving org.freedesktop.login1 on it, under a private HOME, XDG_RUNTIME_DIR (mode 0700),
# XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_CACHE_HOME that are removed afterwards. The machine's own
# system bus and logind are never touched: even when the stand-in cannot start, the command gets a
# DBUS_SYSTEM_BUS_ADDRESS that leads nowhere.
#
#   scripts/with-logind.sh COMMAND [ARG...]
#
# The command always runs. KIVO_LOGIND=ready tells it that org.freedesktop.login1 has an owner on
# the stand-in system bus; otherwise KIVO_LOGIND=unavailable and KIVO_LOGIND_REASON says why, so
# that tests can skip with that reason. The exit status is the command's. Everything started here
# is stopped when the command ends.
#
# A test makes logind announce a power-off through the mock's own interface, on the stand-in bus:
#     gdbus call --system --dest org.freedesktop.login1 --object-path /org/freedesktop/login1 \
#       --method org.freedesktop.DBus.Mock.EmitSignal \
#       org.freedesktop.login1.Manager PrepareForShutdown b '[<true>]'
# (from C++: QDBusConnection::systemBus(), interface "org.freedesktop.DBus.Mock", method
# "EmitSignal" with "org.freedesktop.login1.Manager", "PrepareForShutdown", "b",
# QVariantList{QVariant::fromValue(QDBusVariant(true))}). PrepareForSleep works the same way.
#
# Nesting: inside a private session of scripts/with-x11.sh or scripts/with-keyring.sh the session
# bus and private directories of the outer wrapper are kept (see scripts/with-x11.sh); put
# with-keyring.sh innermost when the command needs the keyring.
set -uo pipefail

if [ $# -eq 0 ]; then
  echo "usage: $0 COMMAND [ARG...]" >&2
  exit 2
fi

readonly logind_wait_seconds=10
readonly python=/usr/bin/python3
root=${KIVO_LOGIND_ROOT:-}

unavailable() {
  export KIVO_LOGIND=unavailable KIVO_LOGIND_REASON="$1"
}

if [ "${KIVO_LOGIND_STAGE:-}" = bus ]; then
  # Inside the private session bus: the stand-in system bus, then the mock, then the command.
  unset KIVO_LOGIND_STAGE KIVO_LOGIND_ROOT
  bus_pid=
  mock_pid=
  stop_services() {
    [ -n "$mock_pid" ] && kill "$mock_pid" 2>/dev/null && wait "$mock_pid" 2>/dev/null
    [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null
    mock_pid=
    bus_pid=
  }
  trap stop_services EXIT

  # A socket nobody listens on: if the stand-in does not start, nothing reaches the real system bus.
  export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$root/no-system-bus"
  if ! started=$(dbus-daemon --session --address="unix:path=$root/system_bus_socket" --nosyslog --fork \
    --print-address=1 --print-pid=1 2>"$root/system-bus.log"); then
    unavailable "the stand-in system bus did not start: $(tail -n 3 "$root/system-bus.log" | tr '\n' ' ')"
  else
    address=$(sed -n 1p <<<"$started")
    bus_pid=$(sed -n 2p <<<"$started")
    export DBUS_SYSTEM_BUS_ADDRESS="$address"
    "$python" -m dbusmock --system --template logind </dev/null >"$root/logind.log" 2>&1 &
    mock_pid=$!
    unavailable "org.freedesktop.login1 did not appear on the stand-in system bus within ${logind_wait_seconds} s"
    deadline=$((SECONDS + logind_wait_seconds))
    while [ $SECONDS -le $deadline ]; do
      if dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.login1 2>/dev/null | grep -q 'boolean true'; then
        export KIVO_LOGIND=ready
        unset KIVO_LOGIND_REASON
        break
      fi
      if ! kill -0 "$mock_pid" 2>/dev/null; then
        unavailable "the logind mock ended: $(tail -n 3 "$root/logind.log" | tr '\n' ' ')"
        break
      fi
      sleep 0.05
    done
  fi
  "$@"
  status=$?
  stop_services
  exit $status
fi

for tool in dbus-run-session dbus-daemon dbus-send; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    unavailable "$tool is not installed"
    exec "$@"
  fi
done
if ! "$python" -c 'import dbusmock' 2>/dev/null; then
  unavailable "python3-dbusmock is not installed (for $python)"
  exec "$@"
fi

root=$(mktemp -d "${TMPDIR:-/tmp}/kivo-logind.XXXXXX") || exit 1
trap 'rm -rf "$root"' EXIT

# shellcheck source=private-session.sh
. "$(dirname "$0")/private-session.sh"
if in_outer_private_session; then
  KIVO_LOGIND_ROOT="$root" KIVO_LOGIND_STAGE=bus "$0" "$@"
  exit $?
fi
run_in_private_session "$root" KIVO_LOGIND_ROOT="$root" KIVO_LOGIND_STAGE=bus -- "$0" "$@"
