#!/bin/sh
# Runs a command (as root) in a mount namespace of its own whose /etc is a tmpfs copy of the real
# one, with USER added to the system group kivo there. Nothing of the machine's /etc is changed.
#
#   in_private_etc.sh USER COMMAND [ARG...]
set -eu
[ "$#" -ge 2 ] || { echo "usage: $0 USER COMMAND [ARG...]" >&2; exit 2; }
exec unshare --mount --propagation private sh -eu -c '
  member=$1; shift
  copy=$(mktemp -d /tmp/kivo-private-etc-XXXXXX)
  mount -t tmpfs -o mode=0755 tmpfs "$copy"
  cp -a /etc/. "$copy"/
  mount --bind "$copy" /etc
  umount -l "$copy"
  rmdir "$copy"
  # Never go on against the real /etc.
  [ "$(stat -f -c %T /etc)" = tmpfs ] || { echo "private /etc not in place" >&2; exit 97; }
  [ -d /run/nscd ] && mount -t tmpfs tmpfs /run/nscd
  getent group kivo >/dev/null || groupadd --system kivo
  gpasswd --add "$member" kivo >/dev/null
  exec "$@"
' sh "$@"
