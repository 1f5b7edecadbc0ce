#pragma once

// Runs a write scenario killed before each of its write-class calls, or with
// each of them failed, through WriteFaults.h. Link velk_write_faults.
//
//   using namespace velk::writefaults;
//   killBeforeEachWrite(
//       [&] { writeTheStartingFile(); },                       // before every run
//       [&](const Plan& plan) {                                // one run
//           return runInChild(plan, [&] { doTheSaves(); return 0; });
//       },
//       [&](int n, const RunResult& run) { checkEveryDay(n, run.killed); });
//
// runInChild forks this process: the body must not use gtest assertions
// (they would fail in the child only); it returns the exit code, and an
// escaping exception ends the child with EXIT_RAISED. runProgram runs a real
// binary (velk, velk-tool) with the preload library instead. runHere runs
// the body in this process (for failures, where nothing dies).

#include <functional>
#include <string>
#include <vector>

#include "WriteFaults.h"

namespace velk::writefaults {

inline constexpr int EXIT_RAISED = 70;

struct RunResult {
    bool killed = false;  // ended by SIGKILL
    int exitCode = -1;    // when it exited
    int calls = 0;        // counted calls it made (up to the kill)
    std::string output;   // stdout and stderr of a program
};

RunResult runInChild(const Plan& plan, const std::function<int()>& body);
RunResult runHere(const Plan& plan, const std::function<int()>& body);

struct Program {
    std::vector<std::string> argv;         // argv[0]: the path of the binary
    std::vector<std::string> environment;  // "NAME=value", added to this process's, or in place of its value
    std::string input;                     // stdin
};
RunResult runProgram(const Program& program, const Plan& plan);

// The LD_PRELOAD library's path (velk_write_faults_preload).
std::string preloadLibrary();

using Runner = std::function<RunResult(const Plan&)>;
using Check = std::function<void(int n, const RunResult& run)>;

// For n = 1, 2, ...: prepare(), then run killed before its call n, then
// check(n, result); the first run that is not killed (it completed, making
// fewer than n calls) is checked too and ends the loop. Returns the number
// of runs that were killed. base gives the folder and log.
int killBeforeEachWrite(const std::function<void()>& prepare, const Runner& run, const Check& check,
                        Plan base = {});

// For n = 1, 2, ...: prepare(), then run with call n failed as base says
// (base.fault Fail or ShortThenFail, base.error, base.times), then
// check(n, result); ends after the first run that made fewer than n calls.
// Returns the number of runs in which the fault struck.
int failEachWrite(const std::function<void()>& prepare, const Runner& run, const Check& check, Plan base);

}  // namespace velk::writefaults
