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
# and memory of kivo) are printed at the end. State of the steps: /work/coord/e2e-status.md.
#
# Stages (KIVO_E2E_STAGE): host (build, then into with-avahi.sh) -> system (root, inside the
# namespaces: /etc, install, user, helper, phone, drives the test) -> session (the test user's
# desktop session: starts kivo, waits until the system stage is done).
set -uo pipefail

readonly test_user=kivo-e2e
readonly prefix=/usr/local
readonly state=/run/kivo-e2e
readonly website=example.org
readonly sleeper_id=kivo-e2e-sleeper
readonly session_limit_seconds=900

say() { echo "e2e: $*"; }
fail() {
  echo "e2e: FAILED: $*" >&2
  exit 1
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
if [ -z "${KIVO_E2E_STAGE:-}" ]; then
  cd "$(dirname "$0")/.." || exit 1
  [ "$(id -u)" -eq 0 ] || fail "runs as root (namespaces, mounts, a test user, the root daemon)"
  build=$(realpath -m "${1:-build/e2e}")
  if [ "${KIVO_E2E_NO_BUILD:-}" != 1 ]; then
    scripts/setup.sh
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIVO_BENCHMARKS=OFF >/dev/null || fail "configure"
    cmake --build "$build" -j "$(nproc)" || fail "build"
  fi
  [ -x "$build/app/tests/e2e/kivo_phone" ] || fail "$build/app/tests/e2e/kivo_phone is not built"
  results=$build/e2e-results
  rm -rf "$results"
  mkdir -p "$results"
  KIVO_E2E_STAGE=system KIVO_E2E_BUILD=$build KIVO_E2E_RESULTS=$results KIVO_E2E_SOURCE=$PWD \
    exec scripts/with-avahi.sh "$PWD/scripts/e2e.sh"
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

[ "${KIVO_AVAHI:-}" = ready ] || fail "no private avahi: ${KIVO_AVAHI_REASON:-unknown reason}"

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
  exit $status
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
  "$prefix/libexec/kivo/KivoHelper" >"$state/helper.log" 2>&1 &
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
  cp "$source_dir/scripts/with-x11.sh" "$source_dir/scripts/with-keyring.sh" "$source_dir/scripts/e2e.sh" \
    "$source_dir/app/tests/e2e/ui_driver.py" "$state/scripts/"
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
  [ "$KIVO_X11" = ready ] || fail "no X server with a tray: $KIVO_X11_REASON"
  [ "$KIVO_KEYRING" = ready ] || fail "no keyring: $KIVO_KEYRING_REASON"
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

# Starts a program as the test user in the background, outside its session (as a launcher would);
# its pid (setpriv and env exec into it) goes to started_pid and into the list stopped at the end.
started_pid=
user_pids=()
start_as_user() {
  setpriv --reuid="$test_uid" --regid="$test_gid" --init-groups env -i PATH=/usr/bin:/bin "$@" </dev/null \
    >>"$state/user-programs.log" 2>&1 &
  started_pid=$!
  user_pids+=("$started_pid")
}

# The UI driver (accessibility bus) as the test user, inside the session.
ui() {
  setpriv --reuid="$test_uid" --regid="$test_gid" --init-groups \
    env -i PATH=/usr/bin:/bin DISPLAY="$DISPLAY" XAUTHORITY="$XAUTHORITY" HOME="$HOME" \
    DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS" XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR" \
    /usr/bin/python3 "$state/scripts/ui_driver.py" "$@" 2>>"$state/ui.err"
}

# A process is over when it is gone or a zombie (the shell has not collected it yet).
process_ended() {
  local status
  status=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null)
  [ -z "$status" ] || [ "$status" = Z ]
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
  local before after rss
  before=$(cpu_nanoseconds "$1")
  sleep "$2"  # the quiet interval being measured
  after=$(cpu_nanoseconds "$1")
  rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$1/status")
  awk -v ns=$((after - before)) -v s="$2" -v kb="$rss" 'BEGIN {
    printf "figure: kivo idle: %.3f %% of a core over %d s (goal <= 0.05 %%), resident memory %.1f MB (goal <= 60 MB)\n",
      ns / (s * 1e9) * 100, s, kb / 1024 }'
}

hosts_blocked() { getent hosts "$website" | grep -Eq '^(0\.0\.0\.0|::)[[:space:]]'; }
hosts_free() { ! hosts_blocked; }

# ------------------------------------------------------------------------------------------------
say "private /etc, install under $prefix, test user, helper"
mkdir -p -m 0755 "$state"
private_etc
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
ui press "name=Apps & Websites" window=Einstellungen || fail "no mode \"Apps & Websites\""
ui press "name=App hinzufügen …" window=Einstellungen || fail "no button \"App hinzufügen …\""
ui press "name=kivo e2e sleeper" || fail "the app picker does not offer the test program"
ui --timeout 2 press "name=Hinzufügen" window="Apps sperren" || true
ui set-text role=text window=Einstellungen "$website" || fail "no website field"
ui press "name=Hinzufügen" window=Einstellungen || fail "no button \"Hinzufügen\" for the website"
screenshot 3-profiles
lp_send phone "scan Arbeit"
lp_expect phone "ok scan" 20 || lp_fail "the scan was not synced"

# ---- 4: within 2 s the block is enforced ---------------------------------------------------------
say "4: app and website blocked, the menu shows the running profile"
wait_until 2 hosts_blocked || fail "getent hosts $website is not blocked within 2 s"
start_as_user "$prefix/bin/$sleeper_id" 600
wait_until 2 process_ended "$started_pid" || fail "the blocked test program still runs after 2 s"
wait "$started_pid" 2>/dev/null
ui popup-wait icontains=Arbeit -- "${click_tray[@]}" || fail "the tray menu does not show the running profile"
screenshot 4-menu
xdotool key Escape  # closes the popup again

# ---- 5: a profile without a selection here locks every screen; emergency end requested -----------
say "5: whole-screen lock, emergency end"
lp_send phone "profile Ganz"
lp_expect phone "ok profile" 20 || lp_fail "the second profile was not created"
lp_send phone "scan Ganz"
lp_expect phone "ok scan" 20 || lp_fail "the second scan was not synced"
wait_until 2 screen_locked 0 || fail "screen 0 is not locked within 2 s"
wait_until 2 screen_locked 1 || fail "screen 1 is not locked within 2 s"
screenshot 5-lock-screen0 0
screenshot 5-lock-screen1 1
ui press "name=Notfall-Entsperrung" || fail "no emergency button on the lock"
# With two running profiles the emergency view lists them first; with one it shows the choices.
ui --timeout 2 press icontains=Ganz || true
ui press "name=Beenden anfragen" || fail "no button \"Beenden anfragen\""
ui wait icontains="Beenden in" || fail "the waiting time of the emergency end is not shown"
screenshot 5-emergency-waiting 0

# ---- 6: scans end both profiles -----------------------------------------------------------------
say "6: scans end both profiles"
lp_send phone "scan Arbeit"
lp_expect phone "ok scan" 20 || lp_fail "the ending scan was not synced"
lp_send phone "scan Ganz"
lp_expect phone "ok scan" 20 || lp_fail "the second ending scan was not synced"
wait_until 2 screen_free 0 || fail "the lock did not go within 2 s"
wait_until 2 hosts_free || fail "the hosts block did not go within 2 s"
start_as_user "$prefix/bin/$sleeper_id" 600
# It stays: still there after four of the app blocker's polls (0.25 s each).
sleep 1
process_ended "$started_pid" && fail "the test program was ended although no profile runs"
kill "$started_pid"
wait "$started_pid" 2>/dev/null
screenshot 6-free

# ---- figures -----------------------------------------------------------------------------------
say "figures"
latencies=()
for round in 1 2 3 4 5; do
  lp_send phone "scan Arbeit"
  lp_expect phone "ok scan" 20 || lp_fail "scan round $round"
  scanned=$(lp_word "$LP_LINE" scan_ms)
  wait_until 5 hosts_blocked || fail "round $round: not blocked"
  latencies+=($(($(date +%s%3N) - scanned)))
  lp_send phone "scan Arbeit"
  lp_expect phone "ok scan" 20 || lp_fail "scan round $round (end)"
  wait_until 5 hosts_free || fail "round $round: not freed"
done
median=$(printf '%s\n' "${latencies[@]}" | sort -n | sed -n 3p)
echo "figure: scan on the phone to website block on this computer: median ${median} ms (rounds: ${latencies[*]} ms; goal <= 1000 ms)"
idle_figures "$kivo_pid" 10

stop_session
lp_send phone quit
say "all steps passed"
