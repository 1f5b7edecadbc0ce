// rekey and compact: the journal written anew, only its live texts, each
// with a fresh growth reserve; the original stays until the new one is whole.

#include "Commands.h"
#include "SafeFile.h"
#include "ToolError.h"

namespace velk {

int runRekey(const CommandLine& line, ToolContext& context) {
    line.expectOperands(1, 1);
    const std::string& journal = line.operands()[0];
    const JournalLock lock(journal);
    SurveyedJournal source(journal, askJournalPassword(line, context, journal), context, "rekey");
    source.requireHealthy();
    const std::unique_ptr<PasswordCipher> newKey = askNewPassword(line, context);
    const std::vector<DayText> texts = source.survey().velkTexts();
    writeJournal(resolvedPath(journal), lock.mode(), *newKey, texts, source.blocks(), true, context);
    context.out << "\"" << journal << "\" now opens with the new password (" << texts.size()
                << " days written anew).\n";
    return TOOL_OK;
}

int runCompact(const CommandLine& line, ToolContext& context) {
    line.expectOperands(1, 1);
    const std::string& journal = line.operands()[0];
    const JournalLock lock(journal);
    SurveyedJournal source(journal, askJournalPassword(line, context, journal), context, "compact");
    source.requireHealthy();
    const std::vector<DayText> texts = source.survey().velkTexts();
    const std::uint64_t before = source.blocks().size();
    const std::uint64_t after =
        writeJournal(resolvedPath(journal), lock.mode(), source.key(), texts, source.blocks(), true, context);
    context.out << "Compacted \"" << journal << "\": " << texts.size() << " days kept, "
                << source.survey().deadRecords() << " dead copies dropped; " << before << " -> " << after
                << " bytes";
    if (after <= before) {
        context.out << ", " << before - after << " bytes reclaimed.\n";
    } else {
        context.out << ": " << after - before
                    << " bytes more, since every text has its full growth reserve again.\n";
    }
    return TOOL_OK;
}

}  // namespace velk
