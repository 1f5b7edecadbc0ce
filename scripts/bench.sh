#!/usr/bin/env bash
# Builds in Release and runs every benchmark: scripts/bench.sh [FILTER]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
filter="${1:-.}"
bash "$root/scripts/install-deps.sh"
cd "$root"
cmake --preset release >/dev/null
cmake --build --preset release --target velk_benchmarks
export QT_QPA_PLATFORM=offscreen
find build-release -name '*_bench' -type f -perm -u+x | sort | while read -r bench; do
  echo "== $bench" >&2
  "$bench" --benchmark_filter="$filter"
done
