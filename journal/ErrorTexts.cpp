#include "ErrorTexts.h"

#include <algorithm>
#include <cstring>

#include "Utf8.h"

namespace velk {

std::string errorDescription(int error) {
    char buffer[1024];
    // GNU strerror_r may return a static string instead of filling the buffer.
    const char* description = strerror_r(error, buffer, sizeof buffer);
    // The locale's language may bring bytes that are no UTF-8.
    return toUtf8(toUtf16(description));
}

std::string cantOpenText(std::string_view fileName, int error) {
    return cantOpenText(fileName, errorDescription(error));
}

std::string cantOpenText(std::string_view fileName, std::string_view reason) {
    std::string text = "Can't open \"";
    text += fileName;
    text += "\": ";
    text += reason;
    return text;
}

std::string readErrorText(int error) { return readErrorText(errorDescription(error)); }

std::string readErrorText(std::string_view reason) {
    std::string text = "Error while reading: ";
    text += reason;
    return text;
}

std::string writeErrorText(int error) { return writeErrorText(errorDescription(error)); }

std::string writeErrorText(std::string_view reason) {
    std::string text = "Error while writing: ";
    text += reason;
    return text;
}

std::string wrongPasswordText(std::string_view fileName) {
    std::string text = "The password supplied for \"";
    text += fileName;
    text += "\" is incorrect.";
    return text;
}

std::string damagedJournalText(std::string_view fileName, std::string_view what) {
    std::string text = "The journal \"";
    text += fileName;
    text += "\" is damaged: ";
    text += what;
    return text;
}

std::string damagedPreambleText(std::string_view fileName, std::string_view problem) {
    std::string what = "the preamble that says how its key is made (its first 64 bytes) ";
    what += problem;
    what += ", so no key can be made for it and nothing in it can be read. Every backup made since the journal "
            "was hardened begins with the same preamble (velk-tool backups lists them).";
    return damagedJournalText(fileName, what);
}

std::string conflictCopyText(std::string_view journal, std::string_view copy, ReplacementTrouble why) {
    std::string text = "\"";
    text += journal;
    text += "\" was replaced by another program while velk had it open, ";
    switch (why) {
    case ReplacementTrouble::OtherText:
        text += "and its text of today is not the one velk had read and saved.";
        break;
    case ReplacementTrouble::OtherPassword:
        text += "by a file that does not open with this journal's password: its password was changed "
                "elsewhere, or it is another journal.";
        break;
    case ReplacementTrouble::Unusable:
        text += "by a file that velk cannot open (it is damaged, or open in another program).";
        break;
    }
    text += " It was left exactly as it is; today's text is saved in \"";
    text += copy;
    text += "\" from now on.\n\nTo fold the two together, close velk and run";
    text += why == ReplacementTrouble::OtherPassword ? " (it asks for both passwords):\n" : ":\n";
    text += mergeCommandText(journal, {std::string(copy)});
    return text;
}

std::string escapedName(std::string_view name) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string shown;
    shown.reserve(name.size());
    const auto escape = [&](unsigned char byte) {
        shown += "\\x";
        shown += HEX[byte >> 4];
        shown += HEX[byte & 0xF];
    };
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        const bool c1 = byte == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(name[i + 1]) <= 0x9F;
        if (byte < 0x20 || byte == 0x7F) {
            escape(byte);
        } else if (c1) {
            escape(byte);
            escape(static_cast<unsigned char>(name[++i]));
        } else {
            shown += name[i];
        }
    }
    return shown;
}

std::string changedWhileRunningText(std::string_view fileName) {
    std::string text = "\"";
    text += fileName;
    text += "\" was changed or replaced by another program while velk-tool worked on it, so it was left "
            "as that program left it and nothing was written over it. Run the command again.";
    return text;
}

std::string shellWord(std::string_view word) {
    const auto plain = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("/._-+,:@%").find(c) != std::string_view::npos;
    };
    if (!word.empty() && std::all_of(word.begin(), word.end(), plain)) return std::string(word);
    std::string quoted = "'";
    for (const char c : word) {
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    quoted += '\'';
    return quoted;
}

std::string mergeCommandText(std::string_view journal, const std::vector<std::string>& others) {
    std::string text = "velk-tool merge --remove-merged ";
    text += shellWord(journal);
    for (const std::string& other : others) {
        text += ' ';
        text += shellWord(other);
    }
    return text;
}

std::string conflictCopiesFoundText(std::string_view journal, const std::vector<std::string>& copies) {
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
    text += mergeCommandText(journal, copies);
    return text;
}

std::string noBackupText(std::string_view journal, std::string_view reason) {
    std::string text = "No backup of \"";
    text += journal;
    text += "\" could be written: ";
    text += reason;
    text += "\n\nYour text is saved as before; only the copy for going back is missing.";
    return text;
}

std::string folderNotMadeText(std::string_view folder, int error) {
    std::string text = "The folder \"";
    text += folder;
    text += "\" could not be made: ";
    text += errorDescription(error);
    return text;
}

std::string noBackupRootText() { return "No home folder is known, and XDG_DATA_HOME is not set."; }

}  // namespace velk
