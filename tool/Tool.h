#pragma once

#include <ctime>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "Password.h"

namespace velk {

// Where a run of velk-tool talks to: its streams and how it asks for a
// password when no --password-fd is given.
struct ToolContext {
    std::ostream& out;
    std::ostream& err;
    bool errIsTerminal = false;  // progress is shown only then
    TerminalPrompt askTerminal = askOnTerminal;
    // Closes what `out` writes to once a command is done: 0, or the error's
    // code (a file system that reports a failed write only then). None for
    // streams in memory.
    std::function<int()> closeOutput = {};
    // The wall clock that today is read from (show without a date, stats):
    // the system's, unless the caller (a test) hands another.
    std::function<std::time_t()> clock = [] { return std::time(nullptr); };
};

// Runs one velk-tool command line (without the program name) and returns
// the exit code. Every failure is reported on context.err; so is output
// that could not be written or closed, which makes the run a failure.
int runTool(const std::vector<std::string>& arguments, ToolContext& context);

}  // namespace velk
