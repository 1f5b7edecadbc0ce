#!/usr/bin/env bash
# What a screen reader finds of the real velk, through AT-SPI (the session's
# accessibility bus, as at-spi2-core starts it under dbus-run-session), under
# Xvfb with xdotool: the password box is a dialog holding a password text
# named "Password", focused, whose text is masks only, and nowhere in the
# tree is the password readable; the main window is a frame "Velk" with the
# date and the key help as labels and the text box named by its day, today
# editable, an earlier day read-only, each saying its text.
#
#   Accessibility_test.sh VELK VELK_TOOL ACCESSIBLE_TREE_PY
set -uo pipefail
velk="$1" tool="$2" tree_py="$3"
skip() { echo "SKIP: $*"; exit 77; }
for tool_name in Xvfb xdotool dbus-daemon; do
  command -v "$tool_name" >/dev/null || skip "$tool_name is not installed"
done
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || skip "python3-pyatspi is not installed"
[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || skip "no session bus (run under dbus-run-session)"

work="$(mktemp -d)"
xvfb_pid=""
cleanup() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
exec 3> "$work/display"
Xvfb -displayfd 3 -noreset -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -1 "$work/display")" QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY
# Qt speaks to the accessibility bus when a screen reader is said to run.
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
setxkbmap us 2>/dev/null || true

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
tree() { /usr/bin/python3 "$tree_py" "$1" 2>"$work/tree.err" || { cat "$work/tree.err"; echo '{}'; }; }

# Checks the tree of the window named $1 with the Python in $2 (arguments
# after it), asked again for a while until it passes: the program may not
# have taken every key yet. The last try's failures are printed.
check() {
  local window="$1" script="$2" json
  shift 2
  for _ in $(seq 20); do
    json="$(tree "$window")"
    /usr/bin/python3 -c "$script" "$@" <<<"$json" >/dev/null && return 0
    sleep 0.25
  done
  /usr/bin/python3 -c "$script" "$@" <<<"$json"
  failures=$((failures + 1))
}
common='
import json, sys
tree = json.load(sys.stdin)
def walk(node):
    yield node
    for child in node.get("children", []):
        yield from walk(child)
def fail(what):
    print("FAIL:", what); global bad; bad = True
bad = False
def no_secret(secret):
    for node in walk(tree):
        for key in ("name", "description", "text"):
            if node.get(key) and secret in node[key]:
                fail("the password is readable in the %s of a %s" % (key, node["role"]))
'

password='geheim1234'
start() { ( cd "$work" && "$velk" journal.db; echo $? > "$work/exit" ) >"$work/velk.log" 2>&1 & }
wait_window() {
  for _ in $(seq 200); do
    xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  fail "no window \"$1\""
}

# The first look starts the accessibility bus; velk then finds it.
/usr/bin/python3 -c 'import pyatspi; pyatspi.Registry.getDesktop(0)' 2>/dev/null

start
wait_window "Enter Password"
sleep 0.5
xdotool type --delay 20 "$password"
sleep 0.3
check "Enter Password" "$common"'
if tree.get("role") != "dialog": fail("the password box is a %r" % tree.get("role"))
lines = [n for n in walk(tree) if n["role"] == "password text"]
if len(lines) != 1: fail("%d password texts in the box" % len(lines))
else:
    line = lines[0]
    if line["name"] != "Password": fail("the password text is named %r" % line["name"])
    if "focused" not in line["states"] or "editable" not in line["states"]: fail("states %r" % line["states"])
    if not line["text"] or len(line["text"]) != len(sys.argv[1]) or set(line["text"]) & set(sys.argv[1]):
        fail("the password text says %r" % line["text"])
for node in walk(tree):
    if node["role"] == "label" and "showing" in node["states"] and not node["name"]:
        fail("a label on screen says nothing")
no_secret(sys.argv[1])
sys.exit(bad)' "$password"
xdotool key Return
sleep 0.5
xdotool type --delay 20 "$password"
sleep 0.3
check "Confirm Password" "$common"'
no_secret(sys.argv[1])
if not any(n["role"] == "password text" and n["name"] == "Password" for n in walk(tree)): fail("no password text")
sys.exit(bad)' "$password"
xdotool key Return
wait_window "Velk"
sleep 0.5
xdotool type --delay 20 "hello"
sleep 0.3
check Velk "$common"'
if tree.get("role") != "frame" or tree.get("name") != "Velk": fail("the window is %r %r" % (tree.get("role"), tree.get("name")))
kids = tree["children"]
roles = [k["role"] for k in kids]
if roles != ["label", "text", "label"]: fail("the window holds %r" % roles)
else:
    date, box, help = kids
    if help["name"] != "<ESC>: quit  <F3>: prev  <F4>: next": fail("key help %r" % help["name"])
    if box["name"] != date["name"] + ", today": fail("the text box is named %r, the date %r" % (box["name"], date["name"]))
    if "editable" not in box["states"] or "focused" not in box["states"]: fail("text box states %r" % box["states"])
    if box["text"] != "hello": fail("the text box says %r" % box["text"])
no_secret(sys.argv[1])
sys.exit(bad)' "$password"
xdotool key Escape
for _ in $(seq 200); do [ -s "$work/exit" ] && break; sleep 0.05; done
[ "$(cat "$work/exit" 2>/dev/null)" = 0 ] || fail "velk did not end with 0: $(cat "$work/velk.log")"

# An earlier day, read-only.
printf '[{"date": "2024-03-01", "text": "earlier text"}]' > "$work/earlier.json"
"$tool" import --password-fd 3 "$work/journal.db" "$work/earlier.json" 3<<<"$password" >/dev/null \
  || fail "velk-tool import failed"
rm -f "$work/exit"
start
wait_window "Enter Password"
sleep 0.5
xdotool type --delay 20 "$password"
xdotool key Return
wait_window "Velk"
sleep 0.5
xdotool key F3
sleep 0.5
check Velk "$common"'
kids = tree["children"]
if len(kids) < 2: fail("the window holds %d children" % len(kids)); sys.exit(1)
date, box = kids[0], kids[1]
if date["name"] != "Friday, March 01, 2024": fail("the date says %r" % date["name"])
if box["name"] != "Friday, March 01, 2024, read-only": fail("the text box is named %r" % box["name"])
if "read only" not in box["states"] or "editable" in box["states"]: fail("text box states %r" % box["states"])
if box["text"] != "earlier text": fail("the text box says %r" % box["text"])
sys.exit(bad)'
xdotool key Escape
for _ in $(seq 200); do [ -s "$work/exit" ] && break; sleep 0.05; done

[ "$failures" = 0 ] || exit 1
echo "PASS"
