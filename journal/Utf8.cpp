/*
 * Checks and converts UTF-8 text. firstInvalidUtf8 alternates between nextNonAscii, which skips
 * ASCII in ever smaller blocks, and decodeUtf8, which judges a single sequence. textShape cuts a
 * text at its first zero byte and checks only what stands before it. toUtf16 and toUtf8 reserve
 * room and leave the work to the header's templates. No state is kept between calls.
 */
#include "Utf8.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velk {

namespace {

// The top bit of each of eight bytes. ASCII bytes have it clear, so one AND tests a whole word, in
// either byte order.
constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ULL;

bool eightAscii(const std::uint8_t* text) {
    std::uint64_t word;
    // Copied because text + i may be unaligned for a 64-bit load.
    std::memcpy(&word, text, sizeof word);
    return (word & HIGH_BITS) == 0;
}

bool sixtyFourAscii(const std::uint8_t* text) {
    std::uint64_t words[8];
    std::memcpy(words, text, sizeof words);
    std::uint64_t any = 0;
    for (const std::uint64_t word : words) any |= word;
    return (any & HIGH_BITS) == 0;
}

// The first byte at or after `i` that is not ASCII, or length.
std::size_t nextNonAscii(const std::uint8_t* text, std::size_t i, std::size_t length) {
    while (i + 64 <= length && sixtyFourAscii(text + i)) i += 64;
#if defined(__SSE2__)
    for (; i + 16 <= length; i += 16) {
        const int high = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i)));
        // Bit k of the mask is the top bit of byte k: a mask of 0b1000 gives i + 3. The zero test
        // must come first, as __builtin_ctz is undefined for 0.
        if (high != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(high)));
    }
#endif
    while (i + 8 <= length && eightAscii(text + i)) i += 8;
    while (i < length && text[i] < 0x80) ++i;
    return i;
}

}  // namespace

std::size_t decodeUtf8(const std::uint8_t* text, std::size_t available, char32_t& codePoint) {
    const std::uint8_t lead = text[0];
    std::size_t length = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        minimum = 0x80;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        minimum = 0x800;
        codePoint = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        minimum = 0x10000;
        codePoint = lead & 0x07;
    } else {
        return 0;
    }
    // Must precede the loop, which would otherwise read past the available bytes.
    if (length > available) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((text[k] & 0xC0) != 0x80) return 0;
        codePoint = (codePoint << 6) | (text[k] & 0x3F);
    }
    const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
    // E0 80 AF passes the loop and yields 0x2F, below its minimum of 0x800, so it is refused as
    // overlong.
    if (codePoint < minimum || surrogate || codePoint > 0x10FFFF) return 0;
    return length;
}

std::size_t firstInvalidUtf8(const std::uint8_t* text, std::size_t length) {
    std::size_t i = 0;
    while (i < length) {
        i = nextNonAscii(text, i, length);
        if (i >= length) break;
        char32_t codePoint = 0;
        const std::size_t step = decodeUtf8(text + i, length - i, codePoint);
        if (step == 0) return i;
        i += step;
    }
    return ALL_VALID;
}

TextShape textShape(const std::uint8_t* text, std::size_t length) {
    // Two passes at the library's and the word loop's speed beat one pass
    // that tests every byte for both.
    const void* zero = std::memchr(text, 0, length);
    const std::size_t shown = zero ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - text) : length;
    return {shown, firstInvalidUtf8(text, shown) == ALL_VALID};
}

std::u16string toUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    appendUtf16(text, out, InvalidUtf8::Replace);
    return out;
}

std::string toUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    appendUtf8(text, out);
    return out;
}

}  // namespace velk
