#include "RecordScanner.h"

#include <algorithm>

namespace velk {

namespace {

constexpr std::uint32_t SEARCH_CHUNK = 64 * 1024;

bool allZero(const std::uint8_t* bytes, std::size_t count) {
    return std::all_of(bytes, bytes + count, [](std::uint8_t b) { return b == 0; });
}

}  // namespace

std::optional<RecordHeader> RecordScanner::headerAt(std::uint64_t offset) {
    const std::uint8_t* plain = offset + HEADER_SIZE <= size ? file.view(offset, HEADER_SIZE) : nullptr;
    if (plain == nullptr) return std::nullopt;
    return decodeHeader(plain);
}

// Only the first block is wrong: every field that velk writes has the value
// velk gives it, and the record ends exactly at the end of the file or at a
// header with the signature. Noise from a wrong key never passes this.
bool RecordScanner::soundWithoutSignature(const RecordHeader& header, std::uint64_t offset) {
    const bool fields = header.recordType == DAY_TEXT_TYPE && header.recordNumber == 0 &&
                        dayCountOf(header.dayKey) <= LAST_DAY_OF_YEAR &&
                        header.allocatedSize % CIPHER_BLOCK_SIZE == 0 && header.dataLength > 0 &&
                        header.dataLength <= header.allocatedSize &&
                        (header.flags & ~RECORD_LIVE) == 0 &&
                        allZero(header.reserved1.data(), header.reserved1.size()) &&
                        allZero(header.reserved2.data(), header.reserved2.size());
    if (!fields) return false;
    const std::uint64_t end = offset + HEADER_SIZE + header.allocatedSize;
    if (end == size) return true;
    const auto next = headerAt(end);
    return next && next->hasSignature();
}

std::optional<std::uint64_t> RecordScanner::search(std::uint64_t from, std::uint64_t room) {
    std::uint64_t at = from;
    while (at + room <= size) {
        const std::uint64_t candidates = (size - room - at) / CIPHER_BLOCK_SIZE + 1;
        const auto blocks = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(candidates, SEARCH_CHUNK / CIPHER_BLOCK_SIZE));
        const std::uint8_t* plain = file.view(at, blocks * CIPHER_BLOCK_SIZE);
        if (plain == nullptr) return std::nullopt;
        for (std::uint32_t b = 0; b < blocks; ++b) {
            if (std::equal(HEADER_SIGNATURE.begin(), HEADER_SIGNATURE.end(), plain + b * CIPHER_BLOCK_SIZE)) {
                return at + std::uint64_t{b} * CIPHER_BLOCK_SIZE;
            }
        }
        at += std::uint64_t{blocks} * CIPHER_BLOCK_SIZE;
        progress.update(at);
    }
    return std::nullopt;
}

ScanSummary RecordScanner::run(const RecordHandler& onRecord) {
    ScanSummary summary;
    summary.fileSize = file.size();
    size = std::min(file.size(), MAX_FILE_SIZE);
    summary.scannedSize = size;
    progress.start(size);

    bool velkSees = true;
    bool searchedToEnd = false;
    std::uint64_t pos = 0;
    // Behind the last header found; before the first, behind the first block.
    std::uint64_t searchFloor = CIPHER_BLOCK_SIZE;
    while (pos + HEADER_SIZE <= size) {
        progress.update(pos);
        const std::optional<RecordHeader> header = headerAt(pos);
        if (!header) break;  // the file shrank while we read it
        const bool signature = header->hasSignature();
        if (signature || soundWithoutSignature(*header, pos)) {
            if (!signature && velkSees) summary.velkRefuses = true;
            velkSees = velkSees && signature;
            ScannedRecord record;
            record.offset = pos;
            record.header = *header;
            record.bodyPresent = std::min<std::uint64_t>(header->allocatedSize, size - pos - HEADER_SIZE);
            record.signatureDamaged = !signature;
            record.seenByVelk = velkSees;
            ++summary.records;
            onRecord(record);
            searchFloor = pos + HEADER_SIZE;
            const std::uint64_t end = pos + HEADER_SIZE + header->allocatedSize;
            if (end <= size) {
                pos = end;
                continue;
            }
            // The body runs past the end. velk's scan ends here; a header
            // further on means that the size, not the file, was cut. velk
            // then refuses the file (writing would bury what lies behind),
            // as soon as any block behind the header shows the signature.
            const auto found = search(searchFloor);
            if (velkSees && (found || search(searchFloor, CIPHER_BLOCK_SIZE))) summary.velkRefuses = true;
            velkSees = false;
            searchedToEnd = !found;
            if (!found) break;
            summary.gaps.push_back({ScanGap::Cause::CutOffBodyEnds, end, searchFloor, *found, true});
            pos = *found;
            continue;
        }
        if (velkSees) summary.velkRefuses = true;
        velkSees = false;
        // Either this header is damaged or the size in the one before it is:
        // search from just behind the last good header, which covers both.
        const std::uint64_t from = searchFloor;
        const auto found = search(from);
        summary.gaps.push_back({ScanGap::Cause::NoSignature, pos, from, found.value_or(size), found.has_value()});
        searchedToEnd = !found;
        if (!found) break;
        pos = *found;
    }
    if (!searchedToEnd && pos < size && pos + HEADER_SIZE > size) {
        summary.trailingAt = pos;
        summary.trailingBytes = size - pos;
    }
    progress.finish();
    return summary;
}

}  // namespace velk
