#pragma once

// The texts of the failures that velk and velk-tool both report, in UTF-8,
// built here alone so that both programs say the same. Each takes the code
// that the failing call gave, read where it failed: nothing in between can
// change it, as errno may be changed by any call.

#include <string>
#include <string_view>
#include <vector>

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

// The text when a file changed under a command that was about to replace
// or remove it: "NAME" was changed or replaced by another program while
// velk-tool worked on it, and was left as it is.
std::string changedWhileRunningText(std::string_view fileName);

// A word for a POSIX shell: as it is when it holds only characters that no
// shell treats specially, else in single quotes (a quote in it as '\'').
std::string shellWord(std::string_view word);
// velk-tool merge --remove-merged JOURNAL OTHER..., each name a shell word.
std::string mergeCommandText(std::string_view journal, const std::vector<std::string>& others);
// The notice about conflict copies found beside the journal: how many, and
// the velk-tool merge line that folds them in. REQUIRES: copies not empty.
std::string conflictCopiesFoundText(std::string_view journal, const std::vector<std::string>& copies);

// Why velk left a file that replaced its journal alone.
enum class ReplacementTrouble {
    OtherText,      // its text of today is not the one velk last read and saved
    OtherPassword,  // it does not open with the journal's password
    Unusable,       // it cannot be opened: damaged, locked, no journal
};

// The notice when the journal was replaced under velk by a file that it
// must leave alone: both names, why, and the velk-tool merge line that
// folds them.
std::string conflictCopyText(std::string_view journal, std::string_view copy,
                             ReplacementTrouble why = ReplacementTrouble::OtherText);
// No backup of "NAME" could be written: REASON (and that the save went on)
std::string noBackupText(std::string_view journal, std::string_view reason);
// The folder "FOLDER" could not be made: DESCRIPTION
std::string folderNotMadeText(std::string_view folder, int error);
// Where backups go is unknown: no home folder, no XDG_DATA_HOME.
std::string noBackupRootText();

}  // namespace velk
