// What the commands share: passwords, the one reading pass, the one way of
// writing a journal.

#include "Commands.h"

#include <fcntl.h>
#include <unistd.h>

#include "SafeFile.h"
#include "ToolError.h"
#include "journal/JournalBuilder.h"
#include "journal/PasswordLimits.h"
#include "journal/Utf8.h"

namespace velk {

namespace {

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

std::unique_ptr<PasswordCipher> askJournalPassword(const CommandLine& line, ToolContext& context,
                                                   const std::string& journal) {
    JournalFile opened;
    return askJournalPassword(line, context, journal, opened);
}

std::unique_ptr<PasswordCipher> askJournalPassword(const CommandLine& line, ToolContext& context,
                                                   const std::string& journal, JournalFile& opened) {
    // Nobody should type a password for a file that cannot be read anyway.
    opened = openForReading(journal);
    Password password;
    readPassword(line, context, "password-fd", "Password for \"" + journal + "\": ", password);
    return std::make_unique<PasswordCipher>(password.units());
}

std::unique_ptr<PasswordCipher> askOtherPassword(const CommandLine& line, ToolContext& context,
                                                 const std::string& file) {
    Password password;
    readPassword(line, context, "other-password-fd",
                 "Password for \"" + escapedName(file) + "\" (it does not open with the journal's): ", password);
    return std::make_unique<PasswordCipher>(password.units());
}

void askPasswordTwice(const CommandLine& line, ToolContext& context, const PasswordPrompts& prompts,
                      Password& password) {
    readPassword(line, context, prompts.option, prompts.first, password);
    if (password.size() < STRONG_PASSWORD_UNITS) {
        context.err << "velk-tool: warning: this password has fewer than " << STRONG_PASSWORD_UNITS
                    << " characters, and only the first half of a password's characters count.\n";
        context.err.flush();
    }
    if (!line.has(prompts.option)) {
        Password again;
        readPassword(line, context, prompts.option, prompts.again, again);
        if (!(password == again)) throw ToolError{TOOL_FAILED, prompts.differ};
    }
}

std::unique_ptr<PasswordCipher> askNewPassword(const CommandLine& line, ToolContext& context,
                                               const PasswordCipher& oldKey) {
    Password password;
    askPasswordTwice(line, context,
                     {"new-password-fd", "New password: ", "New password again: ",
                      "The two entries differ; the password stays as it was."},
                     password);
    auto newKey = std::make_unique<PasswordCipher>(password.units());
    if (newKey->sameKey(oldKey)) {
        throw ToolError{TOOL_FAILED, "The new password gives the same key as the old one: only its first " +
                                         std::to_string(PasswordCipher::unitsInKey(password.size())) +
                                         " characters count."};
    }
    return newKey;
}

std::unique_ptr<PasswordCipher> askFirstPassword(const CommandLine& line, ToolContext& context,
                                                 const std::string& journal) {
    Password password;
    askPasswordTwice(line, context,
                     {"password-fd", "Password for the new journal \"" + journal + "\": ",
                      "The same password again: ",
                      "The two entries differ; no journal was made."},
                     password);
    return std::make_unique<PasswordCipher>(password.units());
}

SurveyedJournal::SurveyedJournal(const std::string& fileName, BlockCipher& key, ToolContext& context,
                                 const std::string& task, const TextListener& listener,
                                 const RecordListener& recordListener)
    : fileName(fileName),
      journalFile(openForReading(fileName)),
      file(journalFile, key),
      progress(context.err, context.errIsTerminal, task),
      survey_(file, progress, listener, recordListener) {}

void requireOpenableJournal(const ReadSummary& summary, const std::string& fileName) {
    if (summary.wrongPassword()) throw ToolError{TOOL_UNREADABLE, wrongPasswordText(fileName)};
    if (summary.strict != StrictVerdict::Opens) {
        throw ToolError{TOOL_FAILED, "\"" + fileName +
                                         "\" is damaged, and velk cannot open it. \"velk-tool verify\" "
                                         "tells where; \"velk-tool recover\" saves what can be read."};
    }
}

void SurveyedJournal::requireOpenable() const { requireOpenableJournal(survey_.scan(), fileName); }

void SurveyedJournal::requireHealthy() const {
    requireOpenable();
    if (!survey_.healthy()) {
        throw ToolError{TOOL_FAILED, "\"" + fileName +
                                         "\" is damaged, so it was left as it is. \"velk-tool verify\" "
                                         "tells where; \"velk-tool recover\" saves what can be read."};
    }
}

std::vector<DayText> recordsToCarry(const JournalSurvey& survey) {
    return inRecordOrder(survey.velkTexts(), survey.keptRecords());
}

std::uint64_t writeJournal(const std::string& target, const FileAccess& access, BlockCipher& cipher,
                           const std::vector<DayText>& texts, BlockFile& source, bool overwrite,
                           ToolContext& context, const JournalLock* readAs) {
    ReplacementFile replacement(target, access, OnEndingSignal::RemoveFile);
    JournalBuilder builder(replacement.descriptor(), cipher);
    Progress progress(context.err, context.errIsTerminal, "writing");
    std::uint64_t total = 0;
    for (const DayText& text : texts) total += text.length;
    progress.start(total);
    std::uint64_t done = 0;
    for (const DayText& text : texts) {
        builder.add(text.day, text.recordType, text.recordNumber, dataOf(text, source), text.length);
        done += text.length;
        progress.update(done);
    }
    builder.finish();
    progress.finish();
    if (readAs != nullptr) {
        replacement.commitOver(readAs->state(), readAs->name());
    } else {
        replacement.commit(overwrite);
    }
    return builder.size();
}

}  // namespace velk
