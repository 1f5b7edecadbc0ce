#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "BlockFile.h"
#include "Progress.h"
#include "journal/RecordFormat.h"

namespace velk {

struct ScannedRecord {
    std::uint64_t offset = 0;  // of the header
    RecordHeader header;
    std::uint64_t bodyPresent = 0;  // body bytes that the file holds, at most allocatedSize
    // The signature block is damaged but the rest of the header is sound
    // and the next header lies where its size says.
    bool signatureDamaged = false;
    // velk's own scan reaches this record (it stops at the first header
    // without the signature and at a body cut off by the end of the file).
    bool seenByVelk = false;

    bool bodyCutOff() const { return bodyPresent < header.allocatedSize; }
};

// Bytes passed over in search of a header.
struct ScanGap {
    enum class Cause {
        NoSignature,     // a header was due at expectedAt and did not show the signature
        CutOffBodyEnds,  // a body claimed to run past the end, yet a header follows
    };
    Cause cause = Cause::NoSignature;
    std::uint64_t expectedAt = 0;
    std::uint64_t searchedFrom = 0;
    std::uint64_t resumedAt = 0;  // the next header found; the end of the file if none
    bool foundHeader = false;
};

struct ScanSummary {
    std::uint64_t fileSize = 0;     // as found
    std::uint64_t scannedSize = 0;  // no journal reaches past MAX_FILE_SIZE
    std::uint64_t records = 0;
    std::vector<ScanGap> gaps;
    std::uint64_t trailingAt = 0;   // a tail too short for a header (an interrupted append)
    std::uint64_t trailingBytes = 0;
    bool velkRefuses = false;       // velk's scan meets a header without the signature

    // Every header is noise: the key is not the file's. (With the right key a
    // damaged file still shows the signature somewhere, 2^-128 chance aside.)
    bool wrongPassword() const { return records == 0 && !gaps.empty(); }
};

// Walks a journal file from header to header as velk's own scan does. Where
// a header lacks the signature, or a body runs past the end of the file, it
// searches on block by block for the next header that shows the signature,
// so that nothing readable behind damage is missed.
class RecordScanner {
public:
    using RecordHandler = std::function<void(const ScannedRecord&)>;

    RecordScanner(BlockFile& file, Progress& progress) : file(file), progress(progress) {}

    // Calls onRecord for every header found, in file order; onRecord may
    // read the record's body from the same BlockFile.
    ScanSummary run(const RecordHandler& onRecord);

private:
    std::optional<RecordHeader> headerAt(std::uint64_t offset);
    bool soundWithoutSignature(const RecordHeader& header, std::uint64_t offset);
    // The first offset at or after `from`, on from's 16-byte grid, whose block
    // shows the signature and leaves `room` bytes (a whole header, or just
    // the block) before the end of the file.
    std::optional<std::uint64_t> search(std::uint64_t from, std::uint64_t room = HEADER_SIZE);

    BlockFile& file;
    Progress& progress;
    std::uint64_t size = 0;
};

}  // namespace velk
