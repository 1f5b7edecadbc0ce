#!/usr/bin/env bash
# velk's command line as a user meets it, on the real program: --help, -h
# and --version answer and end with 0, any other option is refused with a
# usage line and 64, and none of them opens or creates a journal; without a
# window system velk says so in one line and ends with 1, creating nothing.
#
#   CommandLine_test.sh VELK VERSION
set -uo pipefail
velk="$1" version="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Runs velk with no window system at hand; sets code, out and err.
run() {
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XDG_SESSION_TYPE "$@" \
    >"$work/out" 2>"$work/err" </dev/null
  code=$?
  out="$(cat "$work/out")" err="$(cat "$work/err")"
}

for help in --help -h; do
  run "$velk" "$help" ignored
  [ "$code" = 0 ] || fail "$help ended with $code"
  grep -q '^Usage: velk \[JOURNAL\]$' <<<"$out" || fail "$help gives no usage: $out"
  grep -q 'F3' <<<"$out" && grep -q 'Esc' <<<"$out" || fail "$help names no keys"
  grep -q 'man velk' <<<"$out" || fail "$help does not point to the man page"
  [ -z "$err" ] || fail "$help wrote to stderr: $err"
done

run "$velk" --version
[ "$code" = 0 ] && [ "$out" = "velk $version" ] || fail "--version: $code, '$out'"

# Refused: the option named, the usage line, 64.
for option in -x --bogus - -platform --help=yes; do
  run "$velk" "$option"
  [ "$code" = 64 ] || fail "$option ended with $code"
  [ "$(sed -n 1p <<<"$err")" = "velk: unknown option $option" ] || fail "$option: $err"
  [ "$(sed -n 2p <<<"$err")" = "Usage: velk [JOURNAL]   (see: velk --help)" ] || fail "$option: $err"
  [ -z "$out" ] || fail "$option wrote to stdout: $out"
done

# No display, and a display that is not there: one line, exit 1, no file.
for display in none :4242; do
  if [ "$display" = none ]; then run "$velk" journal.db
  else run env DISPLAY="$display" "$velk" journal.db; fi
  [ "$code" = 1 ] || fail "display $display: ended with $code"
  [ "$err" = "velk: velk needs a graphical session (X11 or Wayland), and none could be opened." ] \
    || fail "display $display: said '$err'"
done
# "--" ends the options: the next argument is the journal, also "-x".
run "$velk" -- -x
[ "$code" = 1 ] || fail "-- -x ended with $code"

leftover="$(ls -A "$work" | grep -v -x -e out -e err)"
[ -z "$leftover" ] || fail "files made: $leftover"

[ "$failures" = 0 ] || exit 1
echo "PASS"
