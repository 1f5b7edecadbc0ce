#pragma once

// Finding a pattern in the lines of a text, ignoring case in every alphabet
// (Ä = ä, Σ = σ = ς) through ICU's regular expressions.

#include <memory>
#include <string>
#include <string_view>

namespace velk {

class TextSearch {
public:
    // pattern: UTF-8; matched as it stands unless `regex`. Raises ToolError
    // (TOOL_USAGE) for a pattern that is not valid UTF-8 or no regular
    // expression, with ICU's reason and the place.
    TextSearch(const std::string& pattern, bool regex);
    ~TextSearch();
    TextSearch(const TextSearch&) = delete;
    TextSearch& operator=(const TextSearch&) = delete;

    // Starts on a text (UTF-8; bad bytes count as U+FFFD), which must stay
    // where it is while its lines are searched. False when the pattern
    // occurs nowhere in it (answered for a plain pattern only; a regular
    // expression may hold anchors that only a line's bounds satisfy).
    bool begin(std::string_view text);
    // Whether the pattern matches within text[start, end), a line of the
    // text given to begin, as if that line stood alone.
    bool matchesLine(std::size_t start, std::size_t end);

private:
    struct Matcher;
    std::unique_ptr<Matcher> matcher;
    bool literal;
};

}  // namespace velk
