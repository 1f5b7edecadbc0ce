#pragma once

// Text compared as Unicode compares it without case and up to canonical
// equivalence: decomposed (NFD), fully case folded (ß = ss, K = k) and
// decomposed again. A literal pattern matches a line where a run of the
// line's decomposed characters folds to exactly the pattern's folding and
// is not followed by a combining mark, so "cafe" does not match "café" (in
// either form) while "café" matches both forms, and "s" does not match
// half of "ß".

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "crypto/SecureBuffer.h"

namespace velk {

// A character of no alphabet of its own whose folding is ASCII: the only
// ones that a pattern folded to ASCII can match besides ASCII itself.
struct AsciiFoldingCharacter {
    char32_t character;
    const char* utf8;
    const char* folding;
};
extern const std::vector<AsciiFoldingCharacter> ASCII_FOLDING_CHARACTERS;

class CaselessLiteral {
public:
    // pattern: valid UTF-8, not empty.
    explicit CaselessLiteral(std::string_view pattern);

    // The pattern folded, as code points.
    const std::u32string& folded() const { return pattern_; }
    // The same without combining marks, in UTF-8: what every matching line
    // holds once folded the same way (foldWithoutMarks).
    const std::string& skeleton() const { return skeleton_; }
    // Whether the folded pattern holds combining marks.
    bool hasMarks() const { return marks_; }

    // Whether the line (UTF-8; bad bytes count as U+FFFD) matches.
    bool matches(std::string_view line);
    // The line folded character by character without its combining marks,
    // appended to `out`.
    void foldWithoutMarks(std::string_view line, SecureString& out);
    // Whether the code point that starts at text[at] is, or decomposes
    // into, a combining mark first: a match that it follows ends inside a
    // character.
    bool startsWithMark(std::string_view text, std::size_t at);

private:
    struct Folding {
        std::u32string folded;   // NFD of the full case folding
        std::uint8_t combining;  // canonical combining class of the code point
    };
    const Folding& foldingOf(char32_t c);
    const std::string& skeletonOf(char32_t c);

    std::unordered_map<char32_t, Folding> foldings_;
    std::unordered_map<char32_t, std::string> skeletons_;
    std::u32string pattern_;
    std::string skeleton_;
    bool marks_ = false;
    // Scratch for matches(): the line, its units and their foldings.
    SecureU16String units_;
    SecureU16String decomposed_;
    std::vector<char32_t, ZeroingAllocator<char32_t>> foldedLine_;
    std::vector<std::uint32_t> unitStarts_;
    std::vector<std::uint8_t> unitCombining_;
};

// The text in NFC, Unicode's composed form (bad bytes become U+FFFD), into `out`.
void composeText(std::string_view text, SecureString& out);

// Decodes the code point at text[at] (a bad byte is U+FFFD) and advances `at`.
char32_t nextCodePoint(std::string_view text, std::size_t& at);

}  // namespace velk
