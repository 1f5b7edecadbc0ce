#!/usr/bin/env bash
# Builds every tree of CMakePresets.json, warnings as errors, and runs its
# tests: the core under AddressSanitizer and UndefinedBehaviorSanitizer, the
# Qt program's tests under UndefinedBehaviorSanitizer, a short run of every
# fuzz target, the full suite, and the release build of programs and benchmarks.
# One tree alone: cmake --workflow --preset NAME (asan, ubsan, fuzz, full, release).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
cd "$root"

export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"
for tree in asan ubsan fuzz full release; do
  echo "== $tree" >&2
  cmake --workflow --preset "$tree"
done
