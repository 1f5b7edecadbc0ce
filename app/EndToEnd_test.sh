#!/usr/bin/env bash
# The real velk under a real X server (Xvfb), driven with xdotool as a user
# would: password (twice, for the new journal), a line with non-ASCII
# letters, F3, F4, Esc, on a journal named like a Qt option; then today's
# record is read back through the core library byte for byte. Two different
# passwords for a new journal, and a wrong password for an existing one,
# show the "Error" window and end with 1; cancelling the password creates no
# file. With KIND "hardened", velk-tool rekey --harden turns the journal
# into a hardened one (the same password) after its first day, and the rest
# runs on that. Screenshots go to OUTPUT_DIR.
#
#   EndToEnd_test.sh VELK RECORD_DUMP OUTPUT_DIR [legacy | hardened VELK_TOOL]
set -uo pipefail
velk="$1" dump="$2" out="$3" kind="${4:-legacy}" velk_tool="${5:-}"
for tool in Xvfb xdotool setxkbmap; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
rm -rf "$out"; mkdir -p "$out"
work="$(mktemp -d)"
xvfb_pid=""
cleanup() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

exec 3> "$work/display"
# -noreset: by default the server resets when its last client leaves, and a
# velk started in that moment cannot connect.
Xvfb -displayfd 3 -noreset -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -1 "$work/display")"
unset QT_QPA_PLATFORM
# Every letter typed below is on this layout's keys. A letter that is not
# makes xdotool rebind a spare key for a moment, and a program that reads
# the key map late then gets no letter at all.
setxkbmap de || { echo "FAIL: no German key map"; exit 1; }

# Screenshots need ImageMagick's import; without it the test runs blind.
shot() { command -v import >/dev/null && import -window root "$out/$1.png" 2>/dev/null; true; }
fail() { echo "FAIL: $*"; cat "$work"/velk.*.log 2>/dev/null; shot failure; exit 1; }

# Waits for a window with this exact title and gives it the keyboard.
focus_window() {
  local id=""
  for _ in $(seq 200); do
    id="$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1)"
    [ -n "$id" ] && break
    sleep 0.05
  done
  [ -n "$id" ] || fail "no window \"$1\""
  xdotool windowfocus --sync "$id" 2>/dev/null || xdotool windowfocus "$id"
}

# Starts velk in the background; its exit code lands in $work/exit.N.
start_velk() {
  ( cd "$work" && "$velk" "$1"; echo $? > "$work/exit.$2" ) >"$work/velk.$2.log" 2>&1 &
}
wait_exit() {
  for _ in $(seq 200); do [ -s "$work/exit.$1" ] && { cat "$work/exit.$1"; return; }; sleep 0.05; done
  echo "none"
}

# Named like a Qt option, given as ./-platform: velk must take it as the
# journal, not Qt.
journal="$work/-platform"
line='Grüße aus Köln, schön: 5 € für Äpfel? µ'

# A new journal: the password is asked twice, and two that differ end the
# run with the "Error" window and exit code 1, creating nothing.
start_velk "$work/mistyped.db" 0
focus_window "Enter Password"
xdotool type --delay 20 "geheim"
xdotool key Return
focus_window "Confirm Password"
shot confirm-password
xdotool type --delay 20 "geheinm"
xdotool key Return
focus_window "Error"
xdotool key Return
[ "$(wait_exit 0)" = 1 ] || fail "two different passwords did not end with 1"
[ ! -e "$work/mistyped.db" ] || fail "two different passwords created the journal"

# A day written, paged away from and back to, and quit.
start_velk "./-platform" 1
focus_window "Enter Password"
xdotool type --delay 20 "geheim"
xdotool key Return
focus_window "Confirm Password"
xdotool type --delay 20 "geheim"
xdotool key Return
focus_window "Velk"
sleep 0.3
xdotool type --delay 20 "$line"
xdotool key F3 F4
sleep 0.3
shot today
xdotool key Escape
[ "$(wait_exit 1)" = 0 ] || fail "velk did not end with 0 after Esc"
expected="$(printf '%s' "$line" | od -An -tx1 -v | tr -d ' \n')00"
actual="$("$dump" "$journal" geheim)"
[ "$actual" = "$expected" ] || fail "today's record is $actual, expected $expected"

if [ "$kind" = hardened ]; then
  "$velk_tool" rekey --harden --password-fd 3 --new-password-fd 3 "$journal" 3< <(printf 'geheim\ngeheim\n') \
    >"$work/rekey.log" 2>&1 || { cat "$work/rekey.log"; fail "velk-tool rekey --harden failed"; }
  [ "$(head -c 8 "$journal")" = VELK-KEY ] || fail "the journal is not hardened"
  [ "$("$dump" "$journal" geheim)" = "$expected" ] || fail "hardening changed today's record"
fi

# The journal opened again: the password asked once, today's text there,
# paged away from and back to, and quit.
start_velk "./-platform" 4
focus_window "Enter Password"
xdotool type --delay 20 "geheim"
xdotool key Return
focus_window "Velk"
sleep 0.3
xdotool key F3 F4
sleep 0.3
shot reopened
xdotool key Escape
[ "$(wait_exit 4)" = 0 ] || fail "velk did not open the $kind journal again and end with 0"
[ "$("$dump" "$journal" geheim)" = "$expected" ] || fail "reopening changed today's record"

# A wrong password: the error window, then exit code 1.
start_velk "./-platform" 2
focus_window "Enter Password"
xdotool type --delay 20 "falsch"
xdotool key Return
focus_window "Error"
shot wrong-password
xdotool key Return
[ "$(wait_exit 2)" = 1 ] || fail "a wrong password did not end with 1"
[ "$("$dump" "$journal" geheim)" = "$expected" ] || fail "the journal changed"

# Cancelled: exit code 1 and no file.
start_velk "$work/never.db" 3
focus_window "Enter Password"
xdotool key Escape
[ "$(wait_exit 3)" = 1 ] || fail "cancelling did not end with 1"
[ ! -e "$work/never.db" ] || fail "cancelling created the journal"

echo "PASS"
