// verify: a full check of every header and every live text, in plain words.

#include <algorithm>

#include "Commands.h"
#include "Counted.h"
#include "ToolError.h"

namespace velk {

int runVerify(const CommandLine& line, ToolContext& context) {
    line.expectOperands(1, 1);
    const std::string& journal = line.operands()[0];
    const std::unique_ptr<JournalKeys> key = askJournalPassword(line, context, journal);
    SurveyedJournal source(journal, *key, context, "verify");
    const JournalSurvey& survey = source.survey();
    if (survey.wrongPassword()) {
        throw ToolError{TOOL_UNREADABLE, wrongPasswordText(journal) +
                                             " (No header in the file shows the signature.)"};
    }
    std::ostream& out = context.out;
    out << "Journal \"" << journal << "\": "
        << counted(static_cast<std::uint64_t>(source.journal().status().st_size), "byte", "bytes") << '\n';
    if (const KeyRule& rule = source.key().rule) {
        out << "Hardened key: " << costText(*rule) << "; the offsets below count from the end of its "
            << PREAMBLE_SIZE << "-byte preamble.\n";
    }
    out << "Records: " << survey.scan().records << " (" << survey.liveRecords() << " live, "
        << survey.deadRecords() << " dead); dead copies hold " << counted(survey.deadBytes(), "byte", "bytes")
        << '\n';
    // Valid records that velk keeps without reading them: never damage.
    // A header whose fields are damaged is damage (listed below), not a
    // record of another kind.
    const std::size_t others = static_cast<std::size_t>(std::count_if(
        survey.otherCopies().begin(), survey.otherCopies().end(),
        [](const RecordCopy& copy) { return copy.soundHeader && !copy.leftover; }));
    if (others > 0) {
        out << counted(others, "record of another kind", "records of other kinds") << ", kept\n";
    }
    // What an interrupted write left is told, and is no damage.
    if (!survey.notes().empty()) {
        out << "Notes (" << survey.notes().size() << "):\n";
        for (const Finding& finding : survey.notes()) {
            out << "  at offset " << finding.offset << ": " << finding.text << '\n';
        }
    }
    if (survey.healthy()) {
        out << "Healthy: no damage found.\n";
        return TOOL_OK;
    }
    out << "Damage (" << survey.damage().size() << "):\n";
    for (const Finding& finding : survey.damage()) {
        out << "  at offset " << finding.offset << ": " << finding.text << '\n';
    }
    // With no whole header, only a first write cut short gets this far: its
    // first block shows the signature.
    out << (survey.scan().records == 0 ? "Damaged, and the password is right: the first block shows the signature.\n"
                                       : "Damaged, and the password is right: headers show the signature.\n");
    out << (survey.velkRefuses() ? "velk cannot open this file. " : "velk opens this file. ")
        << "\"velk-tool recover\" saves every day that can still be read.\n";
    return TOOL_FAILED;
}

}  // namespace velk
