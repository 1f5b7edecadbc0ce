// What the commands share: passwords, the one reading pass, the one way of
// writing a journal.

#include "Commands.h"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "JournalLock.h"
#include "RunSignals.h"
#include "ToolError.h"
#include "journal/DayKey.h"
#include "journal/Exception.h"
#include "journal/FileNames.h"
#include "journal/JournalBuilder.h"
#include "journal/PasswordLimits.h"
#include "journal/Utf8.h"

namespace velk {

namespace {

// Once the option is given, the terminal is not a fallback: a descriptor that yields nothing is an
// error, so a script is not left waiting at a prompt.
void readPassword(const CommandLine& line, ToolContext& context, const std::string& option,
                  const std::string& prompt, Password& password) {
    SecretLine typed;
    if (line.has(option)) {
        const int fd = line.descriptor(option);
        if (!readSecretLine(fd, typed)) {
            throw ToolError{TOOL_FAILED, "No password could be read from file descriptor " +
                                             std::to_string(fd) + "."};
        }
    } else if (!context.askTerminal(prompt, typed)) {
        throw ToolError{TOOL_FAILED, "There is no terminal to ask for the password on; give it with --" +
                                         option + " N."};
    }
    // assign() hands back a text when it refuses the entry, and that text becomes the error
    // message.
    if (const auto rejected = password.assign(typed)) throw ToolError{TOOL_FAILED, *rejected};
}

}  // namespace

JournalFile openForReading(const std::string& fileName) {
    JournalFile file;
    if (const auto failure = JournalFile::open(fileName, JournalFile::Mode::Read, file)) {
        throw ToolError{TOOL_UNREADABLE, failure->message};
    }
    return file;
}

// Turns the journal's own Exception into a ToolError, so that callers here have one kind of
// failure to expect from a damaged preamble.
KeyRule keyRuleIn(const JournalFile& file) {
    try {
        return file.keyRule();
    } catch (const Exception& damaged) {
        throw ToolError{TOOL_FAILED, toUtf8(damaged.message())};
    }
}

// The password must be set before the first call: a key found for the rule is returned as it was
// made, even if the password has changed since. The ciphers are held by pointer, so a returned
// reference stays good when the vector grows for another rule.
PasswordCipher& JournalKeys::cipher(const KeyRule& rule) {
    for (const auto& [made, cipher] : keys_) {
        if (made == rule) return *cipher;
    }
    keys_.emplace_back(rule, cipherFor(password_.units(), rule));
    return *keys_.back().second;
}

std::unique_ptr<JournalKeys> askJournalPassword(const CommandLine& line, ToolContext& context,
                                                const std::string& journal) {
    // This caller has no use for the file, so it is opened only for the checks and dropped on
    // return.
    JournalFile opened;
    return askJournalPassword(line, context, journal, opened);
}

std::unique_ptr<JournalKeys> askJournalPassword(const CommandLine& line, ToolContext& context,
                                                const std::string& journal, JournalFile& opened) {
    // Nobody should type a password for a file that cannot be read anyway,
    // nor for one whose key cannot be made.
    opened = openForReading(journal);
    // The rule itself is not needed yet; the call is made for the error it raises on a damaged
    // preamble, before anyone is prompted.
    keyRuleIn(opened);
    auto keys = std::make_unique<JournalKeys>();
    readPassword(line, context, "password-fd", "Password for \"" + journal + "\": ", keys->password());
    return keys;
}

std::unique_ptr<JournalKeys> askOtherPassword(const CommandLine& line, ToolContext& context,
                                              const std::string& file) {
    auto keys = std::make_unique<JournalKeys>();
    readPassword(line, context, "other-password-fd",
                 "Password for \"" + escapedName(file) + "\" (it does not open with the journal's): ",
                 keys->password());
    return keys;
}

// The length warning comes between the two entries, so someone at the terminal can still turn back
// before confirming. It does not refuse the password.
void askPasswordTwice(const CommandLine& line, ToolContext& context, const PasswordPrompts& prompts,
                      Password& password, bool halfCounts) {
    readPassword(line, context, prompts.option, prompts.first, password);
    if (halfCounts && password.size() < STRONG_PASSWORD_UNITS) {
        context.err << "velk-tool: warning: this password has fewer than " << STRONG_PASSWORD_UNITS
                    << " characters, and only the first half of a password's characters count "
                       "(rekey --harden makes every one count).\n";
        context.err.flush();
    }
    // Only a typed entry is repeated, since a slip of the fingers is what the second one catches;
    // a password from the option is read once.
    if (!line.has(prompts.option)) {
        Password again;
        readPassword(line, context, prompts.option, prompts.again, again);
        if (!(password == again)) throw ToolError{TOOL_FAILED, prompts.differ};
    }
}

std::unique_ptr<JournalKeys> askNewPassword(const CommandLine& line, ToolContext& context, JournalKeys& oldKeys,
                                            const KeyRule& oldRule, const KeyRule& newRule) {
    auto keys = std::make_unique<JournalKeys>();
    Password& password = keys->password();
    askPasswordTwice(line, context,
                     {"new-password-fd", "New password: ", "New password again: ",
                      "The two entries differ; the password stays as it was."},
                     password, !newRule);
    // Rewritten under another kind (or hardened anew), the journal opens with
    // no old key, whatever the password.
    if (newRule.has_value() != oldRule.has_value() || line.has("harden")) return keys;
    // From here both rules are of the same kind. An empty rule means the legacy key, where two
    // different passwords can give one key because later characters do not count. So the keys are
    // compared, not the passwords: a change in the uncounted part alone is refused.
    if (!newRule) {
        if (keys->cipher(newRule).sameKey(oldKeys.cipher(oldRule))) {
            throw ToolError{TOOL_FAILED, "The new password gives the same key as the old one: only its first " +
                                             std::to_string(PasswordCipher::unitsInKey(password.size())) +
                                             " characters count."};
        }
    } else if (password == oldKeys.password()) {
        // Under a hardened rule the passwords themselves are compared, which spares a costly
        // derivation for each side.
        throw ToolError{TOOL_FAILED, "The new password is the old one, which would still open the journal."};
    }
    return keys;
}

// The journal may exist already and be empty but for a preamble, so keyRuleOf() decides whether
// the warning about half the characters applies: it does only when there is no rule.
std::unique_ptr<JournalKeys> askFirstPassword(const CommandLine& line, ToolContext& context,
                                              const std::string& journal) {
    auto keys = std::make_unique<JournalKeys>();
    // A new journal has the legacy key, as velk's own; a hardened one of
    // its preamble alone has the rule that names.
    askPasswordTwice(line, context,
                     {"password-fd", "Password for the new journal \"" + journal + "\": ",
                      "The same password again: ",
                      "The two entries differ; no journal was made."},
                     keys->password(), keyRuleOf(journal) == std::nullopt);
    return keys;
}

// Each member is built from those before it: the file gives the rule, the rule the key, and the
// file and key together the blocks that the survey reads. Members are initialised in the order the
// class declares them, so that order must not be changed. The key is a copy that refers to what
// `keys` made, so `keys` is best kept alive as long as this object.
SurveyedJournal::SurveyedJournal(const std::string& fileName, JournalKeys& keys, ToolContext& context,
                                 const std::string& task, const TextListener& listener,
                                 const RecordListener& recordListener)
    : fileName_(fileName),
      journalFile_(openForReading(fileName)),
      key_(keys.keyFor(keyRuleIn(journalFile_))),
      file_(journalFile_, key_.cipher),
      progress_(context.err, context.errIsTerminal, task),
      survey_(file_, progress_, listener, recordListener) {}

// The password is judged first, because a wrong one would otherwise be reported as damage and send
// the user to recover for nothing. The two cases also end with different statuses.
void requireOpenableJournal(const ReadSummary& summary, const std::string& fileName) {
    if (summary.wrongPassword()) throw ToolError{TOOL_UNREADABLE, wrongPasswordText(fileName)};
    if (summary.strict != StrictVerdict::Opens) {
        throw ToolError{TOOL_FAILED, "\"" + fileName +
                                         "\" is damaged, and velk cannot open it. \"velk-tool verify\" "
                                         "tells where; \"velk-tool recover\" saves what can be read."};
    }
}

void SurveyedJournal::requireOpenable() const { requireOpenableJournal(survey_.scan(), fileName_); }

// Stricter than requireOpenable(), which runs first so that a wrong password or a file velk
// refuses gets its own message. What is left for the second check is a journal that velk opens but
// that still has damage somewhere.
void SurveyedJournal::requireHealthy() const {
    requireOpenable();
    if (!survey_.healthy()) {
        throw ToolError{TOOL_FAILED, "\"" + fileName_ +
                                         "\" is damaged, so it was left as it is. \"velk-tool verify\" "
                                         "tells where; \"velk-tool recover\" saves what can be read."};
    }
}

// `whatFollows` is put straight after "whole" and before the full stop, so it must bring its own
// punctuation, as "; ..." does. An empty list prints nothing.
void tellUnreadable(const std::vector<TextCopy>& unreadable, std::string_view whatFollows, ToolContext& context) {
    for (const TextCopy& copy : unreadable) {
        context.err << "velk-tool: the text of " << longDate(copy.day) << " (offset " << copy.offset
                    << ") cannot be read whole" << whatFollows << ".\n";
    }
}

// Returns the status instead of throwing, so a command can still deliver the texts that were
// readable and report failure at the end.
int warnUnreadable(const std::vector<TextCopy>& unreadable, ToolContext& context) {
    tellUnreadable(unreadable, "; \"velk-tool recover\" saves what is left", context);
    return unreadable.empty() ? TOOL_OK : TOOL_FAILED;
}

// Both lists are needed: carrying over the texts alone would drop the records of other kinds from
// the rewritten journal.
std::vector<DayText> recordsToCarry(const JournalSurvey& survey) {
    return inRecordOrder(survey.velkTexts(), survey.keptRecords());
}

// The lock is taken in the initialiser list, before anything is asked, and a journal with further
// names is refused before the prompt too. After the constructor keys_ is set, since
// askJournalPassword() either returns keys or throws; keys() relies on that.
JournalRewrite::JournalRewrite(const CommandLine& line, ToolContext& context, const std::string& journal,
                               std::unique_ptr<JournalKeys> keys)
    : lock_(journal), keys_(std::move(keys)) {
    lock_.requireOneName();
    if (!keys_) keys_ = askJournalPassword(line, context, journal);
}

ReplacementFile JournalRewrite::replacement() const {
    return ReplacementFile(resolvedPath(lock_.name()), lock_.access(), &commandLineSteps());
}

// Passing the lock makes writeJournal() commit against the state the lock recorded, so the `true`
// for overwrite has no effect on this path.
std::uint64_t JournalRewrite::write(const JournalKey& key, const std::vector<DayText>& records, BlockFile& source,
                                    ToolContext& context) const {
    return writeJournal(resolvedPath(lock_.name()), lock_.access(), key, records, source, true, context, &lock_);
}

// Builds the whole journal in a ReplacementFile and gives it the target's name only at the commit,
// so an exception while reading or building comes before the target is touched. `overwrite` counts
// only without `readAs`.
std::uint64_t writeJournal(const std::string& target, const FileAccess& access, const JournalKey& key,
                           const std::vector<DayText>& texts, BlockFile& source, bool overwrite,
                           ToolContext& context, const JournalLock* readAs) {
    ReplacementFile replacement(target, access, &commandLineSteps());
    JournalBuilder builder(replacement.descriptor(), key);
    Progress progress(context.err, context.errIsTerminal, "writing");
    std::uint64_t total = 0;
    // Progress is measured in text length, not in records: texts of 300 and 100 give a total of
    // 400, with updates at 300 and 400. The sum needs a pass of its own because start() wants it
    // beforehand.
    for (const DayText& text : texts) total += text.length;
    progress.start(total);
    std::uint64_t done = 0;
    for (const DayText& text : texts) {
        builder.add(text.day, text.recordType, text.recordNumber, dataOf(text, source), text.length);
        done += text.length;
        progress.update(done);
    }
    // The builder must finish before the commit, or an incomplete journal would be put in place.
    builder.finish();
    progress.finish();
    // With a lock, the file to be replaced must still match the recorded state; without one,
    // `overwrite` alone says whether an existing target may be replaced.
    if (readAs != nullptr) {
        replacement.commitOver(readAs->state(), readAs->name());
    } else {
        replacement.commit(overwrite);
    }
    return builder.size();
}

}  // namespace velk
