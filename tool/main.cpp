#include <unistd.h>

#include <iostream>

#include "Tool.h"

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    velk::ToolContext context{std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1};
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const int code = velk::runTool(arguments, context);
    std::cout.flush();
    return code;
}
