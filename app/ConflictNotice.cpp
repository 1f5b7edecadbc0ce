#include "ConflictNotice.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "Notices.h"
#include "journal/ConflictCopies.h"
#include "journal/Exception.h"

namespace velk {
namespace {

// Whatever folder the user runs the command in, it names the same files.
std::string absolute(const std::string& path) {
    std::error_code error;
    const std::filesystem::path whole = std::filesystem::absolute(path, error);
    return error ? path : whole.lexically_normal().string();
}

bool needsNoQuotes(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("/._-+,:@%").find(c) != std::string_view::npos;
}

}  // namespace

std::string shellQuoted(const std::string& word) {
    if (!word.empty() && std::all_of(word.begin(), word.end(), needsNoQuotes)) return word;
    std::string quoted = "'";
    for (const char c : word) {
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    return quoted + "'";
}

std::u16string conflictCopiesNotice(const std::string& journalPath,
                                    const std::vector<std::string>& copies) {
    // Appended piece by piece: GCC 12 at -O3 takes "literal" + string for an
    // overlapping copy (-Wrestrict).
    std::string text;
    if (copies.size() == 1) {
        text = "There is a conflict copy of this journal beside it, left by a sync program or by "
               "velk. To fold it into the journal, quit velk and run:\n\n";
    } else {
        text = "There are ";
        text += std::to_string(copies.size());
        text += " conflict copies of this journal beside it, left by a sync program or by velk. "
                "To fold them into the journal, quit velk and run:\n\n";
    }
    text += "velk-tool merge ";
    text += shellQuoted(absolute(journalPath));
    for (const std::string& copy : copies) {
        text += ' ';
        text += shellQuoted(absolute(copy));
    }
    return toUtf16(text);
}

void noticeConflictCopies(const std::string& journalPath) {
    const std::vector<std::string> copies = findConflictCopies(journalPath);
    if (!copies.empty()) deferNotice(conflictCopiesNotice(journalPath, copies));
}

}  // namespace velk
