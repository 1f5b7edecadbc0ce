#!/usr/bin/env bash
# Builds the .deb from a finished build tree into a private folder, unpacks it
# with dpkg-deb and checks what a user would install: the control fields, the
# dependencies found in the binaries, the programs, the desktop entry, the icons,
# the software centres' entry, the man pages, the copyright file and changelog,
# that the unpacked velk-tool runs on its own, and what lintian says of it.
#
# Exit 0 when everything holds, 1 on any failure (lintian errors among them),
# 77 (skipped) when a check cannot be made here: no dpkg-deb, or no velk-tool
# in this build yet.
set -euo pipefail

usage() {
  echo "usage: $0 --build-dir DIR --version X.Y.Z [--icon-sizes N,N...] [--expect-app]" \
       "[--expect-tool] [--expect-tool-man-page]" >&2
  exit 2
}

build_dir="" version="" expect_app=0 expect_tool=0 expect_tool_man_page=0 icon_sizes=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build_dir="${2:?}"; shift 2 ;;
    --icon-sizes) icon_sizes="${2:?}"; shift 2 ;;
    --version) version="${2:?}"; shift 2 ;;
    --expect-app) expect_app=1; shift ;;
    --expect-tool) expect_tool=1; shift ;;
    --expect-tool-man-page) expect_tool_man_page=1; shift ;;
    *) usage ;;
  esac
done
[ -n "$build_dir" ] && [ -n "$version" ] || usage

skip() { echo "SKIPPED: $*"; exit 77; }
for needed in cpack dpkg-deb dpkg file gzip readelf; do
  command -v "$needed" >/dev/null || skip "$needed is not installed"
done
[ "$expect_app" = 1 ] || [ "$expect_tool" = 1 ] || skip "this build makes no program to package"

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

scratch="$(mktemp -d "${TMPDIR:-/tmp}/velk-package.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT

# A private output folder: nothing is written into the build tree, so this can
# run beside every other test.
if ! cpack --config "$build_dir/CPackConfig.cmake" -G DEB -B "$scratch/out" \
       >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log" >&2
  echo "FAIL: cpack could not build the package" >&2
  exit 1
fi

arch="$(dpkg --print-architecture)"
deb="$scratch/out/velk_${version}_${arch}.deb"
if [ ! -f "$deb" ]; then
  echo "FAIL: expected $(basename "$deb"), cpack made:" >&2
  ls "$scratch/out" >&2
  exit 1
fi
pass "package file $(basename "$deb")"

# --- control fields ---
field() { dpkg-deb -f "$deb" "$1"; }
expect_field() {
  local name="$1" want="$2" got
  got="$(field "$name")"
  if [ "$got" = "$want" ]; then pass "$name: $got"; else fail "$name is '$got', expected '$want'"; fi
}
expect_field Package velk
expect_field Version "$version"
expect_field Architecture "$arch"
for name in Maintainer Section Description; do
  [ -n "$(field "$name")" ] && pass "$name is set" || fail "$name is empty"
done

# Depends, one package name per line; the versioned libc6 entry can only come
# from dpkg-shlibdeps reading the binaries.
depends="$(field Depends)"
echo "Depends: $depends"
depend_names="$(printf '%s\n' "$depends" | tr ',|' '\n\n' | sed -E 's/^ +//; s/[ (].*//' | sort -u)"
expect_depends() {
  local pattern
  for pattern in "$@"; do
    if grep -Eqx "$pattern" <<<"$depend_names"; then pass "depends on $pattern"
    else fail "Depends has no $pattern"; fi
  done
}
grep -Eq '(^|, )libc6 \(>= [0-9]' <<<"$depends" && pass "libc6 version from shlibdeps" \
  || fail "Depends has no versioned libc6: dpkg-shlibdeps did not run"
expect_depends 'libstdc\+\+6' libssl3 libargon2-1
if [ "$expect_tool" = 1 ]; then
  expect_depends 'libicu[0-9]+' 'libre2-[0-9]+'
fi
if [ "$expect_app" = 1 ]; then
  expect_depends libqt6core6 libqt6gui6 libqt6widgets6 fonts-dejavu-core qt6-qpa-plugins
  # The text component is built in, from third_party/qscintilla.
  if grep -Eqx 'libqscintilla2-qt6-[0-9]+' <<<"$depend_names"; then
    fail "Depends names Debian's QScintilla, which velk does not use"
  else
    pass "no QScintilla library needed"
  fi
  recommends="$(field Recommends | tr ',' '\n' | sed -E 's/^ +//; s/[ (].*//')"
  for wanted in fonts-noto-color-emoji qt6-wayland; do
    grep -qx "$wanted" <<<"$recommends" && pass "recommends $wanted" || fail "Recommends has no $wanted"
  done
fi

# --- contents ---
dpkg-deb -c "$deb" >"$scratch/contents"
outside="$(awk '{print $NF}' "$scratch/contents" | grep -Ev '^\./(usr/.*)?$' || true)"
[ -z "$outside" ] && pass "every file is under /usr" || fail "files outside /usr: $outside"
not_root="$(awk '$2 != "root/root"' "$scratch/contents")"
[ -z "$not_root" ] && pass "every file belongs to root" || fail "files not owned by root: $not_root"

root="$scratch/root"
dpkg-deb -x "$deb" "$root"

expect_file() {
  local path="$1" mode="$2"
  if [ ! -f "$root/$path" ]; then fail "missing /$path"; return 1; fi
  if [ "$(stat -c %a "$root/$path")" != "$mode" ]; then
    fail "/$path has mode $(stat -c %a "$root/$path"), expected $mode"; return 1
  fi
  pass "/$path ($mode)"
}

expect_program() {
  local path="$1"
  expect_file "$path" 755 || return 0
  file -b "$root/$path" | grep -q '^ELF .*, stripped' || fail "/$path is not a stripped ELF program"
  if readelf -d "$root/$path" | grep -Eq 'R(UN)?PATH'; then
    fail "/$path keeps a library search path: $(readelf -d "$root/$path" | grep -E 'R(UN)?PATH')"
  fi
  local unresolved
  unresolved="$(env -i ldd "$root/$path" | grep 'not found' || true)"
  [ -z "$unresolved" ] && pass "/$path finds all its libraries" \
    || fail "/$path needs libraries that are not installed: $unresolved"
}

expect_man_page() {
  local page="$1" name
  name="$(basename "$page" .1.gz)"
  expect_file "$page" 644 || return 0
  gzip -t "$root/$page" || { fail "/$page is not a valid gzip file"; return 0; }
  gzip -dc "$root/$page" | grep -Eq "^$name \\\\- " \
    && pass "/$page has a NAME line for $name" || fail "/$page has no NAME line for $name"
  if command -v groff >/dev/null; then
    local warnings
    warnings="$(gzip -dc "$root/$page" | LC_ALL=C.UTF-8 groff -man -ww -z -Tutf8 2>&1 || true)"
    [ -z "$warnings" ] && pass "/$page formats without warnings" \
      || fail "/$page: groff warns: $warnings"
  fi
}

if [ "$expect_app" = 1 ]; then
  expect_program usr/bin/velk
  expect_man_page usr/share/man/man1/velk.1.gz

  desktop=usr/share/applications/velk.desktop
  if expect_file "$desktop" 644; then
    if command -v desktop-file-validate >/dev/null; then
      report="$(desktop-file-validate "$root/$desktop" 2>&1 || echo "exit status $?")"
      [ -z "$report" ] && pass "desktop entry is valid" || fail "desktop-file-validate: $report"
    else
      echo "note: desktop-file-validate is not installed; entry not validated"
    fi
    exec_program="$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$root/$desktop")"
    [ -x "$root/usr/bin/$exec_program" ] && pass "desktop entry starts /usr/bin/$exec_program" \
      || fail "desktop entry starts '$exec_program', which the package does not hold"
    icon_name="$(sed -n 's/^Icon=//p' "$root/$desktop")"
    [ "$icon_name" = velk ] && pass "desktop entry names the icon velk" \
      || fail "desktop entry names the icon '$icon_name'"
  fi

  # The software centres' entry: valid together with the desktop entry it
  # launches, and its newest release is this package's version.
  metainfo=usr/share/metainfo/org.example.velk.metainfo.xml
  if expect_file "$metainfo" 644; then
    if report="$(appstreamcli validate-tree --no-net --no-color "$root" 2>&1)"; then
      pass "AppStream metainfo is valid with its desktop entry"
    else
      fail "appstreamcli validate-tree: $report"
    fi
    newest="$(grep -o '<release [^>]*version="[^"]*"' "$root/$metainfo" | head -1 \
              | sed 's/.*version="\([^"]*\)"/\1/')"
    [ "$newest" = "$version" ] && pass "metainfo's newest release is $version" \
      || fail "metainfo's newest release is '$newest', expected $version"
    launchable="$(sed -n 's:.*<launchable type="desktop-id">\(.*\)</launchable>.*:\1:p' "$root/$metainfo")"
    [ "usr/share/applications/$launchable" = "$desktop" ] \
      && pass "metainfo launches $launchable" || fail "metainfo launches '$launchable'"
  fi

  svg=usr/share/icons/hicolor/scalable/apps/velk.svg
  if expect_file "$svg" 644; then
    file -b "$root/$svg" | grep -q 'SVG' && pass "scalable icon is an SVG picture" \
      || fail "scalable icon is $(file -b "$root/$svg")"
  fi
  for size in ${icon_sizes//,/ }; do
    png=usr/share/icons/hicolor/${size}x${size}/apps/velk.png
    if expect_file "$png" 644; then
      file -b "$root/$png" | grep -q "^PNG image data, $size x $size, 8-bit/color RGBA" \
        && pass "${size}x${size} icon is a $size x $size PNG with transparency" \
        || fail "${size}x${size} icon is $(file -b "$root/$png")"
    fi
  done
  [ -n "$icon_sizes" ] || fail "no icon sizes to check (--icon-sizes)"

  # The package text names every command that velk-tool's help lists.
  if [ -x "$root/usr/bin/velk-tool" ]; then
    description="$(field Description)"
    changelog_text="$(gzip -dc "$root/usr/share/doc/velk/changelog.gz" | tr '\n' ' ')"
    for command in $(env -i "$root/usr/bin/velk-tool" --help | sed -n 's/^  velk-tool \([a-z-]*\) .*/\1/p'); do
      grep -qw "$command" <<<"$description" && pass "the description names $command" \
        || fail "the description does not name velk-tool $command"
      grep -qw "$command" <<<"$changelog_text" && pass "the changelog names $command" \
        || fail "the changelog does not name velk-tool $command"
    done
  fi
fi

# --- documentation: the copyright file (machine-readable, uncompressed) and the
# changelog, whose newest entry is this version ---
docs=usr/share/doc/velk
if expect_file "$docs/copyright" 644; then
  head -1 "$root/$docs/copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
    && pass "copyright file is in the machine-readable format" \
    || fail "copyright file does not start with the machine-readable Format line"
  grep -q '^License: GPL-3+$' "$root/$docs/copyright" && pass "copyright file names GPL-3+" \
    || fail "copyright file does not name the GPL-3+ licence"
fi
if expect_file "$docs/changelog.gz" 644; then
  if gzip -t "$root/$docs/changelog.gz"; then
    newest="$(gzip -dc "$root/$docs/changelog.gz" | head -1 | sed -n 's/^velk (\([^)]*\)).*/\1/p')"
    [ "$newest" = "$version" ] && pass "changelog's newest entry is $version" \
      || fail "changelog's newest entry is '$newest', expected $version"
  else
    fail "/$docs/changelog.gz is not a valid gzip file"
  fi
fi

tool_ran=0
if [ "$expect_tool" = 1 ]; then
  expect_program usr/bin/velk-tool
  [ "$expect_tool_man_page" = 1 ] && expect_man_page usr/share/man/man1/velk-tool.1.gz
  if [ -x "$root/usr/bin/velk-tool" ]; then
    # No environment at all: the unpacked program must not lean on the build.
    if output="$(env -i "$root/usr/bin/velk-tool" --version 2>&1)"; then
      grep -qF "$version" <<<"$output" && pass "velk-tool --version: $output" \
        || fail "velk-tool --version does not name version $version: $output"
      tool_ran=1
    else
      fail "unpacked velk-tool --version failed: $output"
    fi
  fi
else
  [ -e "$root/usr/bin/velk-tool" ] && fail "the package holds a velk-tool this build did not make"
fi

if [ "$expect_tool_man_page" = 0 ]; then
  echo "note: no velk-tool man page in this build"
fi

# apt resolves the dependencies against what is installed and known here; the
# simulation changes nothing on the machine.
if command -v apt-get >/dev/null; then
  if apt_log="$(apt-get install --simulate --no-install-recommends "$deb" 2>&1)"; then
    pass "apt-get can install the package (simulated)"
  else
    fail "apt-get cannot install the package: $apt_log"
  fi
fi

# lintian, as Debian's archive would run it: errors fail, the rest is shown.
if command -v lintian >/dev/null; then
  lintian_status=0
  mkdir "$scratch/lintian-tmp"
  lintian_log="$(TMPDIR="$scratch/lintian-tmp" lintian --fail-on error --display-info "$deb" 2>&1)" \
    || lintian_status=$?
  [ -n "$lintian_log" ] && printf '%s\n' "$lintian_log"
  [ "$lintian_status" -eq 0 ] && pass "lintian reports no error" \
    || fail "lintian reports errors (exit status $lintian_status)"
else
  fail "lintian is not installed (scripts/install-deps.sh installs it)"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
[ "$expect_tool" = 1 ] && [ "$tool_ran" = 1 ] || skip "every check passed, but there is no velk-tool to run yet"
echo "package checks passed"
