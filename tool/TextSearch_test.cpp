#include "TextSearch.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Caseless.h"
#include "ToolError.h"
#include "journal/Utf8.h"

namespace velk {
namespace {

std::vector<std::size_t> linesMatching(TextSearch& search, std::string_view text) {
    std::vector<TextSearch::Line> lines;
    search.matchingLines(text, lines);
    std::vector<std::size_t> numbers;
    for (const TextSearch::Line& line : lines) {
        EXPECT_EQ(text.substr(line.start, line.end - line.start).find('\n'), std::string_view::npos);
        EXPECT_TRUE(line.end == text.size() || text[line.end] == '\n');
        numbers.push_back(line.number);
    }
    return numbers;
}

std::vector<std::size_t> literalLines(const std::string& pattern, std::string_view text) {
    TextSearch search(pattern, false);
    return linesMatching(search, text);
}

using Lines = std::vector<std::size_t>;

// The definition, the slow way: some run of the line's decomposed code
// points, not followed by a combining mark, decomposes, folds and
// decomposes again as a whole to what the pattern does.
class Reference {
public:
    bool matches(std::string_view line, std::string_view pattern) const {
        const std::u32string units = codePoints(decomposed(toUtf16(line)));
        const std::u32string wanted = folded(toUtf16(pattern));
        for (std::size_t start = 0; start < units.size(); ++start) {
            for (std::size_t end = start + 1; end <= units.size(); ++end) {
                if (end < units.size() && u_getCombiningClass(static_cast<UChar32>(units[end])) != 0) continue;
                if (folded(utf16(units.substr(start, end - start))) == wanted) return true;
            }
        }
        return false;
    }

    Lines lines(std::string_view text, std::string_view pattern) const {
        Lines found;
        std::size_t number = 0;
        for (std::size_t start = 0; start < text.size(); ++number) {
            std::size_t end = text.find('\n', start);
            if (end == std::string_view::npos) end = text.size();
            if (matches(text.substr(start, end - start), pattern)) found.push_back(number);
            start = end + 1;
        }
        return found;
    }

private:
    static std::u16string toUtf16(std::string_view text) {
        std::u16string units;
        appendUtf16(text, units, InvalidUtf8::Replace);
        return units;
    }
    static std::u16string utf16(const std::u32string& points) {
        std::u16string units;
        for (const char32_t c : points) appendCodePoint(units, c);
        return units;
    }
    static std::u32string codePoints(const std::u16string& units) {
        std::u32string points;
        for (int32_t i = 0; i < static_cast<int32_t>(units.size());) {
            UChar32 c;
            U16_NEXT(units.data(), i, static_cast<int32_t>(units.size()), c);
            points.push_back(static_cast<char32_t>(c));
        }
        return points;
    }
    static std::u16string decomposed(const std::u16string& text) {
        UErrorCode status = U_ZERO_ERROR;
        const UNormalizer2* nfd = unorm2_getNFDInstance(&status);
        std::u16string out(text.size() * 4 + 16, u'\0');
        const int32_t length = unorm2_normalize(nfd, text.data(), static_cast<int32_t>(text.size()), out.data(),
                                                static_cast<int32_t>(out.size()), &status);
        out.resize(static_cast<std::size_t>(length));
        return out;
    }
    static std::u32string folded(const std::u16string& text) {
        const std::u16string nfd = decomposed(text);
        std::u16string fold(nfd.size() * 3 + 16, u'\0');
        UErrorCode status = U_ZERO_ERROR;
        const int32_t length = u_strFoldCase(fold.data(), static_cast<int32_t>(fold.size()), nfd.data(),
                                             static_cast<int32_t>(nfd.size()), U_FOLD_CASE_DEFAULT, &status);
        fold.resize(static_cast<std::size_t>(length));
        return codePoints(decomposed(fold));
    }
};

// Characters that case folding and normalization treat in unusual ways,
// and plain ones to fill the lines.
const std::vector<std::string> ALPHABET = {
    "a", "b", "e", "E", "f", "F", "i", "I", "k", "K", "l", "s", "S", "t", "T", "x", " ", ".", ";", "\n",
    "\xC3\x9F",          // ß
    "\xE1\xBA\x9E",      // ẞ
    "\xC5\xBF",          // long s
    "\xE2\x84\xAA",      // Kelvin sign
    "\xEF\xAC\x81",      // ﬁ
    "\xEF\xAC\x80",      // ﬀ
    "\xEF\xAC\x86",      // ﬆ
    "\xC3\xA9",          // é
    "\xC3\x89",          // É
    "\xCC\x81",          // combining acute
    "\xCC\x88",          // combining diaeresis
    "\xCC\xA3",          // combining dot below
    "\xC3\xA4",          // ä
    "\xCF\x83",          // σ
    "\xCF\x82",          // ς
    "\xCE\xA3",          // Σ
    "\xC4\xB1",          // dotless ı
    "\xC4\xB0",          // İ
    "\xCC\x87",          // combining dot above
    "\xC3\x85",          // Å
    "\xE2\x84\xAB",      // Angstrom sign
    "\xC5\x89",          // ŉ
    "\xC7\xB0",          // ǰ
    "\xE1\xBE\xB3",      // ᾳ
    "\xCD\x85",          // combining ypogegrammeni
    "\xCD\xBE",          // Greek question mark
    "\xE1\xBF\xAF",      // Greek varia
    "\xFF",              // no UTF-8
    "\xC3",              // a sequence cut off
};

std::string randomText(std::mt19937& random, std::size_t length) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i) text += ALPHABET[random() % ALPHABET.size()];
    return text;
}

// A pattern that is often found: a piece of the text, or of another.
std::string randomPattern(std::mt19937& random, const std::string& text) {
    std::string pattern;
    if (random() % 2 == 0 && text.size() > 2) {
        const std::size_t start = random() % (text.size() - 1);
        pattern = text.substr(start, 1 + random() % std::min<std::size_t>(6, text.size() - start));
    } else {
        pattern = randomText(random, 1 + random() % 3);
    }
    std::erase(pattern, '\n');
    // Whole characters only: a pattern is valid UTF-8.
    const std::size_t bad = firstInvalidUtf8(reinterpret_cast<const std::uint8_t*>(pattern.data()), pattern.size());
    if (bad != ALL_VALID) pattern.resize(bad);
    return pattern;
}

// The fast search (the scan of ASCII patterns, the lines folded without
// accents, the exact comparison where they cannot tell) finds exactly what
// the definition finds, over texts that crowd the characters that fold and
// decompose in unusual ways into short lines and long ones.
TEST(TextSearchTest, FindsWhatTheDefinitionFinds) {
    std::mt19937 random(20240615);
    const Reference reference;
    int found = 0;
    for (int round = 0; round < 1500; ++round) {
        const std::string text = randomText(random, round % 3 == 0 ? 70 : 12);
        const std::string pattern = randomPattern(random, text);
        if (pattern.empty()) continue;
        const Lines expected = reference.lines(text, pattern);
        EXPECT_EQ(literalLines(pattern, text), expected) << "pattern \"" << pattern << "\" in \"" << text << "\"";
        found += expected.empty() ? 0 : 1;
    }
    EXPECT_GT(found, 300);  // the cases exercise matches, not only misses
}

// Full case folding and canonical equivalence, both ways round.
TEST(TextSearchTest, FoldsCaseFullyAndMatchesEquivalentForms) {
    const struct {
        const char* pattern;
        const char* line;
        bool matches;
    } cases[] = {
        {"caf\xC3\xA9", "cafe\xCC\x81", true},           // é = e + U+0301
        {"cafe\xCC\x81", "CAF\xC3\x89!", true},
        {"cafe", "caf\xC3\xA9", false},                  // e is not é
        {"cafe", "cafe\xCC\x81", false},
        {"caf", "caf\xC3\xA9", true},
        {"strasse", "Stra\xC3\x9F" "e", true},           // ß = ss
        {"STRA\xC3\x9F" "E", "strasse", true},
        {"s", "\xC3\x9F", false},                        // no half of ß
        {"\xE2\x84\xAA" "elvin", "kelvin", true},        // the Kelvin sign
        {"kelvin", "\xE2\x84\xAA" "ELVIN", true},
        {"mast", "ma\xC5\xBFt", true},                   // long s
        {"find", "\xEF\xAC\x81nd", true},                // the ligature fi
        {"i\xCC\x87", "\xC4\xB0", true},                 // İ = i + U+0307
        {"i", "\xC4\xB0", false},
        {"\xCF\x83\xCE\xBF\xCF\x86\xCE\xAF\xCE\xB1\xCF\x82", "\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x8A\xCE\x91\xCE\xA3", true},
        {"\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "\xD0\x9F\xD0\xA0\xD0\x98\xD0\x92\xD0\x95\xD0\xA2", true},
        {"a.c", "abc", false},                           // literal
    };
    for (const auto& c : cases) {
        EXPECT_EQ(literalLines(c.pattern, c.line), c.matches ? Lines{0} : Lines{}) << c.pattern << " in " << c.line;
    }
}

// The characters past ASCII that a pattern of ASCII can match are exactly
// those whose folding is ASCII.
TEST(TextSearchTest, KnowsEveryCharacterThatFoldsToAscii) {
    std::vector<char32_t> listed, derived;
    for (const AsciiFoldingCharacter& c : ASCII_FOLDING_CHARACTERS) listed.push_back(c.character);
    for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c < 0xE000) continue;
        std::string utf8;
        std::u16string units;
        appendCodePoint(units, c);
        utf8 = toUtf8(units);
        CaselessLiteral folding(utf8);
        const std::u32string& folded = folding.folded();
        if (std::all_of(folded.begin(), folded.end(), [](char32_t f) { return f < 0x80; })) derived.push_back(c);
    }
    EXPECT_EQ(listed, derived);
}

TEST(TextSearchTest, LinesAreNumberedFromTheTextsLineBreaks) {
    EXPECT_EQ(literalLines("x", "x\nax\n\nb\nx"), (Lines{0, 1, 4}));
    EXPECT_EQ(literalLines("x", ""), Lines{});
    EXPECT_EQ(literalLines("a\nb", "a\nb"), Lines{});  // no line holds a line break
    TextSearch end("$", true);
    EXPECT_EQ(linesMatching(end, "one\ntwo\n"), (Lines{0, 1}));
    EXPECT_EQ(linesMatching(end, "one\n\ntwo"), (Lines{0, 1, 2}));
}

// RE2: simple case folding, both sides composed, each line alone.
TEST(TextSearchTest, RegularExpressionsIgnoreCaseAndForm) {
    const struct {
        const char* pattern;
        const char* text;
        Lines lines;
    } cases[] = {
        {"\xCF\x83\xCE\xBF\xCF\x86", "\xCE\xA3\xCE\x9F\xCE\xA6\n\xCF\x82\xCE\xBF\xCF\x86", {0, 1}},  // σ = Σ = ς
        {"k", "\xE2\x84\xAA", {0}},
        {"caf\xC3\xA9$", "cafe\xCC\x81\nCAFE\xCC\x81 noir", {0}},
        {"cafe\xCC\x81", "caf\xC3\xA9", {0}},
        {"^walk(s|ed)\\b", "Walked home\nI walked", {0}},
        {"a\\sb", "a\nb", {}},
        {"[^x]b", "a\nb\ncb", {2}},
    };
    for (const auto& c : cases) {
        TextSearch search(c.pattern, true);
        EXPECT_EQ(linesMatching(search, c.text), c.lines) << c.pattern;
    }
}

// The patterns that made a backtracking engine run for minutes end at
// once; the test's own time limit is the check.
TEST(TextSearchTest, NoRegularExpressionHangs) {
    const std::string line = "Today I walked to the lake and back again with the dog!";
    TextSearch words("^(\\w+\\s?)*$", true);
    EXPECT_EQ(linesMatching(words, line), Lines{});
    TextSearch nested("(a+)+c", true);
    EXPECT_EQ(linesMatching(nested, std::string(30'001, 'a')), Lines{});
    TextSearch many("(x+x+)+y", true);
    EXPECT_EQ(linesMatching(many, std::string(100'000, 'x') + "\n" + std::string(5, 'x') + "y"), Lines{1});
}

TEST(TextSearchTest, RefusesPatternsThatCannotBeSearched) {
    const struct {
        std::string pattern;
        bool regex;
        const char* message;
    } cases[] = {
        {"", false, "the pattern is empty"},
        {"", true, "the pattern is empty"},
        {"\xC3(", false, "the pattern is not valid UTF-8"},
        {"(unclosed", true, "\"(unclosed\" is no regular expression: missing ) at \"(unclosed\""},
        {"a**", true, "\"a**\" is no regular expression: bad repetition operator at \"**\""},
        {"(a)\\1", true, "\"(a)\\1\" is no regular expression: invalid escape sequence at \"\\1\""},
    };
    for (const auto& c : cases) {
        try {
            TextSearch search(c.pattern, c.regex);
            ADD_FAILURE() << c.pattern << " accepted";
        } catch (const ToolError& error) {
            EXPECT_EQ(error.exitCode, TOOL_USAGE);
            EXPECT_EQ(error.message, std::string(c.message) + " (see: velk-tool search --help)");
        }
    }
}

}  // namespace
}  // namespace velk
