# shellcheck shell=bash disable=SC2034  # LP_LINE is read by the sourcing script
# Shell side of the test programs' line protocol (command_lines.h): start a program with its input
# and output on named pipes, send command lines, and wait for an expected line with a deadline.
# Every line read is copied to standard output with the program's name in front, for the log.
#
#   lp_start NAME WORKDIR PROGRAM [ARG...]   starts PROGRAM; its stderr goes to WORKDIR/NAME.err
#   lp_send NAME LINE
#   lp_expect NAME PREFIX SECONDS [WORD]     waits for a line starting with PREFIX (and holding the
#                                            word WORD); sets LP_LINE; 1 on timeout or end
#   lp_word LINE KEY                         the value of the word KEY=value in LINE
#   lp_stop_all                              ends the programs still running
#   lp_fail TEXT                             prints TEXT and the programs' stderr tails, exits 1

declare -A LP_IN LP_OUT LP_PID LP_ERR
LP_LINE=

lp_start() {
  local lp_name=$1 lp_dir=$2
  shift 2
  mkfifo "$lp_dir/$lp_name.in" "$lp_dir/$lp_name.out"
  "$@" <"$lp_dir/$lp_name.in" >"$lp_dir/$lp_name.out" 2>"$lp_dir/$lp_name.err" &
  LP_PID[$lp_name]=$!
  LP_ERR[$lp_name]="$lp_dir/$lp_name.err"
  local lp_in lp_out
  exec {lp_in}>"$lp_dir/$lp_name.in"
  exec {lp_out}<"$lp_dir/$lp_name.out"
  LP_IN[$lp_name]=$lp_in
  LP_OUT[$lp_name]=$lp_out
}

lp_send() {
  echo "$1> $2"
  printf '%s\n' "$2" >&"${LP_IN[$1]}"
}

lp_expect() {
  # Local names start with lp_: the sourcing script may hold read-only names of its own.
  local lp_name=$1 lp_prefix=$2 lp_seconds=$3 lp_want=${4:-}
  local lp_deadline=$((SECONDS + lp_seconds)) lp_line lp_left
  while :; do
    lp_left=$((lp_deadline - SECONDS))
    [ "$lp_left" -gt 0 ] || { echo "$lp_name: no \"$lp_prefix${lp_want:+ … $lp_want}\" within ${lp_seconds} s"; return 1; }
    if ! IFS= read -r -t "$lp_left" lp_line <&"${LP_OUT[$lp_name]}"; then
      echo "$lp_name: ended or silent while waiting for \"$lp_prefix\""
      return 1
    fi
    echo "$lp_name< $lp_line"
    if [[ "$lp_line" == "$lp_prefix"* ]] && { [ -z "$lp_want" ] || [[ " $lp_line " == *" $lp_want "* ]]; }; then
      LP_LINE=$lp_line
      return 0
    fi
  done
}

lp_word() {
  local lp_item
  for lp_item in $1; do
    if [[ "$lp_item" == "$2="* ]]; then
      printf '%s' "${lp_item#*=}"
      return 0
    fi
  done
  return 1
}

lp_stop_all() {
  local lp_name
  for lp_name in "${!LP_PID[@]}"; do
    kill "${LP_PID[$lp_name]}" 2>/dev/null && wait "${LP_PID[$lp_name]}" 2>/dev/null
  done
  LP_PID=()
}

lp_fail() {
  local lp_name
  echo "FAILED: $1"
  for lp_name in "${!LP_ERR[@]}"; do
    echo "--- $lp_name stderr (last lines)"
    tail -n 20 "${LP_ERR[$lp_name]}" 2>/dev/null
  done
  exit 1
}
