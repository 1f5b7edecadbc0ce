#!/usr/bin/env bash
# Builds everything and runs every test: the full suite, the core again under
# AddressSanitizer and UndefinedBehaviorSanitizer, and a short fuzzing run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc)"
bash "$root/scripts/install-deps.sh"

export QT_QPA_PLATFORM=offscreen

echo "== core under ASan/UBSan" >&2
cmake -S "$root" -B "$root/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DVELK_BUILD_APP=OFF -DVELK_BUILD_BENCHMARKS=OFF -DVELK_SANITIZE=ON >/dev/null
cmake --build "$root/build-asan" -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 ctest --test-dir "$root/build-asan" --output-on-failure -j "$jobs"

echo "== fuzzing (short run)" >&2
CXX=clang++ cmake -S "$root" -B "$root/build-fuzz" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DVELK_BUILD_APP=OFF -DVELK_BUILD_TESTS=ON -DVELK_BUILD_BENCHMARKS=OFF -DVELK_FUZZ=ON >/dev/null
cmake --build "$root/build-fuzz" -j "$jobs" --target velk_fuzz_targets
ctest --test-dir "$root/build-fuzz" --output-on-failure -L fuzz

echo "== full suite" >&2
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j "$jobs"
ctest --test-dir "$root/build" --output-on-failure -j "$jobs" -LE fuzz
