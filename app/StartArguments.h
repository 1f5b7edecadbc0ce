#pragma once

#include <string>
#include <vector>

namespace velk {

// What velk's command line asks for. Only the first argument counts: a
// journal's name, or one of the options; the rest are ignored.
struct StartArguments {
    enum class Action { Run, Help, Version, Refuse };
    Action action = Action::Run;
    std::string journal;  // Run: the journal's name, as the system gave it
    std::string refusal;  // Refuse: what was wrong, one line
};

inline constexpr int EXIT_USAGE = 64;

// `arguments` as main() gets them, the program's name first. A first
// argument that starts with "-" is an option: --help, -h and --version are
// known, "--" takes the next argument as the journal whatever its name, and
// any other is refused (a journal named so is given as ./-name).
StartArguments parseStartArguments(const std::vector<std::string>& arguments,
                                   const std::string& defaultJournal);

// The text of --help, and the line under a refusal.
const char* startUsage();
inline constexpr const char* START_USAGE_LINE = "Usage: velk [JOURNAL]   (see: velk --help)";

}  // namespace velk
