#include "TextSearch.h"

#include <re2/re2.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>

#include <algorithm>
#include <cstring>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "AsciiScan.h"
#include "Caseless.h"
#include "ToolError.h"
#include "crypto/SecureBuffer.h"
#include "journal/Utf8.h"

namespace velk {

namespace {

ToolError badPattern(const std::string& why) {
    return ToolError{TOOL_USAGE, why + " (see: velk-tool search --help)"};
}

// The first byte at or after `from` that is at least `least`, or the end.
std::size_t firstAtLeast(std::string_view text, std::size_t from, unsigned char least) {
    std::size_t at = from;
#if defined(__SSE2__)
    const __m128i floor = _mm_set1_epi8(static_cast<char>(least));
    for (; at + 16 <= text.size(); at += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
        const int above = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(bytes, floor), bytes));
        if (above != 0) return at + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(above)));
    }
#endif
    while (at < text.size() && static_cast<unsigned char>(text[at]) < least) ++at;
    return at;
}

// Walks a text's lines forward, numbering them.
class LineCursor {
public:
    explicit LineCursor(std::string_view text) : text_(text) {}

    struct Line {
        std::size_t number, start, end;  // end: before its '\n'
    };
    // The line that holds text[at], at or after the last one asked for;
    // false past the last line.
    bool lineOf(std::size_t at, Line& line) {
        if (at > text_.size() || (at == text_.size() && (text_.empty() || text_.back() == '\n'))) return false;
        for (;;) {
            const void* newline = std::memchr(text_.data() + start_, '\n', text_.size() - start_);
            const std::size_t end =
                newline ? static_cast<std::size_t>(static_cast<const char*>(newline) - text_.data()) : text_.size();
            if (at <= end) {
                line = {number_, start_, end};
                return true;
            }
            start_ = end + 1;
            ++number_;
        }
    }

    // The line of that number, at or after the last one asked for.
    Line numbered(std::size_t wanted) {
        Line line{};
        std::size_t at = start_;
        while (lineOf(at, line) && line.number < wanted) at = line.end + 1;
        return line;
    }

private:
    std::string_view text_;
    std::size_t start_ = 0;
    std::size_t number_ = 0;
};

}  // namespace

// A plain pattern: ASCII scan, or the lines folded without accents, then
// the exact comparison where those cannot tell.
class TextSearch::Literal {
public:
    explicit Literal(const std::string& pattern) : exact_(pattern) {
        const std::string& skeleton = exact_.skeleton();
        const bool ascii = std::all_of(skeleton.begin(), skeleton.end(),
                                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        impossible_ = skeleton.find('\n') != std::string::npos;
        if (ascii && !exact_.hasMarks() && !skeleton.empty()) scan_.emplace(skeleton);
    }

    void matchingLines(std::string_view text, std::vector<TextSearch::Line>& lines) {
        if (impossible_) return;
        if (scan_) return scanned(text, lines);
        if (firstAtLeast(text, 0, 0x80) == text.size()) return;  // see mayMatch
        LineCursor cursor(text);
        LineCursor::Line line{};
        for (std::size_t at = 0; cursor.lineOf(at, line); at = line.end + 1) {
            if (mayMatch(text.substr(line.start, line.end - line.start)) &&
                exact_.matches(text.substr(line.start, line.end - line.start))) {
                lines.push_back({line.number, line.start, line.end});
            }
        }
    }

private:
    // A pattern of ASCII: a place where it stands is a match unless a
    // combining mark follows; a line with a character that folds to part
    // of it gets the exact comparison.
    void scanned(std::string_view text, std::vector<TextSearch::Line>& lines) {
        LineCursor cursor(text);
        LineCursor::Line line{};
        for (std::size_t from = 0; from < text.size();) {
            const AsciiScan::Hit hit = scan_->next(text, from);
            if (hit.what == AsciiScan::Found::Nothing || !cursor.lineOf(hit.at, line)) return;
            if (hit.what == AsciiScan::Found::Pattern && exact_.startsWithMark(text, hit.at + scan_->length())) {
                from = hit.at + 1;  // the pattern and half a character: look on
                continue;
            }
            if (hit.what == AsciiScan::Found::Pattern ||
                exact_.matches(text.substr(line.start, line.end - line.start))) {
                lines.push_back({line.number, line.start, line.end});
            }
            from = line.end + 1;
        }
    }

    // Whether the line folded without accents holds the pattern so folded.
    // Such a pattern folds to a letter past ASCII or to an accent, which
    // no line of ASCII holds.
    bool mayMatch(std::string_view line) {
        if (firstAtLeast(line, 0, 0x80) == line.size()) return false;
        const std::string& skeleton = exact_.skeleton();
        if (skeleton.empty()) return true;
        folded_.clear();
        exact_.foldWithoutMarks(line, folded_);
        return ::memmem(folded_.data(), folded_.size(), skeleton.data(), skeleton.size()) != nullptr;
    }

    CaselessLiteral exact_;
    std::optional<AsciiScan> scan_;
    SecureString folded_;
    bool impossible_ = false;
};

// A regular expression through RE2, over the text in NFC.
class TextSearch::Expression {
public:
    explicit Expression(const std::string& pattern) : expression_(prepared(pattern), options()) {
        if (!expression_.ok()) {
            std::string reason = expression_.error();
            reason = reason.substr(0, reason.find(':'));
            std::string where = expression_.error_arg();
            if (where.starts_with(MULTI_LINE)) where.erase(0, std::strlen(MULTI_LINE));
            throw badPattern("\"" + pattern + "\" is no regular expression: " + reason +
                             (where.empty() ? "" : " at \"" + where + "\""));
        }
    }

    void matchingLines(std::string_view text, std::vector<TextSearch::Line>& lines) {
        if (composed(text)) return matchingLines(text, text, lines);
        // Composing keeps the line breaks: the lines found there are the
        // text's lines of the same numbers.
        composeText(text, nfc_);
        matchingLines(nfc_, text, lines);
    }

private:
    void matchingLines(std::string_view searched, std::string_view text, std::vector<TextSearch::Line>& lines) {
        LineCursor cursor(searched);
        LineCursor::Line line{};
        const re2::StringPiece input(searched.data(), searched.size());
        for (std::size_t from = 0; from <= searched.size();) {
            re2::StringPiece match;
            if (!expression_.Match(input, from, searched.size(), RE2::UNANCHORED, &match, 1)) break;
            if (!cursor.lineOf(static_cast<std::size_t>(match.data() - searched.data()), line)) break;
            lines.push_back({line.number, line.start, line.end});
            from = line.end + 1;
        }
        if (searched.data() == text.data()) return;
        LineCursor original(text);
        for (TextSearch::Line& found : lines) {
            const LineCursor::Line same = original.numbered(found.number);
            found = {same.number, same.start, same.end};
        }
    }


    // ^ and $ at each line's ends; no match reaches over a line's end.
    static constexpr const char* MULTI_LINE = "(?m)";

    static RE2::Options options() {
        RE2::Options options;
        options.set_case_sensitive(false);
        options.set_never_nl(true);
        options.set_log_errors(false);
        return options;
    }

    static std::string prepared(const std::string& pattern) {
        SecureString nfc;
        composeText(pattern, nfc);
        return MULTI_LINE + std::string(nfc);
    }

    // Whether the text is surely in NFC already: every character is one
    // that no composition or reordering touches (all below U+0300 are).
    bool composed(std::string_view text) {
        for (std::size_t at = firstAtLeast(text, 0, 0xCC); at < text.size(); at = firstAtLeast(text, at, 0xCC)) {
            if (!stable(nextCodePoint(text, at))) return false;
        }
        return true;
    }

    bool stable(char32_t c) {
        if (c >= 0x10000) return stableCharacter(c);
        std::uint8_t& known = stableBelow64K_[c];
        if (known == 0) known = stableCharacter(c) ? 1 : 2;
        return known == 1;
    }

    static bool stableCharacter(char32_t c) {
        const auto point = static_cast<UChar32>(c);
        return u_getIntPropertyValue(point, UCHAR_NFC_QUICK_CHECK) == UNORM_YES && u_getCombiningClass(point) == 0;
    }

    RE2 expression_;
    std::vector<std::uint8_t> stableBelow64K_ = std::vector<std::uint8_t>(0x10000);  // 0 unknown, 1 yes, 2 no
    SecureString nfc_;
};

TextSearch::TextSearch(const std::string& pattern, bool regex) {
    if (pattern.empty()) throw badPattern("the pattern is empty");
    if (firstInvalidUtf8(reinterpret_cast<const std::uint8_t*>(pattern.data()), pattern.size()) != ALL_VALID) {
        throw badPattern("the pattern is not valid UTF-8");
    }
    if (regex) {
        expression_ = std::make_unique<Expression>(pattern);
    } else {
        literal_ = std::make_unique<Literal>(pattern);
    }
}

TextSearch::~TextSearch() = default;

void TextSearch::matchingLines(std::string_view text, std::vector<Line>& lines) {
    lines.clear();
    if (literal_) {
        literal_->matchingLines(text, lines);
    } else {
        expression_->matchingLines(text, lines);
    }
}

}  // namespace velk
