#pragma once

// Finding a pattern in the lines of a text, ignoring case in every alphabet.
//
// A plain pattern is compared as Unicode compares text without case and up
// to canonical equivalence (Caseless.h): ß = ss, Σ = σ = ς, a precomposed é
// = e followed by U+0301. Patterns that fold to ASCII, most of them, are
// looked for sixteen bytes at a time (AsciiScan.h), and only the lines that
// hold a character folding to ASCII get the exact comparison; any other
// pattern is looked for in the lines folded without their accents first.
//
// A regular expression is RE2's, which takes time in proportion to the
// text for every pattern: none can make a search hang. It ignores case by
// simple case folding, one character for one (Σ = σ = ς, K = k = the Kelvin
// sign, but ß is not ss), and sees pattern and text composed (NFC), so that
// canonically equivalent texts match alike.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velk {

class TextSearch {
public:
    // pattern: UTF-8; matched as it stands unless `regex`. Raises ToolError
    // (TOOL_USAGE) for a pattern that is empty, not valid UTF-8 or no
    // regular expression, with the reason.
    TextSearch(const std::string& pattern, bool regex);
    ~TextSearch();
    TextSearch(const TextSearch&) = delete;
    TextSearch& operator=(const TextSearch&) = delete;

    struct Line {
        std::size_t number;  // from 0
        std::size_t start;
        std::size_t end;     // before its '\n'
    };
    // The lines of `text` that the pattern matches, each line on its own,
    // in rising order, into `lines`. Lines end at '\n'; a text that ends
    // with one has no empty line after it. Bad UTF-8 counts as U+FFFD.
    void matchingLines(std::string_view text, std::vector<Line>& lines);

private:
    class Literal;
    class Expression;
    std::unique_ptr<Literal> literal_;
    std::unique_ptr<Expression> expression_;
};

}  // namespace velk
