// search: the days whose text matches a pattern, with the matching lines,
// as grep shows them. Only reads, so it works beside a running velk.

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <new>
#include <vector>

#include "Commands.h"
#include "Counted.h"
#include "DateTexts.h"
#include "IsoDate.h"
#include "TextSearch.h"
#include "ToolError.h"
#include "journal/Exception.h"
#include "journal/Utf8.h"

namespace velk {

namespace {

struct Line {
    std::size_t start = 0;
    std::size_t end = 0;  // before its line break
};

std::vector<Line> linesOf(std::string_view text) {
    std::vector<Line> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        lines.push_back({start, end});
        start = end + 1;
    }
    return lines;
}

std::size_t contextOption(const CommandLine& line) {
    if (!line.has("context")) return 0;
    const std::string& text = line.value("context");
    std::size_t count = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    if (error != std::errc() || end != text.data() + text.size()) {
        throw ToolError{TOOL_USAGE, "--context needs a number of lines, not \"" + text +
                                        "\" (see: velk-tool search --help)"};
    }
    return count;
}

// The matching lines and `context` lines around them, numbered as grep -n
// numbers them ("3:" a match, "4-" around it, "--" between groups).
void printLines(std::ostream& out, std::string_view text, const std::vector<Line>& lines,
                const std::vector<bool>& matched, std::size_t context) {
    std::vector<bool> shown(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!matched[i]) continue;
        const std::size_t last = std::min(lines.size() - 1, i + std::min(context, lines.size()));
        for (std::size_t k = i > context ? i - context : 0; k <= last; ++k) shown[k] = true;
    }
    bool gap = false, printed = false;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        if (!shown[k]) {
            gap = printed;
            continue;
        }
        if (gap) out << "--\n";
        gap = false;
        printed = true;
        out << k + 1 << (matched[k] ? ':' : '-') << ' '
            << text.substr(lines[k].start, lines[k].end - lines[k].start) << '\n';
    }
}

int searchJournal(const CommandLine& line, ToolContext& context) {
    line.expectOperands(2, 2);
    const std::string& journal = line.operands()[0];
    const std::size_t around = contextOption(line);
    const bool countOnly = line.has("count");
    TextSearch search(line.operands()[1], line.has("regex"));
    const std::unique_ptr<JournalKeys> key = askJournalPassword(line, context, journal);
    SurveyedJournal source(journal, *key, context, "search");
    source.requireOpenable();
    std::vector<TextCopy> unreadable;
    DateTexts dates;
    std::uint64_t days = 0, total = 0;
    for (const DayText& text : source.survey().velkTexts(&unreadable)) {
        const std::string_view shown = shownText(dataOf(text, source.blocks()), text.length);
        if (!search.begin(shown)) continue;
        const std::vector<Line> lines = linesOf(shown);
        std::vector<bool> matched(lines.size());
        std::size_t count = 0;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            matched[i] = search.matchesLine(lines[i].start, lines[i].end);
            count += matched[i] ? 1 : 0;
        }
        if (count == 0) continue;
        if (countOnly) {
            context.out << dates.longDate(text.day) << ": " << count << '\n';
        } else {
            if (days > 0) context.out << '\n';
            context.out << dates.longDate(text.day) << '\n';
            printLines(context.out, shown, lines, matched, around);
        }
        ++days;
        total += count;
    }
    if (countOnly) context.out << counted(total, "line", "lines") << " on " << counted(days, "day", "days") << ".\n";
    context.out.flush();
    if (!context.out) throw ToolError{TOOL_FAILED, writeErrorText(errno)};
    for (const TextCopy& copy : unreadable) {
        context.err << "velk-tool: the text of " << longDate(copy.day) << " (offset " << copy.offset
                    << ") cannot be read whole and was not searched.\n";
    }
    if (days > 0) return TOOL_OK;
    // Nothing found in what could be read is no answer for what could not.
    return unreadable.empty() ? TOOL_FAILED : TOOL_UNREADABLE;
}

}  // namespace

int runSearch(const CommandLine& line, ToolContext& context) {
    // 1 says that nothing matched, as for grep: whatever else keeps the
    // search from its answer (no password, a damaged journal, a failed
    // read or write) is 2.
    try {
        return searchJournal(line, context);
    } catch (ToolError& error) {
        if (error.exitCode == TOOL_FAILED) error.exitCode = TOOL_UNREADABLE;
        throw;
    } catch (const Exception& error) {
        throw ToolError{TOOL_UNREADABLE, toUtf8(error.message())};
    } catch (const std::bad_alloc&) {
        throw ToolError{TOOL_UNREADABLE, "Out of memory."};
    }
}

}  // namespace velk
