// rekey and compact: the journal written anew, only its live records, each
// with a fresh growth reserve; the original stays until the new one is whole.

#include "Commands.h"
#include "Counted.h"
#include "ToolError.h"
#include "journal/JournalBuilder.h"

namespace velk {

namespace {

// The rule of the journal written anew: --harden, today's cost with a fresh
// salt; --legacy, none; otherwise the journal keeps its kind, a hardened
// one with a fresh salt.
KeyRule newRuleFor(const CommandLine& line, const KeyRule& oldRule) {
    if (line.has("legacy")) return std::nullopt;
    if (line.has("harden") || oldRule) return newHardenedKeyRule();
    return std::nullopt;
}

// What the journal has become, in the line that reports it.
std::string becomeText(const std::string& journal, const KeyRule& oldRule, const KeyRule& newRule, bool samePassword) {
    std::string text = "\"" + journal + "\" ";
    if (newRule && !oldRule) {
        text += "is hardened now (" + costText(*newRule) + ") and opens with the ";
    } else if (newRule && samePassword) {
        text += "is hardened anew (" + costText(*newRule) + ", a new salt) and opens with the ";
    } else if (!newRule && oldRule) {
        text += "has the legacy key now, which the first half of the password makes, and opens with the ";
    } else {
        text += "now opens with the ";
    }
    return text + (samePassword ? "same password" : "new password");
}

// A rekey that was cut short after the journal but before every backup: the
// journal opens with the new password, some backups still with the old. The
// same rekey run again (the same two passwords) writes those anew, under
// the journal's key as it is now.
int finishRekey(const CommandLine& line, ToolContext& context, const std::string& journal, JournalKeys& oldKeys,
                const KeyRule& rule) {
    const std::unique_ptr<JournalKeys> newKeys = askNewPassword(line, context, oldKeys, rule, rule);
    SurveyedJournal current(journal, *newKeys, context, "rekey");
    if (current.survey().wrongPassword()) throw ToolError{TOOL_UNREADABLE, wrongPasswordText(journal)};
    const std::size_t left = backupsUnder(journal, oldKeys).size();
    const bool all = rekeyBackups(journal, oldKeys, current.key(), context);
    context.out << "\"" << journal << "\" opens with the new password already; "
                << counted(left, "backup", "backups") << " under the old one written anew.\n";
    return all ? TOOL_OK : TOOL_FAILED;
}

}  // namespace

int runRekey(const CommandLine& line, ToolContext& context) {
    line.expectOperands(1, 1);
    if (line.has("harden") && line.has("legacy")) {
        throw ToolError{TOOL_USAGE, "--harden and --legacy exclude each other (see: velk-tool rekey --help)"};
    }
    const std::string& journal = line.operands()[0];
    JournalRewrite rewrite(line, context, journal);
    JournalKeys& keys = rewrite.keys();
    SurveyedJournal source(journal, keys, context, "rekey");
    if (source.survey().wrongPassword() && !backupsUnder(journal, keys).empty()) {
        return finishRekey(line, context, journal, keys, source.key().rule);
    }
    source.requireHealthy();
    const std::vector<DayText> records = recordsToCarry(source.survey());
    const KeyRule oldRule = source.key().rule;
    const KeyRule newRule = newRuleFor(line, oldRule);
    if (records.empty() && newRule != oldRule) {
        // A journal without records is an empty file, of the legacy kind.
        throw ToolError{TOOL_FAILED, "\"" + journal + "\" holds no entry yet, so it has no key to change: "
                                     "rekey " + (newRule ? "--harden" : "--legacy") +
                                     " works once velk has saved its first entry."};
    }
    const std::unique_ptr<JournalKeys> newKeys = askNewPassword(line, context, keys, oldRule, newRule);
    const JournalKey newKey = newKeys->keyFor(newRule);
    rewrite.write(newKey, records, source.blocks(), context);
    context.out << becomeText(journal, oldRule, newRule, newKeys->password() == keys.password()) << " ("
                << counted(source.survey().velkTexts().size(), "day", "days") << " written anew).\n";
    if (!rekeyBackups(journal, keys, newKey, context)) {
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
    JournalRewrite rewrite(line, context, journal);
    // The file the lock holds: its kind and salt are the new file's.
    const JournalKey key = rewrite.keys().keyFor(keyRuleIn(rewrite.lock().file()));
    ReplacementFile replacement = rewrite.replacement();
    JournalBuilder builder(replacement.descriptor(), key);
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
    SurveyedJournal source(journal, rewrite.keys(), context, "compact", keep, carry);
    source.requireHealthy();
    if (source.survey().hasExtraCopies()) {
        // An interrupted save left a record twice: only the copy that is
        // read goes into the new file, in a second pass.
        const std::uint64_t size =
            rewrite.write(source.key(), recordsToCarry(source.survey()), source.blocks(), context);
        return reportCompacted(journal, source.survey().velkTexts().size(), source, size, context);
    }
    builder.finish();
    replacement.commitOver(rewrite.lock().state(), journal);
    return reportCompacted(journal, days, source, builder.size(), context);
}

int reportCompacted(const std::string& journal, std::uint64_t days, SurveyedJournal& source, std::uint64_t after,
                    ToolContext& context) {
    const auto before = static_cast<std::uint64_t>(source.journal().status().st_size);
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
