// show: one day's text as velk shows it, or every earlier year's text of
// its date, read without a lock.

#include <algorithm>
#include <cctype>

#include "Commands.h"
#include "OnThisDay.h"
#include "ShownDays.h"
#include "ToolError.h"
#include "journal/DayKey.h"

namespace velk {

namespace {

// Every earlier year's text of the day's month and day (the days that
// `source` holds), newest first, each under its long date.
int showOnThisDay(ShownDays& source, DayKey day, ToolContext& context) {
    const std::vector<const TextCopy*>& texts = source.texts();
    bool shownAny = false;
    for (auto text = texts.rbegin(); text != texts.rend(); ++text) {
        const std::string_view shown = source.shownText(**text);
        if (shown.empty()) continue;
        if (shownAny) context.out.put('\n');
        context.out << longDate((*text)->day) << '\n';
        context.out.write(shown.data(), static_cast<std::streamsize>(shown.size()));
        if (shown.back() != '\n') context.out.put('\n');
        shownAny = true;
    }
    const std::vector<TextCopy>& unreadable = source.unreadable();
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
    const bool dateForm = text.size() == 10 && text[4] == '-' && text[7] == '-' &&
                          std::all_of(text.begin(), text.end(), [](char c) { return c == '-' || std::isdigit(static_cast<unsigned char>(c)); });
    if (dateForm) throw ToolError{TOOL_USAGE, "\"" + text + "\" is no real date"};
    throw ToolError{TOOL_USAGE, "\"" + text + "\" is no date of the form YYYY-MM-DD"};
}

}  // namespace

// The headers, then the day's record: no other text is read.
int runShow(const CommandLine& line, ToolContext& context) {
    line.expectOperands(1, 2);
    const std::string& journal = line.operands()[0];
    const DayKey day =
        line.operands().size() == 2 ? dayOperand(line.operands()[1]) : currentJournalDay(context.clock());
    JournalFile file;
    const std::unique_ptr<JournalKeys> keys = askJournalPassword(line, context, journal, file);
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
        if (!shown.empty() && shown.back() != '\n') context.out.put('\n');
        return TOOL_OK;
    }
    if (!source.unreadable().empty()) return warnUnreadable(source.unreadable(), context);
    context.err << "velk-tool: \"" << journal << "\" has no text for " << longDate(day) << ".\n";
    return TOOL_FAILED;
}

}  // namespace velk
