/*
 * Looks for a pattern without regard to ASCII case by ruling out most places cheaply and comparing
 * fully only at the rest. The constructor collects the non-ASCII characters whose folding occurs
 * in the pattern. A search then tests sixteen places at once where SSE2 is available, and one at a
 * time for what is left of the text. Both loops pass their survivors to the same check, so they
 * agree on what counts as a hit.
 */
#include "AsciiScan.h"

#include <cstring>

#include "Caseless.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velk {

namespace {

bool isLetter(unsigned char byte) { return (byte | 0x20) >= 'a' && (byte | 0x20) <= 'z'; }

// The bit that tells a letter's cases apart, where the byte is a letter.
unsigned char caseBit(unsigned char byte) { return isLetter(byte) ? 0x20 : 0; }

unsigned char lower(unsigned char byte) { return byte >= 'A' && byte <= 'Z' ? byte | 0x20 : byte; }

}  // namespace

AsciiScan::AsciiScan(std::string folded) : pattern_(std::move(folded)) {
    for (const AsciiFoldingCharacter& c : ASCII_FOLDING_CHARACTERS) {
        if (pattern_.find(c.folding) == std::string::npos) continue;
        folding_.emplace_back(c.utf8);
        // Characters can share a first byte; keeping each byte once spares the vector loop a
        // repeated comparison.
        if (leads_.find(c.utf8[0]) == std::string::npos) leads_.push_back(c.utf8[0]);
    }
}

// Reads pattern_.size() bytes with no bound of its own, so the caller must first make sure that
// they lie inside the text. Only the text is lowered, as the pattern comes in folded.
bool AsciiScan::patternAt(const char* at) const {
    for (std::size_t i = 0; i < pattern_.size(); ++i) {
        if (lower(static_cast<unsigned char>(at[i])) != static_cast<unsigned char>(pattern_[i])) return false;
    }
    return true;
}

bool AsciiScan::foldingCharacterAt(std::string_view text, std::size_t at) const {
    for (const std::string& c : folding_) {
        // substr stops at the end of the text, so a character cut off there compares unequal.
        if (text.substr(at, c.size()) == c) return true;
    }
    return false;
}

AsciiScan::Hit AsciiScan::next(std::string_view text, std::size_t from) const {
    const char* bytes = text.data();
    const std::size_t size = text.size();
    // Needs a pattern that is not empty: a size of 0 would wrap round here.
    const std::size_t last = pattern_.size() - 1;
    const auto firstByte = static_cast<unsigned char>(pattern_[0]);
    const auto lastByte = static_cast<unsigned char>(pattern_[last]);
    const auto candidate = [&](std::size_t at) -> Found {
        const auto byte = static_cast<unsigned char>(bytes[at]);
        if (byte >= 0x80) {
            return leads_.find(static_cast<char>(byte)) != std::string::npos && foldingCharacterAt(text, at)
                       ? Found::FoldingCharacter
                       : Found::Nothing;
        }
        return at + last < size && patternAt(bytes + at) ? Found::Pattern : Found::Nothing;
    };
    std::size_t at = from;
#if defined(__SSE2__)
    // After W. Muła, "SIMD-friendly algorithms for substring searching": a
    // place is looked at only where the pattern's first and last bytes
    // both stand, the case bit of a letter set in both.
    const __m128i first = _mm_set1_epi8(static_cast<char>(firstByte));
    const __m128i firstCase = _mm_set1_epi8(static_cast<char>(caseBit(firstByte)));
    const __m128i lastOne = _mm_set1_epi8(static_cast<char>(lastByte));
    const __m128i lastCase = _mm_set1_epi8(static_cast<char>(caseBit(lastByte)));
    // The tail load ends at at + last + 16, which must stay within the text. With 40 bytes and a
    // pattern of 4, blocks start at 0 and 16, and the loop below takes over at 32.
    for (; at + last + 16 <= size; at += 16) {
        const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
        const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at + last));
        const __m128i both = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(head, firstCase), first),
                                           _mm_cmpeq_epi8(_mm_or_si128(tail, lastCase), lastOne));
        auto places = static_cast<unsigned>(_mm_movemask_epi8(both));
        if (!leads_.empty() && _mm_movemask_epi8(head) != 0) {
            for (const char lead : leads_) {
                places |= static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(head, _mm_set1_epi8(lead))));
            }
        }
        // Lowest bit first, so the earliest place wins: 0b10100 gives at + 2, then at + 4.
        for (; places != 0; places &= places - 1) {
            const std::size_t place = at + static_cast<std::size_t>(__builtin_ctz(places));
            const Found found = candidate(place);
            if (found != Found::Nothing) return {found, place};
        }
    }
#endif
    for (; at < size; ++at) {
        const auto byte = static_cast<unsigned char>(bytes[at]);
        // Bytes past ASCII go on to the check, since they may begin a folding character.
        if (byte < 0x80 && (byte | caseBit(firstByte)) != (firstByte | caseBit(firstByte))) continue;
        const Found found = candidate(at);
        if (found != Found::Nothing) return {found, at};
    }
    return {};
}

}  // namespace velk
