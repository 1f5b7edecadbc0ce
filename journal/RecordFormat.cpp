/*
 * Converts a record header between its struct and the 64 plaintext bytes in the file, and builds
 * and judges such headers. On the way out, newCopyHeader fills in the fields and layOutCopy joins
 * the encoded header, the data and the padding in one buffer. On the way in, decodeHeader accepts
 * whatever bytes it gets, and fieldsAsWritten tells whether the journal could have written them.
 * Nothing here encrypts or allocates: buffers hold plaintext and are sized by the caller.
 */
#include "RecordFormat.h"

#include <algorithm>
#include <cstring>

namespace velk {

const Signature HEADER_SIGNATURE = {'V', 'E', 'L', 'K', '-', 'J', 'O', 'U',
                                    'R', 'N', 'A', 'L', '-', 'R', 'E', 'C'};

namespace {

// Byte positions inside the plaintext header.
constexpr std::size_t DAY_KEY_AT = 16;
constexpr std::size_t RECORD_TYPE_AT = 20;
constexpr std::size_t RECORD_NUMBER_AT = 24;
constexpr std::size_t ALLOCATED_SIZE_AT = 28;
constexpr std::size_t DATA_LENGTH_AT = 32;
constexpr std::size_t RESERVED1_AT = 36;
constexpr std::size_t FLAGS_AT = 52;
constexpr std::size_t RESERVED2_AT = 56;

// Ties the positions to the field sizes: 36 + 16 = 52 and 56 + 8 = 64. A resized array that would
// overlap its neighbour stops the build.
static_assert(sizeof(Signature) == DAY_KEY_AT);
static_assert(RESERVED1_AT + sizeof(RecordHeader::reserved1) == FLAGS_AT);
static_assert(RESERVED2_AT + sizeof(RecordHeader::reserved2) == HEADER_SIZE);

void encodeFixed32(std::uint8_t* out, std::uint32_t value) {
    out[0] = static_cast<std::uint8_t>(value);
    out[1] = static_cast<std::uint8_t>(value >> 8);
    out[2] = static_cast<std::uint8_t>(value >> 16);
    out[3] = static_cast<std::uint8_t>(value >> 24);
}

// Each byte is widened before its shift, since a plain byte is promoted to a signed int, which
// 0x80 << 24 does not fit.
std::uint32_t decodeFixed32(const std::uint8_t* in) {
    return static_cast<std::uint32_t>(in[0]) | (static_cast<std::uint32_t>(in[1]) << 8) |
           (static_cast<std::uint32_t>(in[2]) << 16) | (static_cast<std::uint32_t>(in[3]) << 24);
}

}  // namespace

void encodeHeader(const RecordHeader& header, std::uint8_t* out) {
    std::copy(header.signature.begin(), header.signature.end(), out);
    encodeFixed32(out + DAY_KEY_AT, header.dayKey);
    encodeFixed32(out + RECORD_TYPE_AT, header.recordType);
    encodeFixed32(out + RECORD_NUMBER_AT, header.recordNumber);
    encodeFixed32(out + ALLOCATED_SIZE_AT, header.allocatedSize);
    encodeFixed32(out + DATA_LENGTH_AT, header.dataLength);
    std::copy(header.reserved1.begin(), header.reserved1.end(), out + RESERVED1_AT);
    encodeFixed32(out + FLAGS_AT, header.flags);
    std::copy(header.reserved2.begin(), header.reserved2.end(), out + RESERVED2_AT);
}

RecordHeader decodeHeader(const std::uint8_t* in) {
    RecordHeader header;
    std::copy_n(in, header.signature.size(), header.signature.begin());
    header.dayKey = decodeFixed32(in + DAY_KEY_AT);
    header.recordType = decodeFixed32(in + RECORD_TYPE_AT);
    header.recordNumber = decodeFixed32(in + RECORD_NUMBER_AT);
    header.allocatedSize = decodeFixed32(in + ALLOCATED_SIZE_AT);
    header.dataLength = decodeFixed32(in + DATA_LENGTH_AT);
    std::copy_n(in + RESERVED1_AT, header.reserved1.size(), header.reserved1.begin());
    header.flags = decodeFixed32(in + FLAGS_AT);
    std::copy_n(in + RESERVED2_AT, header.reserved2.size(), header.reserved2.begin());
    return header;
}

void layOutCopy(const RecordHeader& header, const std::uint8_t* data, std::uint32_t length, std::uint8_t* out) {
    encodeHeader(header, out);
    // An empty record may come with a null pointer, which memcpy must not get even for zero bytes.
    if (length != 0) std::memcpy(out + HEADER_SIZE, data, length);
    // The difference is unsigned: a length above allocatedSize would wrap to nearly 4 GiB and
    // overrun the buffer.
    std::memset(out + HEADER_SIZE + length, 0, header.allocatedSize - length);
}

RecordHeader newCopyHeader(DayKey day, std::uint32_t recordType, std::uint32_t recordNumber,
                           std::uint32_t length) {
    RecordHeader header;
    header.signature = HEADER_SIGNATURE;
    header.dayKey = day;
    header.recordType = recordType;
    header.recordNumber = recordNumber;
    // Ten bytes of data take 16 + 256 = 272 bytes of body.
    header.allocatedSize = static_cast<std::uint32_t>(newCopyBody(length));
    header.dataLength = length;
    header.flags = RECORD_LIVE;
    return header;
}

bool reservedClear(const RecordHeader& header) {
    static constexpr decltype(header.reserved1) ZERO1{};
    static constexpr decltype(header.reserved2) ZERO2{};
    // Flags 0 and 1 both pass, so dead copies count as clear too.
    return header.reserved1 == ZERO1 && header.reserved2 == ZERO2 && (header.flags & ~RECORD_LIVE) == 0;
}

// The signature is left out so that RecordReader can still accept a record whose first block alone
// is damaged.
bool fieldsAsWritten(const RecordHeader& header) {
    return reservedClear(header) && dayCountOf(header.dayKey) <= LAST_DAY_OF_YEAR &&
           header.allocatedSize % CIPHER_BLOCK_SIZE == 0 && header.dataLength <= header.allocatedSize;
}

std::string_view shownText(const std::uint8_t* data, std::uint32_t length) {
    const auto* chars = reinterpret_cast<const char*>(data);
    const void* zero = std::memchr(chars, 0, length);
    // The view points into data and lives no longer than it. Without a zero byte it spans the
    // whole length.
    return {chars, zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - chars) : length};
}

}  // namespace velk
