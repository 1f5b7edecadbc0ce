#pragma once

// Journal file layout. There is no file header: records lie end to end from
// offset 0. Every byte is AES-128-ECB ciphertext; the plaintext of a record is
//
//   header (64 bytes, little-endian)          body (allocatedSize bytes)
//   0  signature[16]   = HEADER_SIGNATURE     0 .. dataLength-1   data
//   16 dayKey          u32                    dataLength ..       zero bytes
//   20 recordType      u32
//   24 recordNumber    u32
//   28 allocatedSize   u32, multiple of 16
//   32 dataLength      u32, <= allocatedSize
//   36 reserved[16]
//   52 flags           u32, bit 0 RECORD_LIVE
//   56 reserved[8]
//
// A day's text: recordType DAY_TEXT_TYPE, recordNumber 0, data = UTF-8 + '\0'.

#include <array>
#include <compare>
#include <cstdint>
#include <string_view>

#include "DayKey.h"
#include "crypto/BlockCipher.h"

namespace velk {

inline constexpr std::uint32_t HEADER_SIZE = 64;
inline constexpr std::uint32_t GROWTH_RESERVE = 256;
inline constexpr std::uint32_t RECORD_LIVE = 1;
inline constexpr std::uint32_t DAY_TEXT_TYPE = 0x00836ACA;
inline constexpr std::uint32_t NO_OFFSET = 0xFFFFFFFF;
// Offsets are 32-bit and handed out as signed distances: files stay below 2 GiB.
inline constexpr std::uint64_t MAX_FILE_SIZE = std::uint64_t{1} << 31;

using Signature = std::array<std::uint8_t, 16>;
extern const Signature HEADER_SIGNATURE;

static_assert(HEADER_SIZE % CIPHER_BLOCK_SIZE == 0);
static_assert(GROWTH_RESERVE % CIPHER_BLOCK_SIZE == 0);
static_assert(DAY_TEXT_TYPE == 8612554);

// Plaintext of a record header. Converted to and from bytes explicitly.
struct RecordHeader {
    Signature signature{};
    DayKey dayKey = 0;
    std::uint32_t recordType = 0;
    std::uint32_t recordNumber = 0;
    std::uint32_t allocatedSize = 0;
    std::uint32_t dataLength = 0;
    std::array<std::uint8_t, 16> reserved1{};
    std::uint32_t flags = 0;
    std::array<std::uint8_t, 8> reserved2{};

    bool hasSignature() const { return signature == HEADER_SIGNATURE; }
    bool isLive() const { return (flags & RECORD_LIVE) != 0; }
};

// Which record a copy belongs to. Copies of one record share it: the live
// one, the dead ones a move left, and the extra live ones an interrupted
// save leaves.
struct RecordId {
    DayKey dayKey = 0;
    std::uint32_t recordType = 0;
    std::uint32_t recordNumber = 0;

    auto operator<=>(const RecordId&) const = default;
    bool isDayText() const { return recordType == DAY_TEXT_TYPE && recordNumber == 0; }
};

inline RecordId idOf(const RecordHeader& header) {
    return {header.dayKey, header.recordType, header.recordNumber};
}

void encodeHeader(const RecordHeader& header, std::uint8_t* out /* HEADER_SIZE bytes */);
RecordHeader decodeHeader(const std::uint8_t* in /* HEADER_SIZE bytes */);

// The header of a new copy of a record holding `length` bytes, as both the
// journal and a journal written anew lay it out: signature, live, a fresh
// growth reserve, zero reserved bytes. allocatedSize wraps for lengths near
// 4 GiB: callers refuse a copy that would end past MAX_FILE_SIZE first.
RecordHeader newCopyHeader(DayKey day, std::uint32_t recordType, std::uint32_t recordNumber,
                           std::uint32_t length);
// A copy's plaintext as the file holds it, laid out in `out` (HEADER_SIZE +
// header.allocatedSize bytes): the header, `length` bytes of data (at most
// allocatedSize), zero bytes to the body's end. The journal and a journal
// written anew both write a copy so, the whole of it with one positioned
// write, so that a process that dies leaves the old copy or the new one.
void layOutCopy(const RecordHeader& header, const std::uint8_t* data, std::uint32_t length, std::uint8_t* out);
// The body a new copy of `length` bytes takes.
constexpr std::uint64_t newCopyBody(std::uint32_t length) {
    return ((std::uint64_t{length} + 15u) & ~std::uint64_t{15}) + GROWTH_RESERVE;
}

// No flag but RECORD_LIVE, and zero reserved bytes.
bool reservedClear(const RecordHeader& header);
// Every field but the signature has a value that the journal writes: no
// flag but RECORD_LIVE, zero reserved bytes, a day of a year, a body of
// whole blocks that holds the data.
bool fieldsAsWritten(const RecordHeader& header);

// A day's text as velk shows it: its data up to the first zero byte.
std::string_view shownText(const std::uint8_t* data, std::uint32_t length);

constexpr std::uint32_t roundUp16(std::uint32_t n) {
    return (n + 15u) & ~15u;
}
static_assert(roundUp16(0) == 0 && roundUp16(1) == 16 && roundUp16(17) == 32);

}  // namespace velk
