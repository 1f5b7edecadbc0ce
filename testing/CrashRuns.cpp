/*
 * Runs a program with its calls below a folder traced, replays the trace whole and compares the
 * outcome with the folder as the run left it, then has the crash states of that trace judged. One
 * temporary folder holds the trace and the opened states until the judging returns.
 */
#include "CrashRuns.h"

#include <cstdio>
#include <cstdlib>

#include "JournalTestSupport.h"

namespace velk::crashtrace {

TracedRun checkProgram(const writefaults::Program& program, const std::string& root, const CrashCheck& check) {
    const TempDir away;  // the trace and the opened states, outside the counted folder
    writefaults::Plan plan = writefaults::countCalls(root);
    plan.trace = away.file("trace");
    TracedRun traced;
    traced.run = writefaults::runProgram(program, plan);
    const Trace trace = readTrace(plan.trace);
    if (std::getenv("VELK_CRASH_CALLS") != nullptr) {
        for (std::size_t i = 0; i < trace.calls.size(); ++i) {
            std::printf("  call %zu: %s\n", i + 1, trace.calls[i].describe(trace.root).c_str());
        }
    }
    {
        CrashModel model(trace);
        while (model.advance()) {
        }
        for (const std::string& path : differences(model.killState(), readTree(root))) {
            traced.traceProblem += (traced.traceProblem.empty() ? "" : ", ") + path;
        }
    }
    traced.findings = checkCrashStates(trace, check, away.path());
    return traced;
}

std::size_t examplesShown() {
    const char* count = std::getenv("VELK_CRASH_EXAMPLES");
    // Unset or empty gives 3; text that does not start with a number parses as 0.
    return count != nullptr && *count != '\0' ? static_cast<std::size_t>(std::strtoul(count, nullptr, 10)) : 3;
}

}  // namespace velk::crashtrace
