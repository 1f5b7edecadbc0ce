#include "WordCount.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <algorithm>
#include <array>
#include <string>

#include "ToolError.h"

namespace velk {

struct WordCounter::Iterator {
    UBreakIterator* words = nullptr;
    UText text = UTEXT_INITIALIZER;

    ~Iterator() {
        utext_close(&text);
        if (words != nullptr) ubrk_close(words);
    }
};

WordCounter::WordCounter() : iterator(std::make_unique<Iterator>()) {
    UErrorCode status = U_ZERO_ERROR;
    iterator->words = ubrk_open(UBRK_WORD, "", nullptr, 0, &status);
    if (U_FAILURE(status)) {
        throw ToolError{TOOL_FAILED, std::string("ICU's word boundaries cannot be loaded: ") + u_errorName(status)};
    }
    // The same for every counter, and worked out by the first.
    static const std::array<Kind, 256> classes = classify();
    std::copy(classes.begin(), classes.end(), kinds);
}

std::array<WordCounter::Kind, 256> WordCounter::classify() {
    std::array<Kind, 256> classes;
    classes.fill(Slow);
    for (UChar32 c = 0; c < 128; ++c) {
        Kind kind = Slow;  // joins letters or digits around it
        switch (u_getIntPropertyValue(c, UCHAR_WORD_BREAK)) {
        case U_WB_OTHER:
        case U_WB_WSEGSPACE: kind = Delimiter; break;
        case U_WB_CR:
        case U_WB_LF:
        case U_WB_NEWLINE: kind = Newline; break;
        case U_WB_ALETTER:
        case U_WB_NUMERIC: kind = WordChar; break;
        case U_WB_MIDLETTER:
        case U_WB_MIDNUM:
        case U_WB_MIDNUMLET:
        case U_WB_SINGLE_QUOTE: kind = Mid; break;
        default: break;
        }
        classes[c] = libraryAgrees(static_cast<char>(c), kind) ? kind : Slow;
    }
    return classes;
}

// ICU's rules tailor Unicode's classes (they make '@' a letter, for one):
// a character goes the fast way only where ICU, too, makes a lone one a word
// or none, and puts boundaries around a delimiter between letters and digits.
bool WordCounter::libraryAgrees(char c, Kind kind) {
    if (kind == Slow) return true;
    const std::string lone(1, c);
    if ((countByLibrary(lone) == 1) != (kind == WordChar)) return false;
    if (kind == WordChar) return countByLibrary("a" + lone + "1") == 1;
    if (kind == Mid) return countByLibrary("a" + lone + " " + lone + "1") == 2;
    for (const char* around : {"a", "1"}) {
        if (countByLibrary(around + lone + around) != 2) return false;
    }
    return true;
}

WordCounter::~WordCounter() = default;

std::uint64_t WordCounter::countByLibrary(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    utext_openUTF8(&iterator->text, text.data(), static_cast<int64_t>(text.size()), &status);
    ubrk_setUText(iterator->words, &iterator->text, &status);
    if (U_FAILURE(status)) throw ToolError{TOOL_FAILED, std::string("Counting words failed: ") + u_errorName(status)};
    std::uint64_t words = 0;
    ubrk_first(iterator->words);
    while (ubrk_next(iterator->words) != UBRK_DONE) {
        if (ubrk_getRuleStatus(iterator->words) >= UBRK_WORD_NONE_LIMIT) ++words;
    }
    return words;
}

// Letters and digits between delimiters only, the common case: each run of
// them is one word, and no branch depends on the text.
std::uint64_t WordCounter::countPlain(const unsigned char* bytes, std::size_t size, bool& plain) const {
    std::uint64_t words = 0;
    unsigned before = 0;  // 1 after a letter or digit
    unsigned other = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const Kind kind = kinds[bytes[i]];
        const unsigned word = kind == WordChar;
        words += word & ~before;
        before = word;
        other |= kind == Slow || kind == Mid;
    }
    plain = other == 0;
    return words;
}

// Whether the ASCII token holds one word, none, or needs ICU: a character
// that joins letters or digits only between them (".", ",", "'", ":")
// joins nothing at a token's edge.
WordCounter::Token WordCounter::classify(const unsigned char* bytes, std::size_t start, std::size_t end) const {
    while (start < end && kinds[bytes[start]] == Mid) ++start;
    while (end > start && kinds[bytes[end - 1]] == Mid) --end;
    if (start == end) return Token::None;
    for (std::size_t i = start; i < end; ++i) {
        if (kinds[bytes[i]] != WordChar) return Token::Library;
    }
    return Token::OneWord;
}

// Tokens are the runs between delimiters (ASCII characters with a boundary
// before and after them). A boundary certainly lies between a delimiter and
// what follows it when that is ASCII (no ASCII character attaches to the one
// before it) or when the delimiter is a line break; only there is the text
// cut. A stretch handed to ICU runs from such a cut to the next one.
std::uint64_t WordCounter::count(std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    bool plain = false;
    const std::uint64_t plainWords = countPlain(bytes, size, plain);
    if (plain) return plainWords;
    const auto delimiter = [&](std::size_t at) { return kinds[bytes[at]] == Delimiter || kinds[bytes[at]] == Newline; };
    std::uint64_t words = 0;
    std::size_t pending = SIZE_MAX;  // start of the stretch for ICU, if one is open
    std::size_t at = 0;
    for (;;) {
        std::size_t token = at;
        while (token < size && delimiter(token)) ++token;
        const bool cut = token == size || token == 0 || bytes[token] < 0x80 || kinds[bytes[token - 1]] == Newline;
        if (pending != SIZE_MAX && cut) {
            words += countByLibrary(text.substr(pending, at - pending));
            pending = SIZE_MAX;
        }
        if (token == size) return words;
        std::size_t end = token;
        bool ascii = true;
        while (end < size && !delimiter(end)) {
            ascii = ascii && bytes[end] < 0x80;
            ++end;
        }
        if (pending == SIZE_MAX) {
            const Token kind = ascii ? classify(bytes, token, end) : Token::Library;
            if (kind == Token::OneWord) {
                ++words;
            } else if (kind == Token::Library) {
                pending = cut ? token : token - 1;
            }
        }
        at = end;
    }
}

}  // namespace velk
