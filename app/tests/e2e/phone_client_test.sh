#!/usr/bin/env bash
# kivo_phone against kivo_lan_desktop_probe over a private avahi (run under scripts/with-avahi.sh):
# the phone finds the desktop by mDNS from the QR text and pairs, creates a profile for it, the
# desktop picks its own app and website for it, and scans on the phone start and end the block on
# the desktop; a second profile without a selection there locks the whole screen.
#
#   phone_client_test.sh KIVO_PHONE KIVO_LAN_DESKTOP_PROBE
#
# Exit 77 (skipped) when avahi cannot run here, except with CI=true, where that fails.
set -uo pipefail
source "$(dirname "$0")/line_protocol.sh"

phone_bin=$1
probe_bin=$2
if [ "${KIVO_AVAHI:-}" != ready ]; then
  echo "avahi is not available: ${KIVO_AVAHI_REASON:-unknown reason}"
  [ "${CI:-}" = true ] && exit 1
  exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kivo-e2e-phone.XXXXXX")
trap 'lp_stop_all; rm -rf "$work"' EXIT

lp_start probe "$work" "$probe_bin"
lp_start phone "$work" "$phone_bin"

lp_expect probe "ready" 10 || lp_fail "the desktop probe did not start"
desktop=$(lp_word "$LP_LINE" device)
lp_expect probe "event listening" 15 || lp_fail "the desktop probe did not publish its listener"
lp_send probe "offer"
lp_expect probe "ok offer" 5 || lp_fail "no pairing offer"
qr=$(lp_word "$LP_LINE" qr)
lp_expect phone "ready" 10 || lp_fail "the phone did not start"

lp_send phone "pair $qr 20"
lp_expect phone "ok pair" 30 || lp_fail "pairing failed"
[ "$(lp_word "$LP_LINE" outcome)" = "paired:$desktop" ] || lp_fail "paired with the wrong device: $LP_LINE"

lp_send phone "profile Arbeit"
lp_expect phone "ok profile" 20 || lp_fail "the profile was not created"
work_id=$(lp_word "$LP_LINE" id)
[[ "$(lp_word "$LP_LINE" sync)" == "synced:$desktop:"* ]] || lp_fail "the profile did not reach the desktop: $LP_LINE"

# The desktop's own selection for the profile, as its profiles tab would store it.
lp_send probe "select $work_id app=kivo-e2e-sleeper domain=example.org"
lp_expect probe "ok select" 5 || lp_fail "the desktop could not choose its selection"

lp_send phone "scan Arbeit"
lp_expect phone "ok scan" 20 || lp_fail "the scan was not synced"
[ "$(lp_word "$LP_LINE" outcome)" = "activated:$work_id" ] || lp_fail "the scan did not start the profile: $LP_LINE"
scanned=$(lp_word "$LP_LINE" scan_ms)
lp_expect probe "event block" 5 "active=1" || lp_fail "the desktop did not start blocking"
[ "$(lp_word "$LP_LINE" full)" = 0 ] && [ "$(lp_word "$LP_LINE" apps)" = kivo-e2e-sleeper ] &&
  [ "$(lp_word "$LP_LINE" domains)" = example.org ] || lp_fail "wrong block: $LP_LINE"
echo "figure: phone scan to desktop block: $(($(lp_word "$LP_LINE" t) - scanned)) ms"

lp_send phone "profile Ganz"
lp_expect phone "ok profile" 20 || lp_fail "the second profile was not created"
whole_id=$(lp_word "$LP_LINE" id)
lp_send phone "scan Ganz"
lp_expect phone "ok scan" 20 || lp_fail "the second scan was not synced"
lp_expect probe "event block" 5 "full=1" || lp_fail "a profile without a selection here did not lock the screen"
[ "$(lp_word "$LP_LINE" profiles)" = "$work_id,$whole_id" ] || [ "$(lp_word "$LP_LINE" profiles)" = "$whole_id,$work_id" ] ||
  lp_fail "both profiles should run: $LP_LINE"

lp_send phone "scan Arbeit"
lp_expect phone "ok scan" 20 || lp_fail "the ending scan was not synced"
[ "$(lp_word "$LP_LINE" outcome)" = "deactivated:$work_id" ] || lp_fail "the scan did not end the profile: $LP_LINE"
lp_send phone "scan Ganz"
lp_expect phone "ok scan" 20 || lp_fail "the second ending scan was not synced"
lp_expect probe "event block" 5 "active=0" || lp_fail "the block did not end on the desktop"

lp_send phone "quit"
lp_send probe "quit"
echo "phone client: pairing, profiles and scans reached the desktop"
