#!/usr/bin/env bash
# Fuzzes for a long time: scripts/fuzz-long.sh [SECONDS] [WORKERS] [TARGET]
# (default one hour, half the cores, velk_fuzz_journal). Findings land in
# build-fuzz/fuzz/TARGET-artifacts, the grown corpus in build-fuzz/fuzz/TARGET-corpus.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-3600}"
workers="${2:-$(( ($(nproc) + 1) / 2 ))}"
target="${3:-velk_fuzz_journal}"
bash "$root/scripts/install-deps.sh"
cd "$root"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

dir="$root/build-fuzz/fuzz"
cd "$dir"
exec "./$target" -max_total_time="$seconds" -jobs="$workers" -workers="$workers" \
  -malloc_limit_mb=32 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$dir/$target-artifacts/" "$dir/$target-corpus" "$dir/seeds"
