// rekey and compact: the journal written anew, only its live records, each
// with a fresh growth reserve; the original stays until the new one is whole.

#include "Commands.h"
#include "Counted.h"
#include "journal/JournalBuilder.h"
#include "SafeFile.h"
#include "ToolError.h"

namespace velk {

namespace {

// A rekey that was cut short after the journal but before every backup: the
// journal opens with the new password, some backups still with the old. The
// same rekey run again (the same two passwords) writes those anew.
int finishRekey(const CommandLine& line, ToolContext& context, const std::string& journal, PasswordCipher& oldKey) {
    const std::unique_ptr<PasswordCipher> newKey = askNewPassword(line, context, oldKey);
    SurveyedJournal current(journal, *newKey, context, "rekey");
    if (current.survey().wrongPassword()) throw ToolError{TOOL_UNREADABLE, wrongPasswordText(journal)};
    const std::size_t left = backupsUnder(journal, oldKey).size();
    const bool all = rekeyBackups(journal, oldKey, *newKey, context);
    context.out << "\"" << journal << "\" opens with the new password already; "
                << counted(left, "backup", "backups") << " under the old one written anew.\n";
    return all ? TOOL_OK : TOOL_FAILED;
}

}  // namespace

int runRekey(const CommandLine& line, ToolContext& context) {
    line.expectOperands(1, 1);
    const std::string& journal = line.operands()[0];
    const JournalLock lock(journal);
    lock.requireOneName();
    const std::unique_ptr<PasswordCipher> key = askJournalPassword(line, context, journal);
    SurveyedJournal source(journal, *key, context, "rekey");
    if (source.survey().wrongPassword() && !backupsUnder(journal, *key).empty()) {
        return finishRekey(line, context, journal, *key);
    }
    source.requireHealthy();
    const std::unique_ptr<PasswordCipher> newKey = askNewPassword(line, context, *key);
    const std::vector<DayText> records = recordsToCarry(source.survey());
    writeJournal(resolvedPath(journal), lock.access(), *newKey, records, source.blocks(), true, context, &lock);
    context.out << "\"" << journal << "\" now opens with the new password ("
                << counted(source.survey().velkTexts().size(), "day", "days") << " written anew).\n";
    if (!rekeyBackups(journal, *key, *newKey, context)) {
        context.err << "velk-tool: the backups named above still open as before.\n";
        return TOOL_FAILED;
    }
    return TOOL_OK;
}

int reportCompacted(const std::string& journal, std::uint64_t days, SurveyedJournal& source, std::uint64_t after,
                    ToolContext& context);

// One pass: every live text goes into the new file as the survey meets it,
// in the file's own order. Only a healthy journal is committed, and there
// each day has exactly one live copy, which velk shows; otherwise the new
// file is dropped and the journal left as it is.
int runCompact(const CommandLine& line, ToolContext& context) {
    line.expectOperands(1, 1);
    const std::string& journal = line.operands()[0];
    const JournalLock lock(journal);
    lock.requireOneName();
    const std::unique_ptr<PasswordCipher> key = askJournalPassword(line, context, journal);
    ReplacementFile replacement(resolvedPath(journal), lock.access(), OnEndingSignal::RemoveFile);
    JournalBuilder builder(replacement.descriptor(), *key);
    std::uint64_t days = 0;
    const TextListener keep = [&](const TextCopy& copy, const std::uint8_t* data) {
        if (!copy.readableByVelk()) return;  // damage: nothing is committed then
        builder.add(copy.day, data, copy.length);
        ++days;
    };
    // Records of other kinds go along as they are.
    const RecordListener carry = [&](const RecordCopy& copy, const std::uint8_t* data) {
        if (copy.readable()) builder.add(copy.day, copy.recordType, copy.recordNumber, data, copy.length);
    };
    SurveyedJournal source(journal, *key, context, "compact", keep, carry);
    source.requireHealthy();
    if (source.survey().hasExtraCopies()) {
        // An interrupted save left a record twice: only the copy that is
        // read goes into the new file, in a second pass.
        const std::uint64_t size = writeJournal(resolvedPath(journal), lock.access(), *key,
                                                recordsToCarry(source.survey()), source.blocks(), true, context,
                                                &lock);
        return reportCompacted(journal, source.survey().velkTexts().size(), source, size, context);
    }
    builder.finish();
    replacement.commitOver(lock.state(), journal);
    return reportCompacted(journal, days, source, builder.size(), context);
}

int reportCompacted(const std::string& journal, std::uint64_t days, SurveyedJournal& source, std::uint64_t after,
                    ToolContext& context) {
    const std::uint64_t before = source.blocks().size();
    context.out << "Compacted \"" << journal << "\": " << counted(days, "day", "days") << " kept, "
                << counted(source.survey().deadRecords(), "dead copy", "dead copies") << " dropped; " << before
                << " -> " << counted(after, "byte", "bytes");
    if (after <= before) {
        context.out << ", " << counted(before - after, "byte", "bytes") << " reclaimed.\n";
    } else {
        context.out << ": " << counted(after - before, "byte", "bytes")
                    << " more, since every text has its full growth reserve again.\n";
    }
    return TOOL_OK;
}

}  // namespace velk
