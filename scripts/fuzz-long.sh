#!/usr/bin/env bash
# Fuzzes the journal for a long time: scripts/fuzz-long.sh [SECONDS] [WORKERS]
# (default one hour, half the cores). Findings land in
# build-fuzz/journal/fuzz-artifacts; the grown corpus in build-fuzz/journal/fuzz-corpus.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-3600}"
workers="${2:-$(( ($(nproc) + 1) / 2 ))}"
bash "$root/scripts/install-deps.sh"

CXX=clang++ cmake -S "$root" -B "$root/build-fuzz" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DVELK_BUILD_APP=OFF -DVELK_BUILD_TESTS=ON -DVELK_BUILD_BENCHMARKS=OFF -DVELK_FUZZ=ON >/dev/null
cmake --build "$root/build-fuzz" -j "$(nproc)" --target velk_fuzz_targets

dir="$root/build-fuzz/journal"
cd "$dir"
exec ./velk_fuzz_journal -max_total_time="$seconds" -jobs="$workers" -workers="$workers" \
  -malloc_limit_mb=32 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$dir/fuzz-artifacts/" "$dir/fuzz-corpus" "$dir/fuzz-seeds"
