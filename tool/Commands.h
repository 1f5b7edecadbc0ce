#pragma once

// The commands of velk-tool and what they share.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "CommandLine.h"
#include "JournalLock.h"
#include "JournalSurvey.h"
#include "Password.h"
#include "Progress.h"
#include "Tool.h"
#include "crypto/PasswordCipher.h"
#include "journal/Backups.h"
#include "journal/BlockFile.h"
#include "journal/JournalFile.h"
#include "journal/JournalKey.h"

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

// The password a command was given, kept for as long as the command runs
// (in a buffer that is wiped when it goes), so that each file's key is made
// by that file's own rule: a merge's copies and a journal's backups may
// each have a salt of their own. Each rule's key is made once.
class JournalKeys {
public:
    JournalKeys() = default;
    JournalKeys(const JournalKeys&) = delete;
    JournalKeys& operator=(const JournalKeys&) = delete;

    Password& password() { return password_; }
    const Password& password() const { return password_; }
    // The key by `rule`, made at its first use (an Argon2id derivation for
    // a hardened rule).
    JournalKey keyFor(const KeyRule& rule) { return {cipher(rule), rule}; }
    PasswordCipher& cipher(const KeyRule& rule);

private:
    Password password_;
    std::vector<std::pair<KeyRule, std::unique_ptr<PasswordCipher>>> keys_;
};

// Writes every backup of the journal anew under newKey (rekey). Backups that
// do not open with the old password, or are damaged, are left and reported
// on context.err; false when there was one.
bool rekeyBackups(const std::string& journal, JournalKeys& oldKeys, const JournalKey& newKey, ToolContext& context);
// The backups of the journal that open with the password: their first
// record's first block shows the signature under the key of their own rule.
std::vector<BackupFile> backupsUnder(const std::string& journal, JournalKeys& keys);

// The journal opened for reading, without a lock, so that it works beside a
// running velk. Raises ToolError (TOOL_UNREADABLE) with the "Can't open"
// text, also for a FIFO, a device or a folder.
JournalFile openForReading(const std::string& fileName);
// The rule that the file's preamble names. Raises ToolError (TOOL_FAILED)
// for a damaged preamble.
KeyRule keyRuleIn(const JournalFile& file);

// Raises ToolError unless the key fits (TOOL_UNREADABLE) and velk itself
// could open the file so read (TOOL_FAILED).
void requireOpenableJournal(const ReadSummary& summary, const std::string& fileName);

// The journal's password, from --password-fd or the terminal. Raises
// ToolError (TOOL_FAILED) when none is given or the entry is rejected.
std::unique_ptr<JournalKeys> askJournalPassword(const CommandLine& line, ToolContext& context,
                                                const std::string& journal);
// The same, handing over the file as opened for that check: a reader goes on
// with the file it checked rather than open the name again.
std::unique_ptr<JournalKeys> askJournalPassword(const CommandLine& line, ToolContext& context,
                                                const std::string& journal, JournalFile& opened);

// The password of another file that a merge reads, which does not open with
// the journal's: from --other-password-fd (a line each time one is needed)
// or the terminal. Raises ToolError (TOOL_FAILED) when none is given.
std::unique_ptr<JournalKeys> askOtherPassword(const CommandLine& line, ToolContext& context,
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
// twice on the terminal; a short one for a legacy key (halfCounts) gets a
// warning on standard error. Raises ToolError (TOOL_FAILED) when the entries
// differ or are rejected.
void askPasswordTwice(const CommandLine& line, ToolContext& context, const PasswordPrompts& prompts,
                      Password& password, bool halfCounts = true);

// The password of a journal that is to be made (or is empty, and takes any
// password): asked as askPasswordTwice asks, from --password-fd once. A new
// journal has the legacy key, as velk's own.
std::unique_ptr<JournalKeys> askFirstPassword(const CommandLine& line, ToolContext& context,
                                              const std::string& journal);

// The new password for rekey, for a journal of `oldRule` to be written
// under `newRule`: from --new-password-fd once, or typed twice on the
// terminal; a short one for the legacy rule gets a warning on standard
// error. Raises ToolError (TOOL_FAILED) when the entries differ, or when the
// old password would still open the journal: the same key under the legacy
// rule, the same password for a hardened journal rekeyed as it is. A change
// of kind, and --harden, take the same password.
std::unique_ptr<JournalKeys> askNewPassword(const CommandLine& line, ToolContext& context, JournalKeys& oldKeys,
                                            const KeyRule& oldRule, const KeyRule& newRule);

// A journal read in one pass: the file and its survey, under the key of
// the file's own rule. `listener` hears of every live text as the pass
// meets it. Raises ToolError (TOOL_FAILED) for a damaged preamble.
class SurveyedJournal {
public:
    SurveyedJournal(const std::string& fileName, JournalKeys& keys, ToolContext& context,
                    const std::string& task, const TextListener& listener = {},
                    const RecordListener& recordListener = {});

    // Raises ToolError unless the key fits (TOOL_UNREADABLE) and velk itself
    // could open the file (TOOL_FAILED).
    void requireOpenable() const;
    // Raises ToolError unless the key fits and the file has no damage at all.
    void requireHealthy() const;

    const std::string& name() const { return fileName_; }
    // The file as it was opened for the pass.
    const struct stat& status() const { return journalFile_.status(); }
    BlockFile& blocks() { return file_; }
    const JournalSurvey& survey() const { return survey_; }
    // The key it was read with: a journal written anew under it opens with
    // the same password, and keeps the kind and the salt.
    const JournalKey& key() const { return key_; }
    // The file as it was opened: its size (the preamble's too) and preamble.
    const JournalFile& journal() const { return journalFile_; }

private:
    std::string fileName_;
    JournalFile journalFile_;  // read only, no lock: works beside a running velk
    JournalKey key_;
    BlockFile file_;
    Progress progress_;
    JournalSurvey survey_;
};

// Names on standard error each day that velk has but cannot read whole:
// "velk-tool: the text of DAY (offset N) cannot be read whole" and `what
// follows`, so that it is not silently left out.
void tellUnreadable(const std::vector<TextCopy>& unreadable, std::string_view whatFollows, ToolContext& context);
// The same, pointing at recover, and TOOL_FAILED when there was one.
int warnUnreadable(const std::vector<TextCopy>& unreadable, ToolContext& context);

// The texts velk shows and the records of other kinds it keeps, in the
// order of a journal written anew.
std::vector<DayText> recordsToCarry(const JournalSurvey& survey);

// Writes the texts, in the order given and read from `source` where they
// lie in a file, as a new journal in place of target (overwrite) or as the
// new file target. Returns its size. With `readAs`, the file in place of
// which it goes must still be as that lock found it when the new one is
// renamed over it; else nothing is written over it and Exception
// (changedWhileRunningText) is raised.
std::uint64_t writeJournal(const std::string& target, const FileAccess& access, const JournalKey& key,
                           const std::vector<DayText>& texts, BlockFile& source, bool overwrite,
                           ToolContext& context, const JournalLock* readAs = nullptr);

// What every command that writes the journal anew does first and last: the
// journal locked (refused with further names) before its password is asked,
// and the new file put in its place only while it is still the file locked.
class JournalRewrite {
public:
    // `keys`: the password when the command asked it already (a new
    // journal's, typed twice); otherwise it is asked once the lock is held.
    JournalRewrite(const CommandLine& line, ToolContext& context, const std::string& journal,
                   std::unique_ptr<JournalKeys> keys = nullptr);

    const JournalLock& lock() const { return lock_; }
    JournalKeys& keys() { return *keys_; }
    // The new file, to be built by the command and committed with commitOver(lock().state(), ...).
    ReplacementFile replacement() const;
    // The records under `key`, read from `source` where they lie in a file,
    // as the journal written anew (writeJournal). Returns its size.
    std::uint64_t write(const JournalKey& key, const std::vector<DayText>& records, BlockFile& source,
                        ToolContext& context) const;

private:
    JournalLock lock_;
    std::unique_ptr<JournalKeys> keys_;
};

}  // namespace velk
