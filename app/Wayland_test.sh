#!/usr/bin/env bash
# The real velk on Wayland itself (Qt's wayland plugin, no XWayland) under a
# headless sway, typed at with wtype as a user would: the password twice for
# a new journal, a line with letters beyond ASCII and an emoji, Esc; then
# today's record is read back through the core library byte for byte, and
# the window was velk's (app id "velk"), full screen.
#
# sway refuses to run as root: as root, the compositor and velk run as the
# user "nobody" in a scratch folder of its own. Skipped (77) only where sway
# cannot start at all.
#
#   Wayland_test.sh VELK RECORD_DUMP OUTPUT_DIR
set -uo pipefail
velk="$1" dump="$2" out="$3"
skip() { echo "SKIP: $*"; exit 77; }
for tool in sway swaymsg wtype; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
[ -e /usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqwayland-generic.so ] \
  || ls /usr/lib/*/qt6/plugins/platforms/libqwayland-generic.so >/dev/null 2>&1 \
  || skip "Qt's Wayland plugin (qt6-wayland) is not installed"
rm -rf "$out"; mkdir -p "$out"

work="$(mktemp -d)"
chmod 755 "$work"
# A copy of its own, so that the user need not reach into the build tree.
cp "$velk" "$work/velk"
velk="$work/velk"
as_user=()
if [ "$(id -u)" = 0 ]; then
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups --reset-env --)
  chown nobody:nogroup "$work"
fi
runtime="$work/runtime"
mkdir -m 700 "$runtime"
[ "$(id -u)" = 0 ] && chown nobody:nogroup "$runtime"
sway_pid=""
cleanup() { [ -n "$sway_pid" ] && kill "$sway_pid" 2>/dev/null; wait 2>/dev/null; [ -n "${VELK_KEEP_SCRATCH:-}" ] || rm -rf "$work"; }
trap cleanup EXIT

# Runs a command as the test's user, on the compositor's socket.
as() {
  "${as_user[@]}" env HOME="$work" XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY=wayland-velk LC_ALL=C.UTF-8 \
    PATH=/usr/bin:/bin "$@"
}

printf 'output HEADLESS-1 resolution 1280x800\ndefault_border none\n' > "$work/sway.config"
"${as_user[@]}" env HOME="$work" XDG_RUNTIME_DIR="$runtime" PATH=/usr/bin:/bin \
  WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
  sway -c "$work/sway.config" >"$work/sway.log" 2>&1 &
sway_pid=$!
# sway names its socket wayland-N; a link gives it a name of our own.
for _ in $(seq 100); do
  socket="$(ls "$runtime" 2>/dev/null | grep -E '^wayland-[0-9]+$' | head -1)"
  [ -n "$socket" ] && break
  kill -0 "$sway_pid" 2>/dev/null || break
  sleep 0.05
done
if [ -z "${socket:-}" ]; then
  cat "$work/sway.log"
  skip "sway could not start here"
fi
as ln -s "$runtime/$socket" "$runtime/wayland-velk"
swaysock="$(ls "$runtime"/sway-ipc.*.sock 2>/dev/null | head -1)"
tree() { as env SWAYSOCK="$swaysock" swaymsg -t get_tree -r 2>/dev/null; }

fail() {
  echo "FAIL: $*"
  echo "exit code: $(cat "$work/exit" 2>/dev/null || echo none)"
  cat "$work"/velk.log 2>/dev/null
  tree > "$out/tree.json"
  tree | /usr/bin/python3 -c '
import json, sys
def walk(n, depth=0):
    print("  " * depth, n.get("type"), repr(n.get("name")), n.get("app_id"), "focused" if n.get("focused") else "")
    for c in n.get("nodes", []) + n.get("floating_nodes", []):
        walk(c, depth + 1)
walk(json.load(sys.stdin))'
  exit 1
}

# Waits until a window of this title has the keyboard.
focused() {
  for _ in $(seq 200); do
    tree | grep -q "\"name\": \"$1\"" && tree | /usr/bin/python3 -c '
import json, sys
def walk(n):
    yield n
    for c in n.get("nodes", []) + n.get("floating_nodes", []):
        yield from walk(c)
want = sys.argv[1]
sys.exit(0 if any(n.get("focused") and n.get("name") == want for n in walk(json.load(sys.stdin))) else 1)
' "$1" && return 0
    sleep 0.05
  done
  fail "no focused window \"$1\""
}

line='Grüße aus Köln 😀 שלום, 5 € für Äpfel'
journal="$work/wayland.db"
( cd "$work" && as env QT_QPA_PLATFORM=wayland "$velk" "$journal"; echo $? > "$work/exit" ) \
  >"$work/velk.log" 2>&1 &

# A moment for the window to take its keyboard's key map, then typed in one
# virtual keyboard's run: each run of wtype brings a key map of its own, and
# a key sent before the window has taken it is lost.
focused "Enter Password"
sleep 0.5
as wtype -s 500 -d 20 geheim -k Return
focused "Confirm Password"
sleep 0.5
as wtype -s 500 -d 20 geheim -k Return
focused "Velk"
tree | /usr/bin/python3 -c '
import json, sys
def walk(n):
    yield n
    for c in n.get("nodes", []) + n.get("floating_nodes", []):
        yield from walk(c)
velk = [n for n in walk(json.load(sys.stdin)) if n.get("name") == "Velk"]
sys.exit(0 if velk and velk[0].get("app_id") == "velk" and velk[0].get("fullscreen_mode") == 1 else 1)
' || fail "the window is not velk's own full-screen Wayland window"
sleep 0.5
as wtype -s 500 -d 20 "$line" -s 500 -k Escape
for _ in $(seq 200); do [ -s "$work/exit" ] && break; sleep 0.05; done
[ "$(cat "$work/exit" 2>/dev/null)" = 0 ] || fail "velk did not end with 0 after Esc"
grep -q 'xcb' "$work/velk.log" && fail "velk used X11: $(cat "$work/velk.log")"
expected="$(printf '%s' "$line" | od -An -tx1 -v | tr -d ' \n')00"
actual="$("$dump" "$journal" geheim 2>&1)"
[ "$actual" = "$expected" ] || fail "today's record is $actual, expected $expected"
echo "PASS"
