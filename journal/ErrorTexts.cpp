/*
 * Words the messages about journals, backups and conflict copies; nothing here shows them or
 * touches a file. The simpler functions return one string, while those that suggest a command
 * return a Notice: the text, the line that leads to the command, the command's lines, and a
 * substitute for a command too long to show. Names in the prose about conflict copies mostly pass
 * through namedFile, and paths in commands through shellWord. The two must not be swapped, since
 * escaped prose no longer names the file to a shell.
 */
#include "ErrorTexts.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "FileNames.h"
#include "Utf8.h"

namespace velk {

namespace {

// The pieces one after another: most texts here are a name or a reason
// between fixed words.
std::string joined(std::initializer_list<std::string_view> pieces) {
    // Everything is copied into the result, so the pieces need to live only until the call
    // returns. That lets callers pass temporaries such as errorDescription(error).
    std::string text;
    for (const std::string_view piece : pieces) text += piece;
    return text;
}

}  // namespace

// Takes an errno value. An unknown number still gives a text, so callers need no check of their
// own.
std::string errorDescription(int error) {
    char buffer[1024];
    // GNU strerror_r may return a static string instead of filling the buffer.
    const char* description = strerror_r(error, buffer, sizeof buffer);
    // The locale's language may bring bytes that are no UTF-8.
    return toUtf8(toUtf16(description));
}

std::string cantOpenText(std::string_view fileName, int error) {
    // The number becomes a reason and goes to the overload below, so the sentence is worded in one
    // place. The temporary string outlives the call that views it. The read and write pairs below
    // work the same way.
    return cantOpenText(fileName, errorDescription(error));
}

std::string cantOpenText(std::string_view fileName, std::string_view reason) {
    return joined({"Can't open \"", fileName, "\": ", reason});
}

std::string readErrorText(int error) { return readErrorText(errorDescription(error)); }

std::string readErrorText(std::string_view reason) {
    return joined({"Error while reading: ", reason});
}

std::string writeErrorText(int error) { return writeErrorText(errorDescription(error)); }

std::string writeErrorText(std::string_view reason) {
    return joined({"Error while writing: ", reason});
}

std::string wrongPasswordText(std::string_view fileName) {
    return joined({"The password supplied for \"", fileName, "\" is incorrect."});
}

// `what` ends the sentence and must bring its own full stop, as damagedPreambleText's does.
std::string damagedJournalText(std::string_view fileName, std::string_view what) {
    return joined({"The journal \"", fileName, "\" is damaged: ", what});
}

// `problem` has to be a predicate without a full stop, such as "is cut short": it follows the
// closing bracket and runs straight into ", so no key can be made".
std::string damagedPreambleText(std::string_view fileName, std::string_view problem) {
    std::string what = "the preamble that says how its key is made (its first 64 bytes) ";
    what += problem;
    what += ", so no key can be made for it and nothing in it can be read. Every backup made since the journal "
            "was hardened begins with the same preamble (velk-tool backups lists them).";
    return damagedJournalText(fileName, what);
}

namespace {

bool plainInShell(char c) {
    // Spelled-out ASCII ranges keep the answer independent of the locale, which isalnum would not.
    // Bytes from 0x80 up are not plain, so a name with an umlaut gets quoted.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("/._-+,:@%").find(c) != std::string_view::npos;
}

// Code points that would not show as themselves on one line: the C1
// controls, the line and paragraph separators, and the marks that turn or
// embed the direction of text (which would show the command in another order).
bool hiddenCodePoint(char32_t c) {
    return (c >= 0x80 && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F || c == 0x2028 ||
           c == 0x2029 || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Calls visit with each character of `word` (a byte that begins none, alone)
// and whether it shows as itself.
template <typename Visit>
void eachCharacter(std::string_view word, Visit visit) {
    // Unsigned bytes for the decoder; the pieces handed to visit are still views into `word`, with
    // nothing copied.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(word.data());
    for (std::size_t i = 0; i < word.size();) {
        char32_t codePoint = 0;
        std::size_t length = decodeUtf8(bytes + i, word.size() - i, codePoint);
        // A length of 0 means that no character could be decoded here. The C0 controls and DEL are
        // tested on this line because hiddenCodePoint leaves them out.
        const bool shows = length > 0 && codePoint >= 0x20 && codePoint != 0x7F && !hiddenCodePoint(codePoint);
        visit(word.substr(i, length == 0 ? 1 : length), shows);
        // Must move on by at least one byte, or an undecodable byte would keep the loop here for
        // good.
        i += length == 0 ? 1 : length;
    }
}

// Writes the word in the shell's $'...' form, the quoting in which a byte can be given as \xHH. A
// name of "a", a newline and "b" becomes $'a\x0ab'.
std::string escapedWord(std::string_view word) {
    static const char HEX[] = "0123456789abcdef";
    std::string quoted = "$'";
    eachCharacter(word, [&](std::string_view character, bool shows) {
        // Inside $'...' a backslash starts an escape and an apostrophe ends the word, so both need
        // a backslash before them.
        if (shows && (character == "\\" || character == "'")) {
            quoted += '\\';
            quoted += character;
        } else if (shows) {
            quoted += character;
        } else {
            // Escapes byte by byte, since \x stands for a byte and not a code point: U+200E comes
            // out as \xe2\x80\x8e. Two digits are written each time, because with only one the
            // shell could take the next character as the second.
            for (const char c : character) {
                // Where char is signed, a byte from 0x80 up is negative, and shifting it would
                // index outside HEX.
                const auto byte = static_cast<unsigned char>(c);
                quoted += "\\x";
                quoted += HEX[byte >> 4];
                quoted += HEX[byte & 0xF];
            }
        }
    });
    quoted += '\'';
    return quoted;
}

}  // namespace

// For names in prose, not in commands: the result has no quotes and means nothing to a shell. A
// newline becomes \x0A, and the control U+0085 becomes \xC2\x85. Other bytes pass unchanged.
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
        // UTF-8 writes U+0080 to U+009F as 0xC2 and a byte from 0x80 to 0x9F. The length is tested
        // before the second byte is read, as 0xC2 may be the last byte of the name.
        const bool c1 = byte == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(name[i + 1]) <= 0x9F;
        if (byte < 0x20 || byte == 0x7F) {
            escape(byte);
        } else if (c1) {
            escape(byte);
            // Steps over the second byte as well, so that the loop does not add it again.
            escape(static_cast<unsigned char>(name[++i]));
        } else {
            shown += name[i];
        }
    }
    return shown;
}

std::string changedWhileRunningText(std::string_view fileName) {
    return joined({"\"",
                   fileName,
                   "\" was changed or replaced by another program meanwhile, so it was left as that program left it "
                   "and nothing was written over it. Try again."});
}

// Gives a clause in lower case to follow other words, not a sentence that stands alone.
std::string keptInAnotherVersionText(std::string_view what) {
    return joined({"it holds ", what, " that the journal keeps in another version."});
}

// The wording is plural only, so it suits a count of two or more.
std::string manyNamesText(std::string_view fileName, std::size_t names) {
    std::string text = "\"";
    text += fileName;
    text += "\" has " + std::to_string(names) +
            " names (hard links); a journal written anew would replace this one alone, so it was left as it is.";
    return text;
}

// Picks the simplest form that the shell reads back as the same word: bare if each byte is plain,
// single quotes if all characters show, and $'...' otherwise.
std::string shellWord(std::string_view word) {
    // all_of is true for an empty range. Without the empty test, an empty word would come back as
    // nothing and vanish from the command instead of becoming ''.
    if (!word.empty() && std::all_of(word.begin(), word.end(), plainInShell)) return std::string(word);
    bool allShow = true;
    eachCharacter(word, [&](std::string_view, bool shows) { allShow = allShow && shows; });
    if (!allShow) return escapedWord(word);
    std::string quoted = "'";
    for (const char c : word) {
        // Nothing can be escaped inside single quotes, so the quote is closed, an escaped
        // apostrophe added and the quote opened again: it's becomes 'it'\''s'.
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    quoted += '\'';
    return quoted;
}

// One line for the journal and one for each other file. Joined by newlines, they form a single
// shell command.
std::vector<std::string> mergeCommandLines(std::string_view journal, const std::vector<std::string>& others) {
    std::vector<std::string> lines{"velk-tool merge --remove-merged " + shellWord(journal)};
    for (const std::string& other : others) {
        // The backslash goes onto the line before, just ahead of adding the next, so the last line
        // ends without one and the command stops there.
        lines.back() += " \\";
        lines.push_back("    " + shellWord(other));
    }
    return lines;
}

namespace {

// Where the command is too long for the box: what to run instead, with no
// name in it that a box could cut.
std::string mergeByHandText(std::string_view journal) {
    return joined({"The command that folds them in is too long to be shown here whole. Quit velk, list "
                   "the copies beside the journal with ls in \"",
                   folderOf(std::string(journal)),
                   "\", and give them after the journal to velk-tool merge (see velk-tool merge --help)."});
}

std::string quoted(std::string_view name) {
    std::string text = "\"";
    text += name;
    text += '"';
    return text;
}

// Gives the rest of a sentence that conflictCopyText begins with "and". The fixed clauses end in a
// full stop; facts.detail has to bring its own.
std::string reasonText(const ConflictCopyFacts& facts) {
    switch (facts.reason) {
    case ConflictReason::TodayChanged:
        return "its text of today is not the one velk had read and saved.";
    case ConflictReason::LacksDays:
        return facts.daysLacking == 1 ? "it lacks a day that velk holds."
                                      : "it lacks " + std::to_string(facts.daysLacking) + " of the days that velk holds.";
    case ConflictReason::OtherPassword:
        return "it does not open with this journal's password: it opens with another one, or it is no journal.";
    // Leaves the switch for the return below it. With no default label, a compiler can warn when a
    // new reason is not handled.
    case ConflictReason::Unusable:
        break;
    }
    return "velk cannot use it: " + facts.detail;
}

// A file named in prose: its bare name, its control characters escaped.
std::string namedFile(std::string_view path) { return quoted(escapedName(baseName(path))); }

std::string namedFiles(const std::vector<std::string>& paths) {
    std::string names;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        // Only the last name is preceded by "and": three files read "a", "b" and "c".
        if (i > 0) names += i + 1 == paths.size() ? " and " : ", ";
        names += namedFile(paths[i]);
    }
    return names;
}

// Starts with a space so that it can follow a finished sentence directly. For an empty list it
// adds nothing at all, not even the space.
std::string otherPasswordText(const std::vector<std::string>& otherPassword) {
    if (otherPassword.empty()) return "";
    std::string text(1, ' ');
    text += otherPassword.size() == 1 ? namedFile(otherPassword[0]) : namedFiles(otherPassword);
    text += otherPassword.size() == 1 ? " opens with another password (or the other kind of key), or is no journal."
                                      : " open with another password (or the other kind of key), or are no journal.";
    return text;
}

}  // namespace

// The count and the command cover `copies` alone. A file in otherPassword must therefore be in
// `copies` too if the command is to fold it in.
Notice conflictCopiesFoundText(std::string_view journal, const std::vector<std::string>& copies,
                               const std::vector<std::string>& otherPassword) {
    std::string text;
    if (copies.size() == 1) {
        text = "There is a conflict copy of this journal beside it, left by a sync program or by velk.";
    } else {
        text = "There are ";
        text += std::to_string(copies.size());
        text += " conflict copies of this journal beside it, left by a sync program or by velk.";
    }
    text += otherPasswordText(otherPassword);
    std::string command = copies.size() == 1 ? "To fold it into the journal, quit velk and run"
                                             : "To fold them into the journal, quit velk and run";
    command += otherPassword.empty() ? ":" : " (it asks for both passwords):";
    return Notice{text, command, mergeCommandLines(journal, copies), mergeByHandText(journal)};
}

// Here, unlike in conflictCopiesFoundText, the two lists are kept apart: `copies` are the ones
// offered for folding, and otherPassword those that stay out.
std::string foldOfferText(const std::vector<std::string>& copies, const std::vector<std::string>& otherPassword) {
    constexpr std::size_t NAMES_SHOWN = 10;
    std::string text = copies.size() == 1
                           ? std::string("1 conflict copy of this journal was found beside it. Fold it into the journal now?")
                           : std::to_string(copies.size()) +
                                 " conflict copies of this journal were found beside it. Fold them into the journal now?";
    text += "\n";
    for (std::size_t i = 0; i < copies.size() && i < NAMES_SHOWN; ++i) {
        text += '\n';
        text += namedFile(copies[i]);
    }
    // The cap keeps the question short: with 12 copies, ten names are followed by "and 2 more".
    if (copies.size() > NAMES_SHOWN) text += "\nand " + std::to_string(copies.size() - NAMES_SHOWN) + " more";
    if (!otherPassword.empty()) {
        text += "\n\nNot folded in here:" + otherPasswordText(otherPassword) +
                " velk-tool merge folds such copies in, asking for their passwords.";
    }
    return text;
}

// Each pair in `left` holds a path and the reason why that copy remains. With `removed` at 0, the
// opening paragraph is dropped.
Notice copiesLeftText(std::string_view journal, std::size_t removed,
                      const std::vector<std::pair<std::string, std::string>>& left) {
    std::string text;
    if (removed > 0) {
        text = removed == 1 ? std::string("1 conflict copy was") : std::to_string(removed) + " conflict copies were";
        text += " folded into the journal and removed.\n\n";
    }
    text += left.size() == 1 ? "This copy is still beside the journal:" : "These copies are still beside the journal:";
    std::vector<std::string> names;
    for (const auto& [name, why] : left) {
        text += '\n';
        text += namedFile(name);
        text += ": ";
        text += why;
        // The path is kept as it came, because the command needs the real one while the text shows
        // only its escaped base name.
        names.push_back(name);
    }
    return Notice{text, "To fold them in once that is seen to, quit velk and run (it asks for the passwords it needs):",
                  mergeCommandLines(journal, names), mergeByHandText(journal)};
}

// `failure` closes the text as it stands, so its wording and punctuation are the caller's.
Notice foldFailedText(std::string_view journal, std::string_view failure, const std::vector<std::string>& copies) {
    std::string text = "The conflict copies were not folded in: ";
    text += failure;
    return Notice{text, "To fold them in once that is seen to, quit velk and run:", mergeCommandLines(journal, copies),
                  mergeByHandText(journal)};
}

// Joins what happened, the reason from reasonText and where velk's own text now is. facts.copy is
// the one file named in the text; facts.copies are those that the command lists.
Notice conflictCopyText(const ConflictCopyFacts& facts) {
    std::string text = quoted(facts.journal);
    text += " was replaced or changed by another program while velk had it open, and ";
    text += reasonText(facts);
    text += " It was left exactly as it is. ";
    // Decides what the user is promised: either the copy holds all the days, or it holds today's
    // text alone and the earlier days have to come from the backups.
    if (facts.earlierDaysCopied) {
        text += "The journal as velk had it, every day of it, is in " + quoted(facts.copy) +
                ", and today's text is saved there from now on.";
    } else {
        text += "Today's text is saved in " + quoted(facts.copy) +
                " from now on. The earlier days that velk had could not be copied there, since the file "
                "velk had open was written over: they are in the backups (velk-tool backups lists them).";
    }
    const char* const command = facts.reason == ConflictReason::OtherPassword
                                    ? "To fold the copies into the journal, close velk and run (it asks for both passwords):"
                                    : "To fold the copies into the journal, close velk and run:";
    return Notice{text, command,
                  mergeCommandLines(facts.journal, facts.copies), mergeByHandText(facts.journal)};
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
    return joined({"The folder \"", folder, "\" could not be made: ", errorDescription(error)});
}

std::string noBackupRootText() { return "No home folder is known, and XDG_DATA_HOME is not set."; }

// `why` stands between a colon and a new sentence, so it must end with its own full stop.
std::string refusedBackupFolderText(std::string_view folder, std::string_view why) {
    return joined({"The folder \"",
                   folder,
                   "\" is not used for backups: ",
                   why,
                   " velk keeps backups only in folders of its own that no one else can read (mode 0700)."});
}

std::string journalMovedText(std::string_view oldPath, std::string_view newPath) {
    std::string text = "The folder of \"";
    text += oldPath;
    text += "\" was renamed or moved while velk had the journal open. ";
    // An empty newPath means that the new place is unknown; the text then says so instead of
    // showing empty quotes.
    if (newPath.empty()) {
        text += "velk goes on saving into the journal wherever it is now, but cannot tell its new name.";
    } else {
        text += "The journal is now \"";
        text += newPath;
        text += "\", and velk goes on saving there.";
    }
    return text;
}

std::string journalPutBackAtLinkText(std::string_view link, std::string_view target, bool atTarget) {
    std::string text = "The journal \"";
    text += link;
    text += "\" is a symbolic link to \"";
    text += target;
    text += "\", which was removed while velk had it open. ";
    // atTarget tells where the journal was written: true for the link's target, false for the
    // place of the link itself, which the new file then takes.
    text += atTarget ? "velk put the journal back there, whole, and goes on saving there."
                     : "That folder is gone too, so velk put the journal, whole, in the link's place, and goes on "
                       "saving there.";
    return text;
}

}  // namespace velk
