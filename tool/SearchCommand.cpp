// search: the days whose text matches a pattern, with the matching lines,
// as grep shows them. Only reads, so it works beside a running velk.

#include <algorithm>
#include <charconv>
#include <new>
#include <vector>

#include "Commands.h"
#include "Counted.h"
#include "DateTexts.h"
#include "ShownDays.h"
#include "TextSearch.h"
#include "ToolError.h"
#include "journal/DayKey.h"
#include "journal/Exception.h"
#include "journal/Utf8.h"

namespace velk {

namespace {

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

// "N" and the line's text, as grep -n shows it: ':' after a match, '-'
// after a line around one.
void appendLine(SecureString& out, std::string_view text, std::size_t number, char mark, std::size_t start,
                std::size_t end) {
    char digits[24];
    const auto [last, error] = std::to_chars(digits, digits + sizeof digits, number + 1);
    out.append(digits, static_cast<std::size_t>(last - digits));
    out.push_back(mark);
    out.push_back(' ');
    out.append(text.substr(start, end - start));
    out.push_back('\n');
}

// The matching lines and `context` lines around them, numbered as grep -n
// numbers them ("3:" a match, "4-" around it, "--" between groups).
void appendLines(SecureString& out, std::string_view text, const std::vector<TextSearch::Line>& matches,
                 std::size_t context) {
    if (context == 0) {
        for (const TextSearch::Line& line : matches) appendLine(out, text, line.number, ':', line.start, line.end);
        return;
    }
    std::vector<TextSearch::Line> lines;
    for (std::size_t start = 0, number = 0; start < text.size(); ++number) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        lines.push_back({number, start, end});
        start = end + 1;
    }
    std::vector<bool> matched(lines.size()), shown(lines.size());
    for (const TextSearch::Line& line : matches) {
        const std::size_t i = line.number;
        matched[i] = true;
        const std::size_t last = std::min(lines.size() - 1, i + std::min(context, lines.size()));
        for (std::size_t k = i > context ? i - context : 0; k <= last; ++k) shown[k] = true;
    }
    bool gap = false, printed = false;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        if (!shown[k]) {
            gap = printed;
            continue;
        }
        if (gap) out.append("--\n");
        gap = false;
        printed = true;
        appendLine(out, text, k, matched[k] ? ':' : '-', lines[k].start, lines[k].end);
    }
}

int searchJournal(const CommandLine& line, ToolContext& context) {
    line.expectOperands(2, 2);
    const std::string& journal = line.operands()[0];
    const std::size_t around = contextOption(line);
    const bool countOnly = line.has("count");
    TextSearch search(line.operands()[1], line.has("regex"));
    JournalFile file;
    const std::unique_ptr<JournalKeys> keys = askJournalPassword(line, context, journal, file);
    BlockCipher& key = keys->cipher(keyRuleIn(file));
    // The headers first, then each text once, in day order.
    ShownDays source(journal, std::move(file), key);
    source.requireOpenable();
    DateTexts dates;
    std::vector<TextSearch::Line> matches;
    SecureString found;  // one day's part of the output
    std::uint64_t days = 0, total = 0;
    for (const TextCopy* copy : source.texts()) {
        const std::string_view text = source.shownText(*copy);
        search.matchingLines(text, matches);
        if (matches.empty()) continue;
        found.clear();
        if (days > 0 && !countOnly) found.push_back('\n');
        found.append(dates.longDate(copy->day));
        if (countOnly) {
            found.append(": " + std::to_string(matches.size()) + "\n");
        } else {
            found.push_back('\n');
            appendLines(found, text, matches, around);
        }
        context.out.write(found.data(), static_cast<std::streamsize>(found.size()));
        ++days;
        total += matches.size();
    }
    if (countOnly) context.out << counted(total, "line", "lines") << " on " << counted(days, "day", "days") << ".\n";
    // The unreadable days after what was found, as grep tells its errors.
    context.out.flush();
    tellUnreadable(source.unreadable(), " and was not searched", context);
    if (days > 0) return TOOL_OK;
    // Nothing found in what could be read is no answer for what could not.
    return source.unreadable().empty() ? TOOL_FAILED : TOOL_UNREADABLE;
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
