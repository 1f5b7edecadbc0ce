#pragma once

// The commands of velk-tool and what they share.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "journal/Backups.h"
#include "journal/BlockFile.h"
#include "journal/JournalFile.h"
#include "CommandLine.h"
#include "JournalSurvey.h"
#include "Password.h"
#include "Progress.h"
#include "SafeFile.h"
#include "Tool.h"
#include "crypto/PasswordCipher.h"

namespace velk {

int runExport(const CommandLine& line, ToolContext& context);
int runShow(const CommandLine& line, ToolContext& context);
int runVerify(const CommandLine& line, ToolContext& context);
int runRecover(const CommandLine& line, ToolContext& context);
int runRekey(const CommandLine& line, ToolContext& context);
int runCompact(const CommandLine& line, ToolContext& context);
int runImport(const CommandLine& line, ToolContext& context);
int runMerge(const CommandLine& line, ToolContext& context);
int runSearch(const CommandLine& line, ToolContext& context);
int runStats(const CommandLine& line, ToolContext& context);
int runBackups(const CommandLine& line, ToolContext& context);

// Writes every backup of the journal anew under newKey (rekey). Backups that
// do not open with oldKey, or are damaged, are left and reported on
// context.err; false when there was one.
bool rekeyBackups(const std::string& journal, BlockCipher& oldKey, BlockCipher& newKey, ToolContext& context);
// The backups of the journal whose first block shows the signature under
// `key`: those that open with it.
std::vector<BackupFile> backupsUnder(const std::string& journal, BlockCipher& key);

// The journal opened for reading, without a lock, so that it works beside a
// running velk. Raises ToolError (TOOL_UNREADABLE) with the "Can't open"
// text, also for a FIFO, a device or a folder.
JournalFile openForReading(const std::string& fileName);

// Raises ToolError unless the key fits (TOOL_UNREADABLE) and velk itself
// could open the file so read (TOOL_FAILED).
void requireOpenableJournal(const ReadSummary& summary, const std::string& fileName);

// The journal's password, from --password-fd or the terminal. Raises
// ToolError (TOOL_FAILED) when none is given or the entry is rejected.
std::unique_ptr<PasswordCipher> askJournalPassword(const CommandLine& line, ToolContext& context,
                                                   const std::string& journal);
// The same, handing over the file as opened for that check: a reader goes on
// with the file it checked rather than open the name again.
std::unique_ptr<PasswordCipher> askJournalPassword(const CommandLine& line, ToolContext& context,
                                                   const std::string& journal, JournalFile& opened);

// The password of another file that a merge reads, which does not open with
// the journal's: from --other-password-fd (a line each time one is needed)
// or the terminal. Raises ToolError (TOOL_FAILED) when none is given.
std::unique_ptr<PasswordCipher> askOtherPassword(const CommandLine& line, ToolContext& context,
                                                 const std::string& file);

// How a password that is to be typed twice is asked: the option that gives
// it once instead, the two prompts, and the refusal of two that differ.
struct PasswordPrompts {
    std::string option;
    std::string first;
    std::string again;
    std::string differ;
};

// A password that will fix a journal's key: from the option once, or typed
// twice on the terminal; a short one gets a warning on standard error.
// Raises ToolError (TOOL_FAILED) when the entries differ or are rejected.
void askPasswordTwice(const CommandLine& line, ToolContext& context, const PasswordPrompts& prompts,
                      Password& password);

// The password of a journal that is to be made (or is empty, and takes any
// password): asked as askPasswordTwice asks, from --password-fd once.
std::unique_ptr<PasswordCipher> askFirstPassword(const CommandLine& line, ToolContext& context,
                                                 const std::string& journal);

// The new password for rekey: from --new-password-fd once, or typed twice
// on the terminal; a short one gets a warning on standard error. Raises
// ToolError (TOOL_FAILED) when the entries differ or when it gives the key
// it is to replace, oldKey, since the old password would still open the journal.
std::unique_ptr<PasswordCipher> askNewPassword(const CommandLine& line, ToolContext& context,
                                               const PasswordCipher& oldKey);

// A journal read in one pass: the file and its survey, under a key that the
// caller keeps. `listener` hears of every live text as the pass meets it.
class SurveyedJournal {
public:
    SurveyedJournal(const std::string& fileName, BlockCipher& key, ToolContext& context,
                    const std::string& task, const TextListener& listener = {},
                    const RecordListener& recordListener = {});

    // Raises ToolError unless the key fits (TOOL_UNREADABLE) and velk itself
    // could open the file (TOOL_FAILED).
    void requireOpenable() const;
    // Raises ToolError unless the key fits and the file has no damage at all.
    void requireHealthy() const;

    const std::string& name() const { return fileName; }
    // The file as it was opened for the pass.
    const struct stat& status() const { return journalFile.status(); }
    BlockFile& blocks() { return file; }
    const JournalSurvey& survey() const { return survey_; }

private:
    std::string fileName;
    JournalFile journalFile;  // read only, no lock: works beside a running velk
    BlockFile file;
    Progress progress;
    JournalSurvey survey_;
};

// The texts velk shows and the records of other kinds it keeps, in the
// order of a journal written anew.
std::vector<DayText> recordsToCarry(const JournalSurvey& survey);

// Writes the texts, in the order given and read from `source` where they
// lie in a file, as a new journal in place of target (overwrite) or as the
// new file target. Returns its size. With `readAs`, the file in place of
// which it goes must still be as that lock found it when the new one is
// renamed over it; else nothing is written over it and Exception
// (changedWhileRunningText) is raised.
std::uint64_t writeJournal(const std::string& target, const FileAccess& access, BlockCipher& cipher,
                           const std::vector<DayText>& texts, BlockFile& source, bool overwrite,
                           ToolContext& context, const JournalLock* readAs = nullptr);

}  // namespace velk
