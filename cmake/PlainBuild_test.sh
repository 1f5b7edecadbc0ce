#!/usr/bin/env bash
# A packager's build needs neither GoogleTest nor Google Benchmark: configures
# fresh trees with both packages made unfindable and checks which succeed.
#   - top level with the tests turned off: configures;
#   - top level as it comes: the tests are on, so it asks for GoogleTest;
#   - velk inside another project, as it comes: tests and benchmarks are off.
# Usage: PlainBuild_test.sh SOURCE_DIR SCRATCH_DIR
set -euo pipefail
source_dir="${1:?}"
scratch="${2:?}"
rm -rf "$scratch"
mkdir -p "$scratch"

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
no_test_packages=(-G Ninja -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON)

configure() {
  local name="$1"; shift
  cmake "${no_test_packages[@]}" -B "$scratch/$name" "$@" >"$scratch/$name.log" 2>&1
}

if configure plain -S "$source_dir" -DVELK_BUILD_TESTS=OFF; then
  echo "ok: tests off, no GoogleTest or Google Benchmark needed"
else
  fail "with VELK_BUILD_TESTS=OFF the build still needs a test package:"
  grep -A4 'CMake Error' "$scratch/plain.log" >&2 || tail -20 "$scratch/plain.log" >&2
fi

if configure top-level -S "$source_dir"; then
  fail "at top level the tests are not on by default"
elif grep -q 'GTest' "$scratch/top-level.log"; then
  echo "ok: at top level the tests are on and ask for GoogleTest"
else
  fail "top-level configure failed for another reason:"; tail -20 "$scratch/top-level.log" >&2
fi

mkdir -p "$scratch/outer"
cat >"$scratch/outer/CMakeLists.txt" <<OUTER
cmake_minimum_required(VERSION 3.25)
project(outer LANGUAGES CXX)
add_subdirectory("$source_dir" velk)
OUTER
if configure outer-build -S "$scratch/outer"; then
  echo "ok: inside another project, tests and benchmarks are off"
else
  fail "inside another project velk asks for a test package:"
  grep -A4 'CMake Error' "$scratch/outer-build.log" >&2 || tail -20 "$scratch/outer-build.log" >&2
fi

[ "$failures" -eq 0 ] || exit 1
rm -rf "$scratch"
