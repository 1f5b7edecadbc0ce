#pragma once

// A real program run under the preload library with its calls below a
// folder traced (CrashTrace.h), and every crash state of the run judged
// (CrashCheck.h). Link velk_write_faults and velk_crash_states.

#include <string>

#include "CrashCheck.h"
#include "FaultRuns.h"

namespace velk::crashtrace {

struct TracedRun {
    writefaults::RunResult run;
    // Empty when the trace, replayed whole, ends as the folder did; else
    // where they differ (a call the trace missed).
    std::string traceProblem;
    Findings findings;
};

// `root`: a real path (no symbolic links), the folder whose calls count.
// With VELK_CRASH_CALLS set in the environment, prints the calls traced.
TracedRun checkProgram(const writefaults::Program& program, const std::string& root, const CrashCheck& check);

// How many examples of each finding a report shows: VELK_CRASH_EXAMPLES, or 3.
std::size_t examplesShown();

}  // namespace velk::crashtrace
