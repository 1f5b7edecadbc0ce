/*
 * Hands the process's arguments and standard streams to runTool, whose result becomes the exit
 * code.
 */
#include <unistd.h>

#include <cerrno>

#include <iostream>

#include "Tool.h"

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    velk::ToolContext context{std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1};
    // Some write errors surface only at close, so this yields its errno, or 0 on success.
    context.closeOutput = [] { return ::close(STDOUT_FILENO) == 0 ? 0 : errno; };
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const int code = velk::runTool(arguments, context);
    std::cout.flush();
    return code;
}
