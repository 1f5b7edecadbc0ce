#!/usr/bin/env bash
# Builds velk and starts it on the journal given (default: velk.db here).
set -euo pipefail
here="$(pwd)"
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELK_BUILD_TESTS=OFF >/dev/null
cmake --build "$root/build" --target velk
cd "$here"
exec "$root/build/app/velk" "$@"
