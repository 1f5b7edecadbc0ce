#pragma once

#include <string>
#include <vector>

namespace velk {

// Something the user should know that is no error (a "Velk" box), in UTF-8.
// A shell command in it stands apart from the prose: a box may shorten a
// long name in the prose to keep to the screen, but a command is shown
// whole, on lines of its own, or not at all, since a command cut anywhere
// runs something else when it is pasted.
struct Notice {
    std::string text;
    // Said just before the command ("... quit velk and run:").
    std::string beforeCommand;
    // The command's lines, each whole; every line but the last ends in " \",
    // so that the lines pasted together are one command. Empty: none.
    std::vector<std::string> command;
    // What the box says in their place where it cannot show them whole.
    std::string withoutCommand;
};

// The whole notice as one text: the prose, then the command's lines.
inline std::string wholeText(const Notice& notice) {
    std::string text = notice.text;
    if (!notice.beforeCommand.empty()) text += "\n\n" + notice.beforeCommand;
    if (!notice.command.empty()) text += "\n";
    for (const std::string& line : notice.command) text += "\n" + line;
    return text;
}

// A notice of prose alone.
inline Notice plainNotice(std::string text) { return Notice{std::move(text), {}, {}, {}}; }

}  // namespace velk
