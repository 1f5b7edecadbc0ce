#!/usr/bin/env bash
# What the crash-state simulator finds in each run (velk's saves, velk-tool's
# writing commands): per run the calls, the states, good and bad by kind, and
# a few examples of each. Builds what it needs in build-full first.
#   bash scripts/crash-states.sh [RUN]
# RUN picks runs by name, * and ? allowed (default: all). In the
# environment, VELK_CRASH_EXAMPLES=N shows N examples of each kind (3), and
# VELK_CRASH_CALLS=1 lists each run's calls. Exits 1 when a state is bad.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
run="${1:-*}"
[ -f build-full/CMakeCache.txt ] || cmake --preset full >/dev/null
cmake --build build-full --target velk_program_crash_states_test velk_program_harness velk_tool_tests velk-tool >/dev/null

status=0
for program in build-full/app/velk_program_crash_states_test build-full/tool/velk_tool_tests; do
  # Only the reports: a run with bad states is a failed case, which says no more.
  QT_QPA_PLATFORM=offscreen "$program" --gtest_filter="*CrashStatesTest.*/$run" --gtest_brief=1 | grep -v '^\[\|^Running main\|^Note: \|Failure$\|^Failed$\|see the report above\|^$' || status=1
done
exit $status
