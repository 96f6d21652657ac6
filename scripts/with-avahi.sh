#!/usr/bin/env bash
# Runs a command with an mDNS responder of its own: inside private mount and network namespaces
# (only a loopback interface, with multicast on), a private D-Bus system bus and an avahi-daemon that
# serves only lo, publishes no workstation and no host info, and uses no wide-area DNS. The
# machine's own system bus, avahi-daemon and network are never touched, so nothing is multicast on a
# real network.
#
#   scripts/with-avahi.sh [--deny-publishing] COMMAND [ARG...]
#
# --deny-publishing: the daemon refuses every service registration (AVAHI_ERR_NOT_PERMITTED).
# The command always runs. KIVO_AVAHI=ready tells it the daemon is up (KIVO_AVAHI_CONF names its
# configuration, for tests that stop and restart it with `avahi-daemon -k` / `-f CONF -D ...`;
# KIVO_AVAHI_PUBLISHING is "denied" or "allowed");
# when the environment cannot be built, KIVO_AVAHI=unavailable and KIVO_AVAHI_REASON says why.
# Needs root (namespaces, mounts). The exit status is the command's; the daemons are stopped after.
set -uo pipefail

deny=no
if [ "${1:-}" = "--deny-publishing" ]; then
  deny=yes
  shift
fi
if [ $# -eq 0 ]; then
  echo "usage: $0 [--deny-publishing] COMMAND [ARG...]" >&2
  exit 2
fi

if [ "${KIVO_AVAHI_STAGE:-}" != inner ]; then
  for tool in unshare ip dbus-daemon avahi-daemon mount; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      export KIVO_AVAHI=unavailable KIVO_AVAHI_REASON="$tool is not installed"
      exec "$@"
    fi
  done
  if [ "$(id -u)" -ne 0 ]; then
    export KIVO_AVAHI=unavailable KIVO_AVAHI_REASON="private network namespaces need root"
    exec "$@"
  fi
  # A probe first: where namespaces are not allowed, the command still runs (and is told why).
  if ! probe=$(unshare -m -n --propagation private true 2>&1); then
    export KIVO_AVAHI=unavailable KIVO_AVAHI_REASON="unshare -m -n failed: ${probe}"
    exec "$@"
  fi
  export KIVO_AVAHI_STAGE=inner KIVO_AVAHI_DENY=$deny
  exec unshare -m -n --propagation private -- "$0" "$@"
fi

# ---- Inside the private namespaces ----
unset KIVO_AVAHI_STAGE
deny=${KIVO_AVAHI_DENY:-no}
unset KIVO_AVAHI_DENY

fail_env() {
  export KIVO_AVAHI=unavailable KIVO_AVAHI_REASON="$1"
}

dbus_pid=""
cleanup() {
  # The daemons live in this network namespace only, but would outlive the command: stop them. A
  # kill without goodbye packets is enough (nobody else listens on this lo), and quick.
  if [ -r /run/avahi-daemon/pid ]; then kill -KILL "$(cat /run/avahi-daemon/pid)" 2>/dev/null || true; fi
  if [ -n "$dbus_pid" ]; then kill -KILL "$dbus_pid" 2>/dev/null || true; fi
}

prepare() {
  # /run of our own: the system bus socket, avahi's pid file and socket live there, so neither the
  # machine's bus nor its avahi can be reached from here.
  mount -t tmpfs -o mode=0755 kivo-run /run || { fail_env "cannot mount a private /run"; return 1; }
  mkdir -p /run/dbus /run/avahi-daemon /run/kivo-avahi
  # Static service files of the machine stay out of our daemon.
  if [ -d /etc/avahi/services ]; then
    mount -t tmpfs -o mode=0755 kivo-avahi-services /etc/avahi/services || true
  fi
  ip link set lo up || { fail_env "cannot bring lo up"; return 1; }
  ip link set lo multicast on || { fail_env "cannot turn multicast on for lo"; return 1; }

  cat >/run/kivo-avahi/system-bus.conf <<'CONF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
  dbus_pid=$(dbus-daemon --config-file=/run/kivo-avahi/system-bus.conf --fork --print-pid 2>/run/kivo-avahi/dbus.log) ||
    { fail_env "dbus-daemon did not start: $(cat /run/kivo-avahi/dbus.log)"; return 1; }
  export DBUS_SYSTEM_BUS_ADDRESS=unix:path=/run/dbus/system_bus_socket

  cat >/run/kivo-avahi/avahi-daemon.conf <<CONF
[server]
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo
enable-dbus=yes
ratelimit-interval-usec=0
ratelimit-burst=0

[wide-area]
enable-wide-area=no

[publish]
publish-workstation=no
publish-hinfo=no
publish-addresses=yes
publish-domain=no
disable-user-service-publishing=${deny}

[reflector]
enable-reflector=no

[rlimits]
CONF
  export KIVO_AVAHI_CONF=/run/kivo-avahi/avahi-daemon.conf
  if [ "$deny" = yes ]; then export KIVO_AVAHI_PUBLISHING=denied; else export KIVO_AVAHI_PUBLISHING=allowed; fi
  if ! out=$(avahi-daemon -f "$KIVO_AVAHI_CONF" --no-drop-root --no-chroot --no-rlimits -D 2>&1); then
    fail_env "avahi-daemon did not start: ${out}"
    return 1
  fi
  # Ready once the daemon runs and owns its name on the bus (bounded wait).
  for _ in $(seq 1 200); do
    if avahi-daemon -c >/dev/null 2>&1 &&
      dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Avahi 2>/dev/null | grep -q 'boolean true'; then
      export KIVO_AVAHI=ready
      unset KIVO_AVAHI_REASON
      return 0
    fi
    sleep 0.025
  done
  fail_env "avahi-daemon did not appear on the private system bus"
  return 1
}

prepare
"$@"
status=$?
cleanup
exit $status
