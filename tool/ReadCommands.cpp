// export and show: the days as velk shows them, read without a lock.

#include <algorithm>
#include <cctype>
#include <optional>

#include "Commands.h"
#include "Counted.h"
#include "ExportFormat.h"
#include "ExportOutput.h"
#include "IsoDate.h"
#include "OnThisDay.h"
#include "SafeFile.h"
#include "ShownDays.h"
#include "ToolError.h"
#include "journal/DayKey.h"

namespace velk {

namespace {

// Without the format option the export is Markdown. Names must match exactly, so "JSON" is a usage
// error and not taken for json.
ExportFormat formatOption(const CommandLine& line) {
    if (!line.has("format")) return ExportFormat::Markdown;
    const std::string& name = line.value("format");
    if (name == "markdown") return ExportFormat::Markdown;
    if (name == "text") return ExportFormat::Text;
    if (name == "json") return ExportFormat::Json;
    throw ToolError{TOOL_USAGE, "unknown format \"" + name + "\": markdown, text or json"};
}

// Days that velk has but cannot read whole are named, not silently left out.
int warnUnreadable(const std::vector<TextCopy>& unreadable, ToolContext& context) {
    for (const TextCopy& copy : unreadable) {
        context.err << "velk-tool: the text of " << longDate(copy.day) << " (offset " << copy.offset
                    << ") cannot be read whole; \"velk-tool recover\" saves what is left.\n";
    }
    return unreadable.empty() ? TOOL_OK : TOOL_FAILED;
}

// An export holds days' texts; what else the journal keeps stays there.
void noteOtherRecords(std::size_t count, ToolContext& context) {
    if (count == 0) return;
    context.err << "velk-tool: " << counted(count, "record of another kind is", "records of other kinds are")
                << " not part of the export; the journal keeps them.\n";
}

// Bad UTF-8 is a warning and leaves the exit code alone. The format must be the one just written,
// since the wording for JSON tells of replaced bytes.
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
        const auto* data = reinterpret_cast<const char*>(dataOf(copy->held(), file));
        if (!copy->validUtf8) invalid.push_back(copy->day);
        writer.add(copy->day, {data, copy->shownLength}, copy->validUtf8);
    }
    writer.finish();
    return invalid;
}

// Every earlier year's text of the day's month and day (the days that
// `source` holds), newest first, each under its long date.
int showOnThisDay(ShownDays& source, DayKey day, ToolContext& context) {
    // Walked from the back below: texts() has to be in ascending day order for the newest year to
    // come first.
    const std::vector<const TextCopy*>& texts = source.texts();
    bool shownAny = false;
    for (auto text = texts.rbegin(); text != texts.rend(); ++text) {
        const std::string_view shown = source.shownText(**text);
        // An empty text is passed over before its heading is written and doesn't count as shown,
        // so a day with nothing else can still end in the "no text" message. It also keeps
        // shown.back() valid.
        if (shown.empty()) continue;
        // The blank line goes before each text but the first, so none is added after the last.
        if (shownAny) context.out.put('\n');
        context.out << longDate((*text)->day) << '\n';
        context.out.write(shown.data(), static_cast<std::streamsize>(shown.size()));
        if (shown.back() != '\n') context.out.put('\n');
        shownAny = true;
    }
    const std::vector<TextCopy>& unreadable = source.unreadable();
    // With unreadable copies this message would mislead, so that case falls through to
    // warnUnreadable, which returns TOOL_FAILED too.
    if (!shownAny && unreadable.empty()) {
        const CivilDate date = dateOfDayKey(day);
        context.err << "velk-tool: \"" << source.name() << "\" has no text of an earlier year on this day ("
                    << MONTH_NAMES[date.month - 1] << ' ' << date.day << ").\n";
        return TOOL_FAILED;
    }
    return warnUnreadable(unreadable, context);
}

// The day an operand names. A text of the date's form that names no date
// of the calendar (2023-02-29) is told apart from one of another form.
DayKey dayOperand(const std::string& text) {
    if (const auto parsed = parseIsoDate(text)) return *parsed;
    // The length is tested first, which keeps text[4] and text[7] in range. "2023-02-29" has ten
    // characters with its dashes in place and gets "no real date"; "2023-2-29" has nine and gets
    // the message about the form. The cast is needed because isdigit is undefined for negative
    // char values.
    const bool dateForm = text.size() == 10 && text[4] == '-' && text[7] == '-' &&
                          std::all_of(text.begin(), text.end(), [](char c) { return c == '-' || std::isdigit(static_cast<unsigned char>(c)); });
    if (dateForm) throw ToolError{TOOL_USAGE, "\"" + text + "\" is no real date"};
    throw ToolError{TOOL_USAGE, "\"" + text + "\" is no date of the form YYYY-MM-DD"};
}

}  // namespace

int runExport(const CommandLine& line, ToolContext& context) {
    line.expectOperands(1, 1);
    const ExportFormat format = formatOption(line);
    const std::string& journal = line.operands()[0];
    // Set up before the password is asked, so an error thrown here comes before the user types
    // anything or the journal is surveyed.
    const std::optional<ExportOutput> output =
        line.has("output") ? std::optional<ExportOutput>(std::in_place, line.value("output"), journal, line.has("force"))
                           : std::nullopt;
    const std::unique_ptr<JournalKeys> key = askJournalPassword(line, context, journal);
    SurveyedJournal source(journal, *key, context, "export");
    source.requireOpenable();
    std::vector<TextCopy> unreadable;
    const std::vector<const TextCopy*> days = source.survey().shownCopies(&unreadable);
    std::vector<DayKey> invalid;
    // Without the option, or when it means standard output, the text goes to context.out.
    // Otherwise ExportOutput supplies the stream, and the lambda passes the invalid days out by
    // reference.
    if (output && !output->isStandardOutput()) {
        output->write([&](std::ostream& out) { invalid = writeExport(out, format, days, source.blocks()); });
    } else {
        invalid = writeExport(context.out, format, days, source.blocks());
    }
    // The remarks follow the export and go to err, so they can't mix into an export on standard
    // output. The code is held back so that the later notes still appear.
    warnInvalid(invalid, format, context);
    const int code = warnUnreadable(unreadable, context);
    noteOtherRecords(source.survey().keptRecords().size(), context);
    // Damage makes the command fail even if every shown text was exported.
    if (source.survey().healthy()) return code;
    context.err << "velk-tool: \"" << journal << "\" is damaged ("
                << counted(source.survey().damage().size(), "problem", "problems")
                << "); this is what velk shows of it. \"velk-tool verify\" tells more.\n";
    return TOOL_FAILED;
}

// The headers, then the day's record: no other text is read.
int runShow(const CommandLine& line, ToolContext& context) {
    line.expectOperands(1, 2);
    const std::string& journal = line.operands()[0];
    // Worked out before the password prompt, so a mistyped date fails at once. With one operand
    // the context's clock decides the day.
    const DayKey day =
        line.operands().size() == 2 ? dayOperand(line.operands()[1]) : currentJournalDay(context.clock());
    JournalFile file;
    const std::unique_ptr<JournalKeys> keys = askJournalPassword(line, context, journal, file);
    // keyRuleIn has to read the file before it is moved into source below. The cipher is a
    // reference obtained from keys, so keys is declared ahead of source and outlives it.
    BlockCipher& key = keys->cipher(keyRuleIn(file));
    const bool onThisDay = line.has("on-this-day");
    ShownDays source(journal, std::move(file), key, [&](DayKey copy) {
        return onThisDay ? fallsOnThisDay(copy, day) : copy == day;
    });
    source.requireOpenable();
    if (onThisDay) return showOnThisDay(source, day, context);
    if (!source.texts().empty()) {
        const std::string_view shown = source.shownText(*source.texts().front());
        context.out.write(shown.data(), static_cast<std::streamsize>(shown.size()));
        // An empty text prints nothing and still succeeds here, unlike in showOnThisDay, which
        // skips it.
        if (!shown.empty() && shown.back() != '\n') context.out.put('\n');
        return TOOL_OK;
    }
    if (!source.unreadable().empty()) return warnUnreadable(source.unreadable(), context);
    context.err << "velk-tool: \"" << journal << "\" has no text for " << longDate(day) << ".\n";
    return TOOL_FAILED;
}

}  // namespace velk
