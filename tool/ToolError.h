#pragma once

#include <string>

namespace velk {

// Exit codes of velk-tool.
inline constexpr int TOOL_OK = 0;
inline constexpr int TOOL_FAILED = 1;      // damage found, or the command could not do its work
inline constexpr int TOOL_UNREADABLE = 2;  // wrong password, or the journal cannot be opened or read
inline constexpr int TOOL_USAGE = 64;      // the command line is wrong

// A failure that ends a command: the text for standard error and the exit code.
struct ToolError {
    int exitCode;
    std::string message;
};

// The system's description of errno, in UTF-8.
std::string systemText();

// The core's texts, in UTF-8, with the system's description of errno.
std::string cantOpenText(const std::string& fileName);
std::string readErrorText();
std::string writeErrorText();
std::string wrongPasswordText(const std::string& fileName);

}  // namespace velk
