/*
 * Compares text by its folded, decomposed code points. The constructor turns the pattern into that
 * form once; matches does the same to a line and then looks for the pattern, using the unit
 * boundaries to refuse hits that begin or end inside a character. skeleton and foldWithoutMarks
 * give both sides a form without marks that can be searched as plain bytes. The foldings are
 * cached and the scratch buffers reused, so even matching changes the object, and two threads must
 * not share one.
 */
#include "Caseless.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <algorithm>

#include "journal/Utf8.h"

namespace velk {

// Every code point past ASCII whose folding is ASCII; a test derives the
// list from ICU's data anew.
const std::vector<AsciiFoldingCharacter> ASCII_FOLDING_CHARACTERS = {
    {0x00DF, "\xC3\x9F", "ss"},      {0x017F, "\xC5\xBF", "s"},       {0x037E, "\xCD\xBE", ";"},
    {0x1E9E, "\xE1\xBA\x9E", "ss"},  {0x1FEF, "\xE1\xBF\xAF", "`"},   {0x212A, "\xE2\x84\xAA", "k"},
    {0xFB00, "\xEF\xAC\x80", "ff"},  {0xFB01, "\xEF\xAC\x81", "fi"},  {0xFB02, "\xEF\xAC\x82", "fl"},
    {0xFB03, "\xEF\xAC\x83", "ffi"}, {0xFB04, "\xEF\xAC\x84", "ffl"}, {0xFB05, "\xEF\xAC\x85", "st"},
    {0xFB06, "\xEF\xAC\x86", "st"},
};

namespace {

const UNormalizer2* decomposition() {
    UErrorCode status = U_ZERO_ERROR;
    return unorm2_getNFDInstance(&status);
}

const UNormalizer2* composition() {
    UErrorCode status = U_ZERO_ERROR;
    return unorm2_getNFCInstance(&status);
}

// `in` normalized into `out`, which grows as needed.
template <class Utf16String>
void normalize(const UNormalizer2* form, const char16_t* in, std::size_t length, Utf16String& out) {
    // A first guess, 14 for 3 units. If it is too small, ICU reports the length it needs, and the
    // second round uses exactly that.
    std::size_t capacity = length * 2 + 8;
    for (;;) {
        out.resize(capacity);
        UErrorCode status = U_ZERO_ERROR;
        const int32_t written = unorm2_normalize(form, in, static_cast<int32_t>(length), out.data(),
                                                 static_cast<int32_t>(capacity), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            capacity = static_cast<std::size_t>(written);
            continue;
        }
        // A failure other than a short buffer leaves `out` empty.
        out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(written) : 0);
        return;
    }
}

template <class Utf16String, class Visit>
void forEachCodePoint(const Utf16String& text, Visit visit) {
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = text[i++];
        if (c >= 0xD800 && c < 0xDC00 && i < text.size() && text[i] >= 0xDC00 && text[i] < 0xE000) {
            // Joins a surrogate pair: D83D DCD6 gives 0x10000 + 0xF400 + 0xD6 = U+1F4D6. A
            // surrogate without its partner is visited as it stands.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i++] - 0xDC00);
        }
        visit(c);
    }
}

template <class Utf16String>
void decompose(const char16_t* in, std::size_t length, Utf16String& out) {
    normalize(decomposition(), in, length, out);
}

std::u16string utf16Of(char32_t c) {
    std::u16string text;
    appendCodePoint(text, c);
    return text;
}

char32_t asciiLower(char32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

}  // namespace

// REQUIRES: at < text.size(). A bad sequence advances by one byte only, so a loop over the text
// gets past it and picks up again at the next good character.
char32_t nextCodePoint(std::string_view text, std::size_t& at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
        ++at;
        return byte;
    }
    char32_t c = 0;
    const std::size_t length =
        decodeUtf8(reinterpret_cast<const std::uint8_t*>(text.data()) + at, text.size() - at, c);
    at += length == 0 ? 1 : length;
    return length == 0 ? char32_t{0xFFFD} : c;
}

void composeText(std::string_view text, SecureString& out) {
    SecureU16String units;
    appendUtf16(text, units, InvalidUtf8::Replace);
    SecureU16String composed;
    normalize(composition(), units.data(), units.size(), composed);
    // Cleared only after the text has been converted, so the text may lie in `out` itself.
    out.clear();
    forEachCodePoint(composed, [&](char32_t c) { appendUtf8(out, c); });
}

CaselessLiteral::CaselessLiteral(std::string_view text) {
    SecureU16String units16;
    appendUtf16(text, units16, InvalidUtf8::Replace);
    SecureU16String nfd;
    decompose(units16.data(), units16.size(), nfd);
    forEachCodePoint(nfd, [&](char32_t unit) {
        for (const char32_t c : foldingOf(unit).folded) {
            pattern_.push_back(c);
            // The class tested is that of the folded character, not of the unit it came from. "é"
            // arrives as e and U+0301: both go into pattern_, only the e into skeleton_, and
            // marks_ is set.
            if (u_getCombiningClass(static_cast<UChar32>(c)) != 0) {
                marks_ = true;
            } else {
                appendUtf8(skeleton_, c);
            }
        }
    });
}

const CaselessLiteral::Folding& CaselessLiteral::foldingOf(char32_t c) {
    const auto known = foldings_.find(c);
    if (known != foldings_.end()) return known->second;
    Folding folding;
    // The class of c before folding: U+0345 is a mark but folds to the letter iota, and matches
    // must still see that it belongs to the character before it.
    folding.combining = static_cast<std::uint8_t>(u_getCombiningClass(static_cast<UChar32>(c)));
    if (c < 0x80) {
        folding.folded.push_back(asciiLower(c));
    } else {
        const std::u16string unit = utf16Of(c);
        char16_t folded[32];
        UErrorCode status = U_ZERO_ERROR;
        const int32_t length = u_strFoldCase(folded, 32, unit.data(), static_cast<int32_t>(unit.size()),
                                             U_FOLD_CASE_DEFAULT, &status);
        std::u16string again;
        if (U_SUCCESS(status)) {
            // Folding can yield composed characters, so its result is decomposed again to be
            // comparable with the pattern.
            decompose(folded, static_cast<std::size_t>(length), again);
        } else {
            again = unit;
        }
        forEachCodePoint(again, [&](char32_t d) { folding.folded.push_back(d); });
    }
    // The returned reference outlives later insertions, because an unordered_map does not move its
    // elements when it grows.
    return foldings_.emplace(c, std::move(folding)).first->second;
}

const std::string& CaselessLiteral::skeletonOf(char32_t c) {
    const auto known = skeletons_.find(c);
    if (known != skeletons_.end()) return known->second;
    std::string skeleton;
    std::u16string nfd;
    const std::u16string unit = utf16Of(c);
    decompose(unit.data(), unit.size(), nfd);
    forEachCodePoint(nfd, [&](char32_t d) {
        for (const char32_t f : foldingOf(d).folded) {
            // The same test as in the constructor, so that line and pattern lose the same
            // characters. "É" becomes "e", and U+0301 on its own becomes the empty string.
            if (u_getCombiningClass(static_cast<UChar32>(f)) == 0) appendUtf8(skeleton, f);
        }
    });
    return skeletons_.emplace(c, std::move(skeleton)).first->second;
}

void CaselessLiteral::foldWithoutMarks(std::string_view line, SecureString& out) {
    for (std::size_t at = 0; at < line.size();) {
        const auto byte = static_cast<unsigned char>(line[at]);
        if (byte < 0x80) {
            out.push_back(static_cast<char>(asciiLower(byte)));
            ++at;
        } else {
            out.append(skeletonOf(nextCodePoint(line, at)));
        }
    }
}

bool CaselessLiteral::startsWithMark(std::string_view text, std::size_t at) {
    if (at >= text.size() || static_cast<unsigned char>(text[at]) < 0x80) return false;
    const char32_t c = nextCodePoint(text, at);
    char16_t first[8];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = unorm2_getDecomposition(decomposition(), static_cast<UChar32>(c), first, 8, &status);
    UChar32 lead = static_cast<UChar32>(c);
    // Without a decomposition the length is negative and c itself is tested. The first decomposed
    // character matters because U+0F73 has class 0 itself but decomposes into two marks.
    if (U_SUCCESS(status) && length > 0) U16_GET(first, 0, 0, length, lead);
    return u_getCombiningClass(lead) != 0;
}

bool CaselessLiteral::matches(std::string_view line) {
    units_.clear();
    appendUtf16(line, units_, InvalidUtf8::Replace);
    decompose(units_.data(), units_.size(), decomposed_);
    foldedLine_.clear();
    unitStarts_.clear();
    unitCombining_.clear();
    forEachCodePoint(decomposed_, [&](char32_t unit) {
        const Folding& folding = foldingOf(unit);
        unitStarts_.push_back(static_cast<std::uint32_t>(foldedLine_.size()));
        unitCombining_.push_back(folding.combining);
        foldedLine_.insert(foldedLine_.end(), folding.folded.begin(), folding.folded.end());
    });
    // One entry past the last unit, so that unitStarts_[end] can be read when end == count and the
    // last unit has an end too.
    unitStarts_.push_back(static_cast<std::uint32_t>(foldedLine_.size()));
    const std::size_t count = unitCombining_.size();
    // A match starts where a unit's folding starts and ends where one's
    // ends, and no combining mark follows it.
    std::size_t end = 0;  // the unit whose folding starts where a match ends
    for (std::size_t unit = 0; unit < count; ++unit) {
        const std::size_t start = unitStarts_[unit];
        // Later units start no earlier, so once the rest is too short for the pattern, none of
        // them can match.
        if (foldedLine_.size() - start < pattern_.size()) return false;
        if (!std::equal(pattern_.begin(), pattern_.end(), foldedLine_.begin() + static_cast<std::ptrdiff_t>(start))) {
            continue;
        }
        const std::size_t stop = start + pattern_.size();
        // Never moves back: stop grows with unit, so `end` passes over the line just once in the
        // whole loop.
        end = std::max(end, unit + 1);
        while (end < count && unitStarts_[end] < stop) ++end;
        // For the line "aß" the starts are 0, 1, 3. Pattern "s" at unit 1 stops at 2, where no
        // unit starts, so it fails; "ss" stops at 3 and matches. end == count is tested first
        // because unitCombining_ has no entry there.
        if (unitStarts_[end] == stop && (end == count || unitCombining_[end] == 0)) return true;
    }
    return false;
}

}  // namespace velk
