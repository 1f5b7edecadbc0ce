#include "WordCount.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <algorithm>
#include <array>
#include <bit>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

WordCounter::WordCounter() : iterator_(std::make_unique<Iterator>()) {
    UErrorCode status = U_ZERO_ERROR;
    iterator_->words = ubrk_open(UBRK_WORD, "", nullptr, 0, &status);
    if (U_FAILURE(status)) {
        throw ToolError{TOOL_FAILED, std::string("ICU's word boundaries cannot be loaded: ") + u_errorName(status)};
    }
    // The same for every counter, and worked out by the first.
    static const Classes classes = classify();
    std::copy(classes.kinds.begin(), classes.kinds.end(), kinds_);
    std::copy(classes.joins.begin(), classes.joins.end(), joins_);
    std::copy(classes.isDigit.begin(), classes.isDigit.end(), isDigit_);
    asciiWordsAreAlphanumeric_ = classes.asciiWordsAreAlphanumeric;
}

WordCounter::Classes WordCounter::classify() {
    Classes result;
    std::array<Kind, 256>& classes = result.kinds;
    classes.fill(Slow);
    result.joins.fill(JoinsNone);
    result.isDigit.fill(0);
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
        result.isDigit[c] = u_getIntPropertyValue(c, UCHAR_WORD_BREAK) == U_WB_NUMERIC;
    }
    for (UChar32 c = 0; c < 128; ++c) {
        if (classes[c] != Mid) continue;
        const std::uint8_t joined = joinsOf(static_cast<char>(c));
        if (joined == 0xFF) {
            classes[c] = Slow;
        } else {
            result.joins[c] = joined;
        }
    }
    result.asciiWordsAreAlphanumeric = (classes[' '] == Delimiter || classes[' '] == Newline) &&
                                       (classes['\n'] == Delimiter || classes['\n'] == Newline);
    for (int c = 0; c < 128; ++c) {
        const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if ((classes[c] == WordChar) != alphanumeric) result.asciiWordsAreAlphanumeric = false;
    }
    return result;
}

// Asks ICU what the character joins between letters and between digits;
// 0xFF when it joins a letter to a digit, which the fast way does not know.
std::uint8_t WordCounter::joinsOf(char c) {
    const std::string mid(1, c);
    std::uint8_t joined = JoinsNone;
    if (countByLibrary("a" + mid + "b") == 1) joined |= JoinsLetters;
    if (countByLibrary("1" + mid + "2") == 1) joined |= JoinsDigits;
    if (countByLibrary("a" + mid + "1") != 2 || countByLibrary("1" + mid + "a") != 2) return 0xFF;
    return joined;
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
    utext_openUTF8(&iterator_->text, text.data(), static_cast<int64_t>(text.size()), &status);
    ubrk_setUText(iterator_->words, &iterator_->text, &status);
    if (U_FAILURE(status)) throw ToolError{TOOL_FAILED, std::string("Counting words failed: ") + u_errorName(status)};
    std::uint64_t words = 0;
    ubrk_first(iterator_->words);
    while (ubrk_next(iterator_->words) != UBRK_DONE) {
        if (ubrk_getRuleStatus(iterator_->words) >= UBRK_WORD_NONE_LIMIT) ++words;
    }
    return words;
}

#if defined(__SSE2__)
// Bit k: byte k of the 16 is an ASCII letter or digit. False when a byte is
// neither that nor a space or a line feed.
inline bool lettersAndSpaces(const unsigned char* bytes, unsigned& wordMask) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    // Bytes from 0x80 on are negative here and fall in no range.
    const __m128i lower = _mm_or_si128(v, _mm_set1_epi8(0x20));
    const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(lower, _mm_set1_epi8('a' - 1)),
                                         _mm_cmplt_epi8(lower, _mm_set1_epi8('z' + 1)));
    const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)),
                                        _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
    const __m128i word = _mm_or_si128(letter, digit);
    const __m128i space = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n')));
    wordMask = static_cast<unsigned>(_mm_movemask_epi8(word));
    return _mm_movemask_epi8(_mm_or_si128(word, space)) == 0xFFFF;
}
#endif

// Letters and digits between delimiters only, the common case: each run of
// them is one word. Stops at the first character that is not so; plain
// then says whether the text was plain.
std::uint64_t WordCounter::countPlain(const unsigned char* bytes, std::size_t size, bool& plain) const {
    std::uint64_t words = 0;
    std::uint64_t before = 0;  // 1 after a letter or digit
    std::size_t i = 0;
    plain = false;
#if defined(__SSE2__)
    // Sixteen bytes at a time, as a mask of word bytes whose run starts are
    // counted at once, where ICU's letters and digits among ASCII are
    // exactly these and spaces and line feeds part words.
    if (asciiWordsAreAlphanumeric_) {
        for (; size - i >= 16; i += 16) {
            unsigned word = 0;
            if (!lettersAndSpaces(bytes + i, word)) {
                for (std::size_t k = i; k < i + 16; ++k) {
                    if (kinds_[bytes[k]] == Slow || kinds_[bytes[k]] == Mid) return 0;
                }
            }
            words += static_cast<unsigned>(std::popcount(word & ~((word << 1) | before)));
            before = word >> 15;
        }
    }
#endif
    for (; i < size; ++i) {
        const Kind kind = kinds_[bytes[i]];
        if (kind == Slow || kind == Mid) return 0;
        const unsigned word = kind == WordChar;
        words += word & ~before;
        before = word;
    }
    plain = true;
    return words;
}

// The words of an ASCII token, letters and digits with Mid characters
// among them: a Mid character at a token's edge joins nothing, two in a row
// neither, and one alone joins its neighbours when both are letters or both
// digits and it joins such ("it's", "3.14"); each place where none joins
// parts one more word off. Any other character: ICU counts.
std::uint64_t WordCounter::tokenWords(const unsigned char* bytes, std::size_t start, std::size_t end) const {
    while (start < end && kinds_[bytes[start]] == Mid) ++start;
    while (end > start && kinds_[bytes[end - 1]] == Mid) --end;
    if (start == end) return 0;
    std::uint64_t words = 1;
    for (std::size_t i = start; i < end; ++i) {
        const Kind kind = kinds_[bytes[i]];
        if (kind == WordChar) continue;
        if (kind != Mid) return LIBRARY;
        // Trimmed: a letter or digit lies before i, and something after it.
        const Kind next = kinds_[bytes[i + 1]];
        bool joined = false;
        if (next == WordChar) {
            const std::uint8_t before = isDigit_[bytes[i - 1]], after = isDigit_[bytes[i + 1]];
            joined = before == after && (joins_[bytes[i]] & (before != 0 ? JoinsDigits : JoinsLetters)) != 0;
        } else {
            while (kinds_[bytes[i + 1]] == Mid) ++i;  // a run of them: none joins
            if (kinds_[bytes[i + 1]] != WordChar) return LIBRARY;
        }
        if (!joined) ++words;
    }
    return words;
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
    const auto delimiter = [&](std::size_t at) { return kinds_[bytes[at]] == Delimiter || kinds_[bytes[at]] == Newline; };
    std::uint64_t words = 0;
    std::size_t pending = SIZE_MAX;  // start of the stretch for ICU, if one is open
    std::size_t at = 0;
    for (;;) {
        std::size_t token = at;
        while (token < size && delimiter(token)) ++token;
        const bool cut = token == size || token == 0 || bytes[token] < 0x80 || kinds_[bytes[token - 1]] == Newline;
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
            const std::uint64_t counted = ascii ? tokenWords(bytes, token, end) : LIBRARY;
            if (counted != LIBRARY) {
                words += counted;
            } else {
                pending = cut ? token : token - 1;
            }
        }
        at = end;
    }
}

}  // namespace velk
