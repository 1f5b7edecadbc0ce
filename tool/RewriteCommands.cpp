// rekey and compact: the journal written anew, only its live records, each
// with a fresh growth reserve; the original stays until the new one is whole.

#include "Commands.h"
#include "Counted.h"
#include "journal/JournalBuilder.h"
#include "SafeFile.h"
#include "ToolError.h"

namespace velk {

int runRekey(const CommandLine& line, ToolContext& context) {
    line.expectOperands(1, 1);
    const std::string& journal = line.operands()[0];
    const JournalLock lock(journal);
    lock.requireOneName();
    const std::unique_ptr<PasswordCipher> key = askJournalPassword(line, context, journal);
    SurveyedJournal source(journal, *key, context, "rekey");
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
    builder.finish();
    replacement.commitOver(lock.state(), journal);
    const std::uint64_t before = source.blocks().size();
    const std::uint64_t after = builder.size();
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
