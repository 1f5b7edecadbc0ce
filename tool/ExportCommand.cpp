// export: the days as velk shows them, read without a lock, as Markdown,
// plain text or JSON.

#include <optional>

#include "Commands.h"
#include "Counted.h"
#include "ExportFormat.h"
#include "ExportOutput.h"
#include "ToolError.h"
#include "journal/DayKey.h"

namespace velk {

namespace {

// Names are compared exactly, so "JSON" is refused as unknown.
ExportFormat formatOption(const CommandLine& line) {
    if (!line.has("format")) return ExportFormat::Markdown;
    const std::string& name = line.value("format");
    if (name == "markdown") return ExportFormat::Markdown;
    if (name == "text") return ExportFormat::Text;
    if (name == "json") return ExportFormat::Json;
    throw ToolError{TOOL_USAGE, "unknown format \"" + name + "\": markdown, text or json"};
}

// An export holds days' texts; what else the journal keeps stays there.
void noteOtherRecords(std::size_t count, ToolContext& context) {
    if (count == 0) return;
    context.err << "velk-tool: " << counted(count, "record of another kind is", "records of other kinds are")
                << " not part of the export; the journal keeps them.\n";
}

// The wording follows what ExportWriter did: only JSON had its bad bytes replaced, the other
// formats carry them unchanged.
void warnInvalid(const std::vector<DayKey>& days, ExportFormat format, ToolContext& context) {
    for (const DayKey day : days) {
        context.err << "velk-tool: the text of " << longDate(day) << " is not valid UTF-8"
                    << (format == ExportFormat::Json ? "; its bad bytes became U+FFFD.\n" : ".\n");
    }
}

// The texts velk shows, read from the file in day order. Returns the days
// whose text is not valid UTF-8.
std::vector<DayKey> writeExport(std::ostream& out, ExportFormat format,
                                const std::vector<const TextCopy*>& days, BlockFile& file) {
    std::vector<DayKey> invalid;
    ExportWriter writer(out, format);
    for (const TextCopy* copy : days) {
        // The pointer holds only until the next read of the file, so each text goes to the writer
        // before the next one is fetched.
        const auto* data = reinterpret_cast<const char*>(dataOf(copy->held(), file));
        if (!copy->validUtf8) invalid.push_back(copy->day);
        writer.add(copy->day, {data, copy->shownLength}, copy->validUtf8);
    }
    // Needed even without days: it closes the JSON array and empties the writer's buffer, which
    // its destructor does not do.
    writer.finish();
    return invalid;
}

}  // namespace

// Operands, format and output name are checked before the password is asked for, so a wrong option
// or an existing output file ends the run early. The warnings go to the error stream after the
// export is written, which keeps them out of an export on standard output.
int runExport(const CommandLine& line, ToolContext& context) {
    line.expectOperands(1, 1);
    const ExportFormat format = formatOption(line);
    const std::string& journal = line.operands()[0];
    const std::optional<ExportOutput> output =
        line.has("output") ? std::optional<ExportOutput>(std::in_place, line.value("output"), journal, line.has("force"))
                           : std::nullopt;
    const std::unique_ptr<JournalKeys> key = askJournalPassword(line, context, journal);
    SurveyedJournal source(journal, *key, context, "export");
    source.requireOpenable();
    std::vector<TextCopy> unreadable;
    const std::vector<const TextCopy*> days = source.survey().shownCopies(&unreadable);
    std::vector<DayKey> invalid;
    // An output named "-" must take the other branch, as ExportOutput::write knows only devices
    // and new files and would make a file of that name.
    if (output && !output->isStandardOutput()) {
        // The writing runs inside write, which for a new file commits only after it succeeds; an
        // exception on the way leaves the warnings below unreached.
        output->write([&](std::ostream& out) { invalid = writeExport(out, format, days, source.blocks()); });
    } else {
        invalid = writeExport(context.out, format, days, source.blocks());
    }
    warnInvalid(invalid, format, context);
    const int code = warnUnreadable(unreadable, context);
    noteOtherRecords(source.survey().keptRecords().size(), context);
    // The code from warnUnreadable counts only for a healthy journal; damage ends in TOOL_FAILED
    // whatever that code was, though the export has been written by then.
    if (source.survey().healthy()) return code;
    context.err << "velk-tool: \"" << journal << "\" is damaged ("
                << counted(source.survey().damage().size(), "problem", "problems")
                << "); this is what velk shows of it. \"velk-tool verify\" tells more.\n";
    return TOOL_FAILED;
}

}  // namespace velk
