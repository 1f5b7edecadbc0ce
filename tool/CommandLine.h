#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace velk {

struct OptionSpec {
    std::string name;  // without the leading "--"
    bool takesValue = false;
};

// The options and operands of one command, after its name.
class CommandLine {
public:
    // Accepts --name, --name VALUE and --name=VALUE; "--" ends the options,
    // and any other argument that starts with "-" (but "-" alone) is one.
    // --help (-h) and --version (-V) are known to every command. Raises
    // ToolError (TOOL_USAGE) for an unknown option or a missing value.
    CommandLine(const std::string& command, const std::vector<std::string>& arguments,
                const std::vector<OptionSpec>& options);

    bool has(const std::string& option) const { return options_.count(option) != 0; }
    const std::string& value(const std::string& option) const { return options_.at(option); }
    const std::vector<std::string>& operands() const { return operands_; }

    // Raises ToolError (TOOL_USAGE) unless the operand count is in range.
    void expectOperands(std::size_t least, std::size_t most) const;
    // The option's value as a file descriptor; raises ToolError (TOOL_USAGE).
    int descriptor(const std::string& option) const;

private:
    std::string command_;
    std::map<std::string, std::string> options_;
    std::vector<std::string> operands_;
};

}  // namespace velk
