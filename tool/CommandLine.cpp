/*
 * Sorts a command's arguments into named options and operands in a single pass, then answers
 * questions about them. The constructor checks each option against the caller's specs plus help
 * and version; the other methods only read what it stored. Refusals go through usage(), which adds
 * a pointer to the command's own help.
 */
#include "CommandLine.h"

#include <algorithm>
#include <charconv>

#include "ToolError.h"

namespace velk {

namespace {

ToolError usage(const std::string& command, const std::string& text) {
    return ToolError{TOOL_USAGE, text + " (see: velk-tool " + command + " --help)"};
}

}  // namespace

CommandLine::CommandLine(const std::string& command, const std::vector<std::string>& arguments,
                         const std::vector<OptionSpec>& known)
    : command_(command) {
    std::vector<OptionSpec> accepted = known;
    accepted.push_back({"help", false});
    accepted.push_back({"version", false});
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // "-" alone is an operand (standard output, where a file is named).
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            operands_.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        // Short options are compared whole, so "-hV" is unknown rather than two options, and an
        // operand such as "-5" must come after "--".
        if (argument[1] != '-') {
            if (argument == "-h") options_["help"] = "";
            else if (argument == "-V") options_["version"] = "";
            else throw usage(command, "unknown option " + argument);
            continue;
        }
        // Only the first "=" divides: "--name=a=b" has it at 6, so the name is the 4 characters
        // from 2 and the value is "a=b".
        const std::size_t equals = argument.find('=');
        const std::string name = argument.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
        const auto option = std::find_if(accepted.begin(), accepted.end(),
                                       [&](const OptionSpec& s) { return s.name == name; });
        if (option == accepted.end()) throw usage(command, "unknown option --" + name);
        if (!option->takesValue) {
            if (equals != std::string::npos) throw usage(command, "--" + name + " takes no value");
            options_[name] = "";
        } else if (equals != std::string::npos) {
            options_[name] = argument.substr(equals + 1);
        } else if (i + 1 < arguments.size()) {
            // The next argument is taken whatever it looks like, even "--", and the increment
            // keeps it from being read again as an operand. A repeated option keeps its last
            // value.
            options_[name] = arguments[++i];
        } else {
            throw usage(command, "--" + name + " needs a value");
        }
    }
}

void CommandLine::expectOperands(std::size_t least, std::size_t most) const {
    if (operands_.size() < least) throw usage(command_, "too few arguments");
    if (operands_.size() > most) throw usage(command_, "too many arguments");
}

int CommandLine::descriptor(const std::string& option) const {
    const std::string& text = value(option);
    int fd = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
    // from_chars stops at the first character that does not fit, so "3x" gives 3 and only the end
    // check refuses it. Empty text and a number too large for int come back as errors. The option
    // must be present, as value() throws std::out_of_range otherwise.
    if (error != std::errc() || end != text.data() + text.size() || fd < 0) {
        throw usage(command_, "--" + option + " needs a file descriptor number, not \"" + text + "\"");
    }
    return fd;
}

}  // namespace velk
