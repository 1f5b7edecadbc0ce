#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "BlockFile.h"
#include "RecordFormat.h"

namespace velk {

// One header as the reader meets it.
struct FoundRecord {
    std::uint64_t offset = 0;  // of the header
    RecordHeader header;
    std::uint64_t bodyPresent = 0;  // body bytes that the file holds, at most allocatedSize
    // Resync only: the signature block is damaged but every other field has
    // a value the journal writes, and the next header lies where the size says.
    bool signatureDamaged = false;
    // The strict walk, which is how velk opens a journal, reaches this record.
    bool strictReaches = false;
    // Resync only: the last record, not whole, that an interrupted append
    // left (ReadSummary's trailing bytes begin with it). No record to velk
    // or to a check; handed on last, for a recovery to save what it can.
    bool interruptedAppend = false;

    bool bodyCutOff() const { return bodyPresent < header.allocatedSize; }
};

// Bytes passed over, and why.
struct ReadGap {
    enum class Cause {
        NoSignature,     // a header was due at expectedAt and did not show the signature
        CutOffBodyEnds,  // a body claimed to run past the end, yet a header follows
        HiddenRecord,    // a record's size swallows the record at resumedAt
    };
    Cause cause = Cause::NoSignature;
    std::uint64_t expectedAt = 0;
    std::uint64_t searchedFrom = 0;
    std::uint64_t resumedAt = 0;  // the next header found; the end of the file if none
    bool foundHeader = false;
};

// What the strict walk makes of the file.
enum class StrictVerdict {
    Opens,
    WrongPassword,     // the first header (or a short file's first block) lacks the signature
    DamagedHeader,     // a later header lacks it: the key is right, the file damaged
    SizeHidesRecords,  // a size runs past the end over a header: a write would bury it
};

struct ReadSummary {
    std::uint64_t fileSize = 0;     // as found
    std::uint64_t scannedSize = 0;  // no journal reaches past MAX_FILE_SIZE
    std::uint64_t records = 0;
    std::vector<ReadGap> gaps;      // resync only
    // What an interrupted append leaves at the end of the file, left out of
    // the records: a tail too short for a header, a header without the
    // signature with no block behind it that shows it, or a last record
    // that is not whole (CopyChoice.h) and shows the marks of a write cut
    // short (its body cut off, blocks of zero bytes). The next write goes
    // where it begins.
    std::uint64_t trailingAt = 0;
    std::uint64_t trailingBytes = 0;
    StrictVerdict strict = StrictVerdict::Opens;
    std::uint64_t damagedHeaderAt = 0;  // StrictVerdict::DamagedHeader

    // Every header is noise: the key is not the file's. (With the right key a
    // damaged file still shows the signature somewhere, 2^-128 chance aside.)
    bool wrongPassword() const {
        return records == 0 && (!gaps.empty() || strict == StrictVerdict::WrongPassword);
    }
};

// Hears what the reader meets. onRecord may read the record's body from the
// same BlockFile; the pass reads on afterwards.
struct RecordReporter {
    std::function<void(const FoundRecord&)> onRecord;
    std::function<void(std::uint64_t offset)> onProgress;  // now and then, rising
};

// Walks a journal file from header to header, reporting each record once.
// What an interrupted append left at the end is no record (ReadSummary's
// trailing bytes), in both modes.
//
// Strict, as velk opens a journal: it stops at the first header without the
// signature and at a body that the end of the file cuts off, and judges the
// file (StrictVerdict). Resync, for verify and recover: where a header lacks
// the signature, a body runs past the end of the file, or a body hides a
// header, it searches on block by block for the next header that shows the
// signature, so that nothing readable behind damage is missed. Both modes
// report the same records, in file order, up to the point where strict mode
// stops; hidden records come after the rest.
class RecordReader {
public:
    enum class Mode { Strict, Resync };

    RecordReader(BlockFile& file, Mode mode) : file_(file), mode_(mode) {}

    ReadSummary run(const RecordReporter& reporter);

private:
    std::optional<RecordHeader> headerAt(std::uint64_t offset);
    bool soundWithoutSignature(const RecordHeader& header, std::uint64_t offset);
    // The first offset at or after `from`, on from's 16-byte grid, before
    // `to`, whose block shows the signature and leaves `room` bytes (a whole
    // header, or just the block) before `to`.
    std::optional<std::uint64_t> search(std::uint64_t from, std::uint64_t to, std::uint64_t room);
    std::optional<std::uint64_t> hiddenHeader(const FoundRecord& record);
    void judgeShortFile(ReadSummary& summary);
    void walk(std::uint64_t from, ReadSummary& summary);
    // The main walk hands on a record that may be the file's last only once
    // the walk is past it, so that it can be judged first: an interrupted
    // append is no record.
    void hand(const FoundRecord& record);
    bool mayBeLast(const FoundRecord& record);
    bool holdsUnwrittenBlock(const FoundRecord& record);
    void endMainWalk(bool reachedEnd, ReadSummary& summary);
    bool wasVisited(std::uint64_t offset) const;
    void report(std::uint64_t offset);

    BlockFile& file_;
    Mode mode_;
    const RecordReporter* reporter_ = nullptr;
    std::uint64_t size_ = 0;
    // Whether a block of ciphertext is the signature's; checked for every
    // block of padding, so two word compares inline rather than a call.
    bool isSignature(const std::uint8_t* block) const;

    std::uint64_t signatureWords_[2] = {};  // the signature's ciphertext
    std::vector<std::uint64_t> visited_;        // records of the main walk, rising
    std::set<std::uint64_t> visitedHidden_;     // records of the walks of hidden ones
    std::vector<std::uint64_t> hidden_;         // hidden records still to walk from
    std::optional<FoundRecord> held_;           // the main walk's last record, not yet handed on
};

}  // namespace velk
