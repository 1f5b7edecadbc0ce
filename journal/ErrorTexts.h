#pragma once

// The texts of the failures that velk and velk-tool both report, in UTF-8,
// built here alone so that both programs say the same. Each takes the code
// that the failing call gave, read where it failed: nothing in between can
// change it, as errno may be changed by any call.

#include <string>
#include <string_view>
#include <vector>

#include "Notice.h"

namespace velk {

// The C library's description of an error code, as valid UTF-8.
std::string errorDescription(int error);

// Can't open "NAME": REASON
std::string cantOpenText(std::string_view fileName, int error);
std::string cantOpenText(std::string_view fileName, std::string_view reason);
// Error while reading: DESCRIPTION (or REASON)
std::string readErrorText(int error);
std::string readErrorText(std::string_view reason);
// Error while writing: DESCRIPTION (or REASON)
std::string writeErrorText(int error);
std::string writeErrorText(std::string_view reason);
// The password supplied for "NAME" is incorrect.
std::string wrongPasswordText(std::string_view fileName);
// The journal "NAME" is damaged: WHAT
std::string damagedJournalText(std::string_view fileName, std::string_view what);
// The same for a hardened journal's preamble that PROBLEM (Preamble.h): its
// key cannot be made, and where a sound copy of the preamble may be.
std::string damagedPreambleText(std::string_view fileName, std::string_view problem);

// A file name as a line of text shows it: control characters (C0, DEL and
// the C1 controls U+0080 to U+009F) as \xHH, so that no name can move the
// cursor or change a terminal; everything else as it is.
std::string escapedName(std::string_view name);

// The text when a file changed under a merge or a command that was about
// to replace or remove it: "NAME" was changed or replaced by another
// program meanwhile, and was left as it is.
std::string changedWhileRunningText(std::string_view fileName);

// Why a merged file is not removed: "it holds WHAT that the journal keeps
// in another version."
std::string keptInAnotherVersionText(std::string_view what);

// A journal of several names (hard links) is not written anew: the new file
// would take the place of one name alone, and the others keep the old one.
std::string manyNamesText(std::string_view fileName, std::size_t names);

// A word that a shell gives back as exactly its bytes: as it is when it
// holds only characters that no shell treats specially; else in single
// quotes (a quote in it as '\''); and where it holds a byte that would not
// show as itself (a control character, a line break, a byte of no UTF-8
// character, a mark that turns the direction of text), as $'...' (bash, zsh)
// with each such byte as \xHH, so that the word stands on one line and a
// paste gives the same bytes.
std::string shellWord(std::string_view word);
// velk-tool merge --remove-merged JOURNAL OTHER..., each name a shell
// word, as lines to paste: the journal on the first, each other file on one
// of its own, every line but the last ending in " \".
std::vector<std::string> mergeCommandLines(std::string_view journal, const std::vector<std::string>& others);

// The notice about conflict copies found beside the journal: how many, the
// ones among them that open with another password (or are no journal), and
// the velk-tool merge line that folds them in. REQUIRES: copies not empty.
Notice conflictCopiesFoundText(std::string_view journal, const std::vector<std::string>& copies,
                               const std::vector<std::string>& otherPassword = {});

// The question at start: "N conflict copies of this journal were found
// beside it. Fold them into the journal now?", the copies' names, and the
// copies that open with another password, which are not folded in.
// REQUIRES: copies not empty.
std::string foldOfferText(const std::vector<std::string>& copies, const std::vector<std::string>& otherPassword);

// The notice after velk folded copies in: how many were folded in and
// removed, each copy still beside the journal with why, and the velk-tool
// merge line for those. REQUIRES: left not empty.
Notice copiesLeftText(std::string_view journal, std::size_t removed,
                      const std::vector<std::pair<std::string, std::string>>& left);
// The same when the fold failed: why, and the line for the copies still there.
// REQUIRES: copies not empty.
Notice foldFailedText(std::string_view journal, std::string_view failure, const std::vector<std::string>& copies);

// Why a file found at the journal's path is not taken over.
enum class ConflictReason {
    TodayChanged,   // its text of the day is not the one velk had read and saved
    LacksDays,      // days that velk holds are missing from it
    OtherPassword,  // it does not open with the journal's password
    Unusable,       // it is damaged or no journal (the detail says why)
};

struct ConflictCopyFacts {
    std::string journal;              // the path, absolute
    std::string copy;                 // the conflict copy velk goes on in, absolute
    ConflictReason reason = ConflictReason::TodayChanged;
    std::size_t daysLacking = 0;      // for LacksDays
    std::string detail;               // for Unusable: what opening it said
    bool earlierDaysCopied = true;    // false: the copy holds only what velk saves from now on
    std::vector<std::string> copies;  // every conflict copy beside the journal, the new one included
};

// The notice when the journal was replaced or changed under velk by a file
// that it must leave alone: both names, why, what the copy holds, and the
// velk-tool merge line that folds the copies in.
Notice conflictCopyText(const ConflictCopyFacts& facts);

// No backup of "NAME" could be written: REASON (and that the save went on)
std::string noBackupText(std::string_view journal, std::string_view reason);
// The folder "FOLDER" could not be made: DESCRIPTION
std::string folderNotMadeText(std::string_view folder, int error);
// Where backups go is unknown: no home folder, no XDG_DATA_HOME.
std::string noBackupRootText();
// The folder "FOLDER" is refused for backups: WHY
std::string refusedBackupFolderText(std::string_view folder, std::string_view why);

// The journal's folder was renamed or moved while velk had it open: where
// the journal is now (empty when that cannot be told).
std::string journalMovedText(std::string_view oldPath, std::string_view newPath);
// The journal was opened through a symbolic link whose target was removed;
// velk put it back at the target, or in the link's place.
std::string journalPutBackAtLinkText(std::string_view link, std::string_view target, bool atTarget);

}  // namespace velk
