#include "CopyChoice.h"

#include <algorithm>
#include <cstring>

#include "Utf8.h"

namespace velk {

namespace {

constexpr std::uint64_t PIECE = 1 << 20;

bool allZero(const std::uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

// A text piece that another piece follows ends before the last sequence it
// starts, which may be cut: that sequence is read again with the next piece.
std::size_t wholeSequences(const std::uint8_t* bytes, std::size_t count) {
    std::size_t end = count;
    for (int back = 0; back < 3 && end > 1 && (bytes[end - 1] & 0xC0) == 0x80; ++back) --end;
    return end > 1 ? end - 1 : count;
}

bool sizesHold(const RecordHeader& header) {
    return header.allocatedSize % CIPHER_BLOCK_SIZE == 0 && header.dataLength <= header.allocatedSize;
}

// The bytes of a whole text, the zero at its end left out: UTF-8 with no
// zero byte. A copy whose text ends elsewhere is no whole day's text.
bool cleanText(const std::uint8_t* text, std::size_t length) {
    return std::memchr(text, 0, length) == nullptr && firstInvalidUtf8(text, length) == ALL_VALID;
}

}  // namespace

bool dataReadable(const RecordHeader& header, std::uint64_t present) {
    const std::uint64_t blocks = (std::uint64_t{header.dataLength} + 15u) & ~std::uint64_t{15};
    return blocks <= header.allocatedSize && present >= header.allocatedSize;
}

CopyState judgeCopy(const RecordHeader& header, const std::uint8_t* body, std::uint64_t present) {
    if (!sizesHold(header) || present < header.allocatedSize) return CopyState::Broken;
    const std::uint32_t length = header.dataLength;
    if (!header.hasSignature() || !allZero(body + length, header.allocatedSize - length)) {
        return CopyState::Readable;
    }
    if (idOf(header).isDayText() && (length == 0 || body[length - 1] != 0 || !cleanText(body, length - 1))) {
        return CopyState::Readable;
    }
    return CopyState::Whole;
}

CopyState judgeCopy(BlockFile& file, std::uint64_t offset, const RecordHeader& header) {
    const std::uint64_t body = offset + HEADER_SIZE;
    if (!sizesHold(header) || body > file.size() || file.size() - body < header.allocatedSize) {
        return CopyState::Broken;
    }
    if (!header.hasSignature()) return CopyState::Readable;
    const std::uint64_t length = header.dataLength;
    const std::uint64_t allocated = header.allocatedSize;
    // The padding first: a torn copy shows there most often, and it is cheap.
    for (std::uint64_t at = length & ~std::uint64_t{15}; at < allocated; at += PIECE) {
        const auto span = static_cast<std::uint32_t>(std::min(PIECE, allocated - at));
        const std::uint8_t* bytes = file.view(body + at, span);
        if (bytes == nullptr) return CopyState::Broken;
        const std::uint64_t from = std::max(at, length);
        if (!allZero(bytes + (from - at), static_cast<std::size_t>(at + span - from))) return CopyState::Readable;
    }
    if (!idOf(header).isDayText()) return CopyState::Whole;
    if (length == 0) return CopyState::Readable;
    const std::uint64_t textLength = length - 1;
    for (std::uint64_t at = 0; at < length;) {
        const std::uint64_t from = at & ~std::uint64_t{15};
        const auto span = static_cast<std::uint32_t>(std::min(PIECE, roundUp16(static_cast<std::uint32_t>(length)) - from));
        const std::uint8_t* bytes = file.view(body + from, span);
        if (bytes == nullptr) return CopyState::Broken;
        const std::uint8_t* piece = bytes + (at - from);
        const std::uint64_t pieceEnd = std::min(length, from + span);
        if (pieceEnd == length) {
            if (piece[pieceEnd - 1 - at] != 0) return CopyState::Readable;
            if (!cleanText(piece, static_cast<std::size_t>(textLength - at))) return CopyState::Readable;
            break;
        }
        const std::size_t usable = wholeSequences(piece, static_cast<std::size_t>(pieceEnd - at));
        if (!cleanText(piece, usable)) return CopyState::Readable;
        at += usable;
    }
    return CopyState::Whole;
}

}  // namespace velk
