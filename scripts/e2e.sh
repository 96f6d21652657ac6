#!/usr/bin/env bash
# The whole system on one machine, as root, inside namespaces of its own: kivo installed under
# /usr/local (a tmpfs in a private mount namespace), the installed KivoHelper serving /run/kivo
# against a tmpfs copy of /etc, avahi and a system bus on a private loopback network
# (scripts/with-avahi.sh), and a desktop session of a test user (scripts/with-x11.sh: Xvfb with two
# screens and a tray host; scripts/with-keyring.sh: session bus and keyring) in which the installed
# kivo starts as a user would start it. A phone (kivo_phone, the real core in the phone role) pairs
# with it over mDNS and drives profiles and vop scans. Nothing of the machine's own /etc, /usr/local,
# /run, system bus, avahi or network is touched.
#
#   scripts/e2e.sh [BUILD_DIR]      (default build/e2e; built first unless KIVO_E2E_NO_BUILD=1)
#
# Screenshots and logs go to BUILD_DIR/e2e-results. The figures (scan to enforced block, idle CPU
# and memory of kivo) are printed at the end. Exit status: 0 passed, 1 failed, 77 skipped (no root,
# a missing tool or namespaces not allowed here; with CI=true these fail instead).
#
# Stages (KIVO_E2E_STAGE): host (build, tools, then into private PID and IPC namespaces and
# with-avahi.sh, under a time limit) -> system (root, inside the namespaces: /etc, /tmp, install,
# user, helper, phone, drives the test) -> session (the test user's desktop session: starts kivo,
# waits until the system stage is done). Every process started lives in the PID namespace, so all of
# them end with the run, however it ends.
set -uo pipefail

readonly test_user=kivo-e2e
readonly prefix=/usr/local
readonly state=/run/kivo-e2e
readonly website=example.org
readonly sleeper_id=kivo-e2e-sleeper
readonly session_limit_seconds=300
# The whole run inside the namespaces; far above a normal run (about half a minute).
readonly run_limit_seconds=240
# Scan to enforced block, as the issue asks.
readonly enforce_limit_ms=2000
readonly figure_rounds=7
readonly idle_seconds=10
readonly skip_status=77

say() { echo "e2e: $*"; }
fail() {
  echo "e2e: FAILED: $*" >&2
  exit 1
}
# What this machine cannot give the run: a failure with CI=true, a skip otherwise.
cannot_run() {
  [ "${CI:-}" = true ] && fail "$1"
  echo "e2e: SKIPPED: $1" >&2
  exit $skip_status
}

# ------------------------------------------------------------------------------------------------
# session: the test user's desktop session (inside with-x11.sh and with-keyring.sh)
# ------------------------------------------------------------------------------------------------
if [ "${KIVO_E2E_STAGE:-}" = session ]; then
  unset KIVO_E2E_STAGE
  out=$KIVO_E2E_STATE
  kivo_pid=
  if [ "${KIVO_X11:-}" = ready ] && [ "${KIVO_KEYRING:-}" = ready ] && [ -x "$prefix/bin/kivo" ]; then
    "$prefix/bin/kivo" >"$out/kivo.log" 2>&1 &
    kivo_pid=$!
  fi
  # Until the system stage writes a line into the stop pipe (bounded, in case it never does). Both
  # sides open the pipe for reading and writing, which never blocks, so neither waits for the other;
  # it is open here before the system stage can see session.env and write.
  exec {stop_fd}<>"$out/session.stop"
  # What the system stage needs to reach this session (display, bus) and to judge it.
  {
    for name in DISPLAY XAUTHORITY DBUS_SESSION_BUS_ADDRESS HOME XDG_RUNTIME_DIR XDG_DATA_HOME \
      XDG_CONFIG_HOME KIVO_X11 KIVO_X11_REASON KIVO_KEYRING KIVO_KEYRING_REASON; do
      printf 'export %s=%q\n' "$name" "${!name:-}"
    done
    printf 'kivo_pid=%q\n' "$kivo_pid"
  } >"$out/session.env.tmp"
  mv "$out/session.env.tmp" "$out/session.env"
  read -r -t "$session_limit_seconds" -u "$stop_fd" _
  if [ -n "$kivo_pid" ]; then
    kill "$kivo_pid" 2>/dev/null
    wait "$kivo_pid" 2>/dev/null
  fi
  exit 0
fi

# ------------------------------------------------------------------------------------------------
# host: build, then the private namespaces
# ------------------------------------------------------------------------------------------------
check_tools() {
  local tool missing=()
  for tool in unshare ip dbus-daemon dbus-send dbus-run-session avahi-daemon xvfb-run Xvfb xauth trayer \
    gnome-keyring-daemon xdotool import convert zbarimg setpriv getent groupadd useradd usermod mkfifo \
    timeout cmake; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
  done
  /usr/bin/python3 -c 'import pyatspi' 2>/dev/null || missing+=("python3-pyatspi")
  [ -x /usr/libexec/at-spi-bus-launcher ] || missing+=("at-spi2-core")
  [ ${#missing[@]} -eq 0 ] || cannot_run "missing: ${missing[*]} (scripts/setup.sh installs them)"
}

if [ -z "${KIVO_E2E_STAGE:-}" ]; then
  cd "$(dirname "$0")/.." || exit 1
  [ "$(id -u)" -eq 0 ] || cannot_run "runs as root (namespaces, mounts, a test user, the root daemon)"
  build=$(realpath -m "${1:-build/e2e}")
  if [ "${KIVO_E2E_NO_BUILD:-}" != 1 ]; then
    scripts/setup.sh
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIVO_BENCHMARKS=OFF >/dev/null || fail "configure"
    cmake --build "$build" -j "$(nproc)" || fail "build"
  fi
  [ -x "$build/app/tests/e2e/kivo_phone" ] || fail "$build/app/tests/e2e/kivo_phone is not built"
  check_tools
  probe=$(unshare --pid --fork --kill-child --mount-proc --ipc true 2>&1) ||
    cannot_run "no private PID, IPC and mount namespaces here: $probe"
  results=$build/e2e-results
  rm -rf "$results"
  mkdir -p "$results"
  started=$SECONDS
  # The PID namespace ends every process of the run with it (its first process is killed when
  # unshare ends). unshare ends at the time limit, or when this script is interrupted: timeout
  # passes the signal on, and as unshare ignores all but KILL while it waits, follows it with a KILL.
  KIVO_E2E_STAGE=system KIVO_E2E_BUILD=$build KIVO_E2E_RESULTS=$results KIVO_E2E_SOURCE=$PWD \
    timeout --foreground --signal=KILL --kill-after=1 "$run_limit_seconds" \
    unshare --pid --fork --kill-child --mount-proc --ipc -- scripts/with-avahi.sh "$PWD/scripts/e2e.sh" &
  run_pid=$!
  interrupted=
  trap 'interrupted=yes; kill -TERM "$run_pid" 2>/dev/null' INT TERM HUP
  while :; do
    wait "$run_pid"
    status=$?
    kill -0 "$run_pid" 2>/dev/null || break
  done
  [ -z "$interrupted" ] || fail "interrupted; everything it started ended with its namespaces"
  case $status in
  0) say "passed in $((SECONDS - started)) s" ;;
  124 | 137) fail "no end within $run_limit_seconds s; everything it started ended with its namespaces" ;;
  esac
  exit "$status"
fi

# ------------------------------------------------------------------------------------------------
# system: root inside private mount and network namespaces, with /run private (with-avahi.sh)
# ------------------------------------------------------------------------------------------------
[ "${KIVO_E2E_STAGE}" = system ] || fail "unknown stage ${KIVO_E2E_STAGE}"
unset KIVO_E2E_STAGE
build=$KIVO_E2E_BUILD
results=$KIVO_E2E_RESULTS
source_dir=$KIVO_E2E_SOURCE
source "$source_dir/app/tests/e2e/line_protocol.sh"

[ "${KIVO_AVAHI:-}" = ready ] || cannot_run "no private avahi: ${KIVO_AVAHI_REASON:-unknown reason}"

helper_pid=
session_pid=
finish() {
  local status=$?
  # What kivo's windows held when a step failed, for fixing the step.
  if [ "$status" -ne 0 ] && [ -n "$session_pid" ] && [ -n "${DISPLAY:-}" ]; then
    screenshot failed-screen0 0
    screenshot failed-screen1 1
    ui --timeout 3 dump >"$results/failed-ui-tree.txt" 2>&1
  fi
  stop_session
  lp_stop_all
  local pid
  for pid in "${user_pids[@]}"; do
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  if [ -n "$helper_pid" ]; then
    kill "$helper_pid" 2>/dev/null
    wait "$helper_pid" 2>/dev/null
  fi
  cp "$state"/*.log "$state"/*.err "$state"/session/*.log "$results/" 2>/dev/null
  chmod -R a+rX "$results" 2>/dev/null
  exit "$status"
}
trap finish EXIT

# ---- the machine as an administrator would leave it after `cmake --install` --------------------
private_etc() {
  # Renaming onto a bind-mounted single file fails, so all of /etc becomes a tmpfs copy; the daemon
  # rewrites /etc/hosts there.
  mkdir -p "$state/etc-copy"
  cp -a /etc/. "$state/etc-copy/" || fail "cannot copy /etc"
  mount -t tmpfs -o mode=0755 kivo-e2e-etc /etc || fail "cannot mount a private /etc"
  cp -a "$state/etc-copy/." /etc/ || fail "cannot fill the private /etc"
  rm -rf "$state/etc-copy"
  # A hosts file that is a link would lead the daemon's rewrite out of the copy.
  if [ -L /etc/hosts ] || [ ! -f /etc/hosts ]; then
    local hosts
    hosts=$(cat /etc/hosts 2>/dev/null)
    rm -f /etc/hosts
    printf '%s\n' "${hosts:-127.0.0.1 localhost}" >/etc/hosts
  fi
  chmod 0644 /etc/hosts
}

# /tmp and /dev/shm of the run's own: the X server's sockets and lock files and any shared memory
# go with the mount namespace, whatever happens to the run.
private_tmp() {
  private_mount /tmp kivo-e2e-tmp
  private_mount /dev/shm kivo-e2e-shm
}

# Mounts an empty tmpfs at MOUNT_POINT. The checkout and the build folder may lie below it (a clone
# under /tmp): they are bound back in at their own paths, so the run still reaches them there.
private_mount() { # MOUNT_POINT NAME
  local mount_point=$1 name=$2 path kept=() index
  for path in "$(realpath "$source_dir")" "$(realpath "$build")"; do
    case "$path/" in "$mount_point"/*) ;; *) continue ;; esac
    # A folder inside one already kept comes along with it.
    for index in "${!kept[@]}"; do
      case "$path/" in "${kept[$index]}"/*) continue 2 ;; esac
    done
    index=${#kept[@]}
    mkdir -p "$state/kept/$name/$index"
    mount --bind "$path" "$state/kept/$name/$index" || fail "cannot keep $path reachable"
    kept+=("$path")
  done
  mount -t tmpfs -o mode=1777 "$name" "$mount_point" || fail "cannot mount a private $mount_point"
  for index in "${!kept[@]}"; do
    mkdir -p "${kept[$index]}" &&
      mount --move "$state/kept/$name/$index" "${kept[$index]}" || fail "cannot bind ${kept[$index]} into the private $mount_point"
  done
}

install_kivo() {
  # The install prefix is root's and writable by nobody else, down from /: the daemon's identity
  # rule for its client.
  mount -t tmpfs -o mode=0755 kivo-e2e-prefix "$prefix" || fail "cannot mount a private $prefix"
  cmake --install "$build" --prefix "$prefix" >"$state/install.log" 2>&1 || fail "install: $(tail -n 5 "$state/install.log")"
  [ -x "$prefix/libexec/kivo/KivoHelper" ] || fail "the install has no KivoHelper"
  [ -f "$prefix/lib/kivo/libkivo_core.so" ] || fail "the install has no core library"
  [ -f "$prefix/share/applications/com.tarnholm.kivo.mac.desktop" ] || fail "the install has no desktop entry"
  local bad
  bad=$(find "$prefix" \( ! -user root -o -perm -g+w -o -perm -o+w \) ! -type l | head -n 3)
  [ -z "$bad" ] || fail "installed files not root's alone: $bad"
}

# The test user, in the group the daemon serves, and the helper set up as the General tab's
# "Einrichten" leaves it: group membership, socket unit enabled. Without systemd the socket unit
# cannot start the daemon, so it is started here by hand, with the unit's command line.
create_user_and_register() {
  getent group kivo >/dev/null || groupadd --system kivo || fail "cannot create the group kivo"
  useradd --system --user-group --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$test_user" ||
    fail "cannot create the test user"
  usermod -a -G kivo "$test_user" || fail "cannot add the test user to kivo"
  systemctl enable com.tarnholm.kivo.mac.helper.socket >"$state/systemctl.log" 2>&1 ||
    say "systemctl enable did not work offline: $(cat "$state/systemctl.log")"
  test_uid=$(id -u "$test_user")
  test_gid=$(id -g "$test_user")
}

start_helper() {
  mkdir -p -m 0755 /run/kivo
  # The users' website lists in the private /run, never the machine's /var/lib/kivo.
  "$prefix/libexec/kivo/KivoHelper" --lists "$state/helper-lists" >"$state/helper.log" 2>&1 &
  helper_pid=$!
  local deadline=$((SECONDS + 10))
  until grep -q "listening on" "$state/helper.log"; do
    kill -0 "$helper_pid" 2>/dev/null || fail "KivoHelper ended: $(cat "$state/helper.log")"
    [ $SECONDS -lt $deadline ] || fail "KivoHelper did not listen within 10 s"
    sleep 0.05
  done
  ! grep -q "no team" "$state/helper.log" || fail "KivoHelper has no install team: $(cat "$state/helper.log")"
}

# The blocked test program: a renamed copy of sleep with a desktop entry of its own.
make_sleeper() {
  install -D -m 0755 "$(realpath /bin/sleep)" "$prefix/bin/$sleeper_id"
  mkdir -p "$prefix/share/applications"
  cat >"$prefix/share/applications/$sleeper_id.desktop" <<EOF
[Desktop Entry]
Type=Application
Name=kivo e2e sleeper
Exec=$prefix/bin/$sleeper_id 600
EOF
  chmod 0644 "$prefix/share/applications/$sleeper_id.desktop"
}

start_session() {
  # The session's scripts and temporary files where the test user can reach them, whatever the
  # permissions of the source tree.
  mkdir -p "$state/scripts" "$state/tmp"
  chmod 1777 "$state/tmp"
  cp "$source_dir/scripts/with-x11.sh" "$source_dir/scripts/with-keyring.sh" "$source_dir/scripts/private-session.sh" \
    "$source_dir/scripts/e2e.sh" \
    "$source_dir/app/tests/e2e/ui_driver.py" "$source_dir/app/tests/e2e/x11_close.py" "$state/scripts/"
  chmod 0755 "$state/scripts" "$state/scripts"/*
  mkdir -p "$state/session"
  chown "$test_uid:$test_gid" "$state/session"
  mkfifo "$state/session/session.stop"
  chown "$test_uid:$test_gid" "$state/session/session.stop"
  setpriv --reuid="$test_uid" --regid="$test_gid" --init-groups \
    env -i PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 TZ=Europe/Berlin TMPDIR="$state/tmp" \
    QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
    DBUS_SYSTEM_BUS_ADDRESS="$DBUS_SYSTEM_BUS_ADDRESS" KIVO_E2E_STAGE=session KIVO_E2E_STATE="$state/session" \
    "$state/scripts/with-x11.sh" "$state/scripts/with-keyring.sh" "$state/scripts/e2e.sh" \
    >"$state/session.log" 2>&1 &
  session_pid=$!
  local deadline=$((SECONDS + 30))
  until [ -f "$state/session/session.env" ]; do
    kill -0 "$session_pid" 2>/dev/null || fail "the desktop session ended: $(tail -n 5 "$state/session.log")"
    [ $SECONDS -lt $deadline ] || fail "the desktop session did not start within 30 s"
    sleep 0.05
  done
  # shellcheck disable=SC1091
  source "$state/session/session.env"
  [ "$KIVO_X11" = ready ] || cannot_run "no X server with a tray: $KIVO_X11_REASON"
  [ "$KIVO_KEYRING" = ready ] || cannot_run "no keyring: $KIVO_KEYRING_REASON"
}

# Stops the session: a line in the stop pipe ends the session stage's wait.
stop_session() {
  [ -n "$session_pid" ] || return 0
  local fd
  exec {fd}<>"$state/session/session.stop"
  echo stop >&"$fd"
  exec {fd}>&-
  wait "$session_pid" 2>/dev/null
  session_pid=
}

# The daemon serves an installed client with the app's identity run by the test user: the helper's
# own test client, installed like the app. Proves the prefix, /run/kivo, the group and the private
# /etc before the app takes over.
check_helper_serves_user() {
  local client=$prefix/libexec/kivo-e2e/client reply
  install -D -m 0755 "$build/helper/kivo_helper_test_client" "$client" || fail "no helper test client in $build"
  reply=$(setpriv --reuid="$test_uid" --regid="$test_gid" --init-groups env -i "$client" --socket /run/kivo/helper.sock apply "$website")
  [ "$reply" = "reply: none" ] || fail "the helper did not serve the test user: $reply ($(tail -n 3 "$state/helper.log"))"
  hosts_blocked || fail "the helper answered, but getent hosts $website is not blocked"
  reply=$(setpriv --reuid="$test_uid" --regid="$test_gid" --init-groups env -i "$client" --socket /run/kivo/helper.sock clear)
  [ "$reply" = "reply: none" ] || fail "the helper did not clear: $reply"
  hosts_free || fail "getent hosts $website still blocked after clearing"
  rm -rf "$prefix/libexec/kivo-e2e"
}

# ---- checks used by the steps --------------------------------------------------------------------
screenshot() { # NAME [SCREEN]
  import -display "$DISPLAY.${2:-0}" -window root "$results/$1.png" 2>>"$state/import.err"
}

# The tray icon: a small kivo window in the tray host's strip at the top of screen 0. Prints
# "X Y" (its centre) once it is there.
tray_icon_centre() {
  local w geometry x y width height
  for w in $(xdotool search --onlyvisible --classname '^kivo$' 2>/dev/null); do
    geometry=$(xdotool getwindowgeometry --shell "$w" 2>/dev/null) || continue
    eval "$geometry"
    x=$X y=$Y width=$WIDTH height=$HEIGHT
    if [ "$width" -le 64 ] && [ "$height" -le 64 ] && [ "$y" -lt 40 ]; then
      echo "$((x + width / 2)) $((y + height / 2))"
      return 0
    fi
  done
  return 1
}

# Waits (bounded) until a command succeeds; prints nothing.
wait_until() { # SECONDS COMMAND...
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.02
  done
}

# Wall-clock milliseconds since the epoch (the phone's scan_ms is on the same clock), without a fork.
now_ms() {
  local micros=${EPOCHREALTIME//[!0-9]/}
  NOW_MS=$((10#$micros / 1000))
}

# Waits until a command succeeds or the clock passes DEADLINE_MS; the first success is NOW_MS.
wait_until_ms() { # DEADLINE_MS COMMAND...
  local deadline=$1
  shift
  while :; do
    if "$@"; then
      now_ms
      return 0
    fi
    now_ms
    [ "$NOW_MS" -lt "$deadline" ] || return 1
    sleep 0.01
  done
}

# Starts a program as the test user in the background, outside its session (as a launcher would);
# its pid (setpriv and env exec into it) goes to started_pid and into the list stopped at the end.
# Not a job of this shell: a program ended by kivo is expected here, not news for the log.
started_pid=
user_pids=()
start_as_user() {
  setpriv --reuid="$test_uid" --regid="$test_gid" --init-groups env -i PATH=/usr/bin:/bin "$@" </dev/null \
    >>"$state/user-programs.log" 2>&1 &
  started_pid=$!
  disown "$started_pid"
  user_pids+=("$started_pid")
}

# The started test program runs as itself (setpriv and env have exec'd into it).
runs_as_sleeper() { [ "$(readlink "/proc/$1/exe" 2>/dev/null)" = "$prefix/bin/$sleeper_id" ]; }

# Closes kivo's top-level windows whose title contains TEXT, as a window manager's close button would.
close_windows() { # TEXT
  local ids
  ids=$(xdotool search --name "$1" 2>/dev/null) || return 0
  # shellcheck disable=SC2086
  [ -z "$ids" ] || /usr/bin/python3 "$state/scripts/x11_close.py" $ids
}

# The UI driver (accessibility bus) as the test user, inside the session.
ui() {
  setpriv --reuid="$test_uid" --regid="$test_gid" --init-groups \
    env -i PATH=/usr/bin:/bin DISPLAY="$DISPLAY" XAUTHORITY="$XAUTHORITY" HOME="$HOME" \
    DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS" XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR" \
    /usr/bin/python3 "$state/scripts/ui_driver.py" "$@" 2>>"$state/ui.err"
}

# A process is over when it is gone or a zombie (not collected yet). Read without a fork, so that
# polling is fine-grained: the state is the first field after the command name's ")".
process_ended() {
  local stat
  read -r stat 2>/dev/null <"/proc/$1/stat" || return 0
  stat=${stat##*) }
  [ "${stat:0:1}" = Z ]
}

# The lock's indigo covers most of an X screen.
indigo_share() { # SCREEN
  import -display "$DISPLAY.$1" -window root png:- 2>/dev/null |
    convert png:- -fill black +opaque '#4F46E5' -fill white -opaque '#4F46E5' -format '%[fx:mean]' info:
}
screen_locked() { awk -v s="$(indigo_share "$1")" 'BEGIN { exit !(s > 0.5) }'; }
screen_free() { awk -v s="$(indigo_share "$1")" 'BEGIN { exit !(s < 0.1) }'; }

# CPU time of all of kivo's threads in nanoseconds (the scheduler's own count, finer than ticks).
cpu_nanoseconds() {
  local total=0 task
  for task in /proc/"$1"/task/*/schedstat; do
    total=$((total + $(cut -d' ' -f1 "$task" 2>/dev/null || echo 0)))
  done
  echo "$total"
}

idle_figures() { # PID SECONDS
  local before after rss peak
  before=$(cpu_nanoseconds "$1")
  sleep "$2"  # the quiet interval being measured
  after=$(cpu_nanoseconds "$1")
  rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$1/status")
  peak=$(awk '/^VmHWM:/ {print $2}' "/proc/$1/status")
  awk -v ns=$((after - before)) -v s="$2" 'BEGIN {
    printf "figure: kivo idle (tray only, no profile running): %.3f %% of a core over %d s (goal <= 0.05 %%)\n",
      ns / (s * 1e9) * 100, s }'
  awk -v kb="$rss" -v peak="$peak" 'BEGIN {
    printf "figure: kivo resident memory: %.1f MB now, %.1f MB at most during the run (goal <= 60 MB)\n",
      kb / 1024, peak / 1024 }'
}

# Polls both blocks together until both hold, at most 5 s after the scan; sets website_at and app_at
# (milliseconds after the scan at which each was first seen).
time_blocks() { # SCANNED_MS PID
  local scanned=$1 pid=$2
  website_at=''
  app_at=''
  while :; do
    if [ -z "$app_at" ] && process_ended "$pid"; then
      now_ms
      app_at=$((NOW_MS - scanned))
    fi
    if [ -z "$website_at" ] && hosts_blocked; then
      now_ms
      website_at=$((NOW_MS - scanned))
    fi
    [ -z "$website_at" ] || [ -z "$app_at" ] || return 0
    now_ms
    [ "$NOW_MS" -lt $((scanned + 5000)) ] || return 1
    sleep 0.01
  done
}

# The middle of a list of numbers (the lower middle for an even count).
median() { printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }

hosts_blocked() { getent hosts "$website" | grep -Eq '^(0\.0\.0\.0|::)[[:space:]]'; }
hosts_free() { ! hosts_blocked; }

# ------------------------------------------------------------------------------------------------
say "private /etc, install under $prefix, test user, helper"
mkdir -p -m 0755 "$state"
private_etc
private_tmp
install_kivo
create_user_and_register
start_helper
check_helper_serves_user
make_sleeper

say "phone"
lp_start phone "$state" "$build/app/tests/e2e/kivo_phone" --dir "$state/phone-core"
lp_expect phone ready 20 || lp_fail "the phone did not start"

say "desktop session of $test_user"
start_session

if [ ! -x "$prefix/bin/kivo" ]; then
  say "groundwork ready (install, helper serving, phone, X with tray, keyring); kivo is not built yet, so the steps do not run"
  lp_send phone quit
  exit 0
fi

# ---- 1: the program starts, the tray icon appears ------------------------------------------------
say "1: kivo starts, the tray icon appears"
[ -n "$kivo_pid" ] || fail "the session did not start kivo"
wait_until 20 tray_icon_centre >/dev/null || fail "no tray icon within 20 s: $(tail -n 5 "$state/session/kivo.log")"
read -r icon_x icon_y < <(tray_icon_centre)
screenshot 1-tray

# ---- 2: the pairing window through the tray icon, its QR code from a screenshot ------------------
say "2: pairing window, QR code"
# The tray icon's menu is a popup: the driver clicks the icon and finds the widget in what opened.
click_tray=(xdotool mousemove --screen 0 "$icon_x" "$icon_y" click 1)
ui popup-press "name=Gerät koppeln …" -- "${click_tray[@]}" || fail "the tray menu shows no \"Gerät koppeln …\""
qr=
read_qr() {
  screenshot 2-pairing
  qr=$(zbarimg --raw -q "$results/2-pairing.png" 2>/dev/null | grep '^kivo-join:' | head -n 1)
  [ -n "$qr" ]
}
wait_until 10 read_qr || fail "no pairing QR code on screen within 10 s"

# ---- 3: the phone pairs and creates a profile; this computer picks its app and website -----------
say "3: pairing, profile with an app and a website, scan"
lp_send phone "pair $qr 20"
lp_expect phone "ok pair" 30 || lp_fail "pairing failed"
lp_send phone "profile Arbeit"
lp_expect phone "ok profile" 20 || lp_fail "the profile was not created"
# A device's selection is its own: the phone names the computer, the computer's Profiles tab
# chooses what the profile blocks here (only this profile exists yet, so its card is the only one).
ui --timeout 5 press "name=Fertig" window=Gerät || ui --timeout 2 press "name=Abbrechen" window=Gerät || true
ui popup-press "name=Einstellungen …" -- "${click_tray[@]}" || fail "the tray menu shows no \"Einstellungen …\""
ui press "name=Profile" window=Einstellungen || fail "no tab \"Profile\""
ui press "name=Apps & Websites" "role=radio button" window=Einstellungen || fail "no mode \"Apps & Websites\""
ui press "name=App hinzufügen …" window=Einstellungen || fail "no button \"App hinzufügen …\""
ui press "name=kivo e2e sleeper" window="Apps sperren" || fail "the app picker does not offer the test program"
ui press "name=Hinzufügen" window="Apps sperren" || fail "no button \"Hinzufügen\" in the app picker"
ui gone window="Apps sperren" || fail "the app picker did not close"
ui wait "name=kivo e2e sleeper" window=Einstellungen || fail "the profile card does not list the test program"
ui set-text role=text window=Einstellungen "$website" || fail "no website field"
ui press "name=Hinzufügen" window=Einstellungen || fail "no button \"Hinzufügen\" for the website"
ui wait "name=$website" window=Einstellungen || fail "the profile card does not list $website"
screenshot 3-profiles

# ---- 4: within 2 s of the scan the block is enforced and the menu shows it -----------------------
say "4: scan; app and website blocked, the menu shows the running profile"
lp_send phone "scan Arbeit"
lp_expect phone "ok scan" 20 || lp_fail "the scan was not synced"
scanned=$(lp_word "$LP_LINE" scan_ms)
deadline=$((scanned + enforce_limit_ms))
wait_until_ms "$deadline" hosts_blocked || fail "getent hosts $website is not blocked within 2 s of the scan"
blocked_after=$((NOW_MS - scanned))
start_as_user "$prefix/bin/$sleeper_id" 600
wait_until_ms "$deadline" process_ended "$started_pid" ||
  fail "the test program, started after the block, still runs 2 s after the scan"
ended_after=$((NOW_MS - scanned))
# What the menu shows is kivo's state when the tray click opened it: that click must come within
# the 2 s (the driver's own start-up before it is not kivo's time, but counts here all the same).
clicked=$(ui --timeout 3 --report-click popup-wait icontains=Arbeit -- "${click_tray[@]}") ||
  fail "the tray menu does not show the running profile"
clicked=$(lp_word "$clicked" clicked_ms)
say "after the scan: website blocked at $blocked_after ms, the test program ended at $ended_after ms, the menu opened at $((clicked - scanned)) ms"
[ "$clicked" -lt "$deadline" ] || fail "the menu was opened only $((clicked - scanned)) ms after the scan (the driver was slow)"
screenshot 4-menu
xdotool key Escape  # closes the popup again

# ---- 5: a profile without a selection here locks every screen; emergency end requested -----------
say "5: whole-screen lock, emergency end"
lp_send phone "profile Ganz"
lp_expect phone "ok profile" 20 || lp_fail "the second profile was not created"
lp_send phone "scan Ganz"
lp_expect phone "ok scan" 20 || lp_fail "the second scan was not synced"
deadline=$(($(lp_word "$LP_LINE" scan_ms) + enforce_limit_ms))
wait_until_ms "$deadline" screen_locked 0 || fail "screen 0 is not locked within 2 s of the scan"
wait_until_ms "$deadline" screen_locked 1 || fail "screen 1 is not locked within 2 s of the scan"
screenshot 5-lock-screen0 0
screenshot 5-lock-screen1 1
ui press "name=Notfall-Entsperrung" || fail "no emergency button on the lock"
# With two running profiles the emergency view lists them first.
ui press "name=Ganz" "role=push button" || fail "the emergency view does not list the profile \"Ganz\""
ui press "name=Beenden anfragen" || fail "no button \"Beenden anfragen\""
ui wait icontains="Beenden in" || fail "the waiting time of the emergency end is not shown"
screenshot 5-emergency-waiting 0

# ---- 6: scans end both profiles -----------------------------------------------------------------
say "6: scans end both profiles"
lp_send phone "scan Arbeit"
lp_expect phone "ok scan" 20 || lp_fail "the ending scan was not synced"
lp_send phone "scan Ganz"
lp_expect phone "ok scan" 20 || lp_fail "the second ending scan was not synced"
deadline=$(($(lp_word "$LP_LINE" scan_ms) + enforce_limit_ms))
wait_until_ms "$deadline" screen_free 0 || fail "the lock did not leave screen 0 within 2 s"
wait_until_ms "$deadline" screen_free 1 || fail "the lock did not leave screen 1 within 2 s"
wait_until_ms "$deadline" hosts_free || fail "the hosts block did not go within 2 s"
start_as_user "$prefix/bin/$sleeper_id" 600
wait_until 5 runs_as_sleeper "$started_pid" || fail "the test program did not start"
# It stays: still there after four of the app blocker's polls (0.25 s each).
sleep 1
process_ended "$started_pid" && fail "the test program was ended although no profile runs"
kill "$started_pid"
screenshot 6-free-screen0 0
screenshot 6-free-screen1 1

# ---- figures -----------------------------------------------------------------------------------
# Each round: the test program runs, the phone scans, and both blocks are timed from the scan
# (the program's end and getent's answer, polled every 10 ms); a second scan ends the profile.
say "figures: $figure_rounds rounds of scan -> enforced block"
website_ms=()
app_ms=()
for round in $(seq 1 "$figure_rounds"); do
  start_as_user "$prefix/bin/$sleeper_id" 600
  sleeper_pid=$started_pid
  wait_until 5 runs_as_sleeper "$sleeper_pid" || fail "round $round: the test program did not start"
  lp_send phone "scan Arbeit" >/dev/null
  lp_expect phone "ok scan" 20 >/dev/null || lp_fail "scan round $round"
  scanned=$(lp_word "$LP_LINE" scan_ms)
  time_blocks "$scanned" "$sleeper_pid" || fail "round $round: not blocked 5 s after the scan (website: ${website_at:-no}, app: ${app_at:-no})"
  website_ms+=("$website_at")
  app_ms+=("$app_at")
  lp_send phone "scan Arbeit" >/dev/null
  lp_expect phone "ok scan" 20 >/dev/null || lp_fail "scan round $round (end)"
  wait_until_ms $(($(lp_word "$LP_LINE" scan_ms) + 5000)) hosts_free || fail "round $round: the website is still blocked 5 s after the ending scan"
done
echo "figure: scan on the phone to website block on this computer: median $(median "${website_ms[@]}") ms (rounds: ${website_ms[*]} ms; goal <= 1000 ms)"
echo "figure: scan on the phone to the running test program ended: median $(median "${app_ms[@]}") ms (rounds: ${app_ms[*]} ms; goal <= 1000 ms)"

# Idle: the windows closed, as a user leaves kivo in the tray.
close_windows "Einstellungen"
ui gone window=Einstellungen || fail "the settings window did not close"
ui dump >"$results/ui-tree-idle.txt"
idle_figures "$kivo_pid" "$idle_seconds"
process_ended "$kivo_pid" && fail "kivo ended during the run: $(tail -n 5 "$state/session/kivo.log")"

stop_session
lp_send phone quit
