# Sourced by the with-*.sh wrappers: the private session they share. Not a command of its own.

# True when an outer kivo wrapper already made a private session bus and folders, which an inner
# one then keeps, so that the outer one's services (a keyring, say) stay reachable.
in_outer_private_session() {
  [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] &&
    { [ "${KIVO_PRIVATE_SESSION:-}" = 1 ] || [ "${KIVO_KEYRING:-}" = ready ]; }
}

# run_in_private_session ROOT [NAME=VALUE...] -- COMMAND [ARG...]
# Runs COMMAND on a new private session bus, with HOME and the XDG folders below ROOT (the caller
# removes ROOT) and the given variables. The bus comes first: with DISPLAY set and no session bus,
# libdbus would autolaunch stray buses.
run_in_private_session() {
  local root=$1
  shift
  local assignments=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do
    assignments+=("$1")
    shift
  done
  shift
  mkdir -p "$root/home" "$root/run" "$root/data" "$root/config" "$root/cache"
  chmod 0700 "$root/run"
  env HOME="$root/home" XDG_RUNTIME_DIR="$root/run" XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config" \
    XDG_CACHE_HOME="$root/cache" KIVO_PRIVATE_SESSION=1 "${assignments[@]}" dbus-run-session -- "$@"
}
