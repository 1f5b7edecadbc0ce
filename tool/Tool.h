#pragma once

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
};

// Runs one velk-tool command line (without the program name) and returns
// the exit code. Every failure is reported on context.err.
int runTool(const std::vector<std::string>& arguments, ToolContext& context);

}  // namespace velk
