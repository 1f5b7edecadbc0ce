#pragma once

#include <string>

#include "journal/ErrorTexts.h"

namespace velk {

// Exit codes of velk-tool.
inline constexpr int TOOL_OK = 0;
inline constexpr int TOOL_FAILED = 1;      // damage found, or the command could not do its work
inline constexpr int TOOL_UNREADABLE = 2;  // wrong password, or the journal cannot be opened or read
inline constexpr int TOOL_USAGE = 64;      // the command line is wrong

// A failure that ends a command: the text for standard error and the exit
// code. The texts that velk shows too come from journal/ErrorTexts.h.
struct ToolError {
    int exitCode;
    std::string message;
};

}  // namespace velk
