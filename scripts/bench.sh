#!/usr/bin/env bash
# Builds in Release and runs every benchmark: scripts/bench.sh [FILTER]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
filter="${1:-.}"
bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build-release" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build-release" -j "$(nproc)" --target \
  velk_crypto_bench velk_journal_bench velk_tool_bench velk_program_bench
export QT_QPA_PLATFORM=offscreen
for bench in crypto/velk_crypto_bench journal/velk_journal_bench tool/velk_tool_bench \
             app/velk_program_bench; do
  echo "== $bench" >&2
  "$root/build-release/$bench" --benchmark_filter="$filter"
done
