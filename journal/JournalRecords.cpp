// Reading, writing and removing the records of the current day.

#include <unistd.h>

#include <cerrno>

#include "CopyChoice.h"
#include "ErrorTexts.h"
#include "Exception.h"
#include "JournalRep.h"

namespace velk {

namespace {

bool describes(const RecordHeader& header, const IndexEntry& entry) {
    return header.hasSignature() && header.dayKey == entry.dayKey &&
           header.recordType == entry.recordType && header.recordNumber == entry.recordNumber;
}

}  // namespace

// False also when the header there no longer belongs to the entry's record:
// a reader beside a running velk may see the tail rewritten.
bool JournalRep::readHeader(RecordHeader& header) {
    if (held.recordPos >= held.index.size() || held.index[held.recordPos].isPlaceholder()) return false;
    const IndexEntry& entry = held.index[held.recordPos];
    std::uint8_t raw[HEADER_SIZE];
    if (readBlocks(entry.offset, raw, HEADER_SIZE) == 0) return false;
    const RecordHeader read = decodeHeader(raw);
    if (!describes(read, entry)) return false;
    header = read;
    return true;
}

bool JournalRep::writeHeader(const RecordHeader& header) {
    if (held.recordPos >= held.index.size() || held.index[held.recordPos].isPlaceholder()) return false;
    std::uint8_t raw[HEADER_SIZE];
    encodeHeader(header, raw);
    return writeBlocks(held.index[held.recordPos].offset, raw, HEADER_SIZE, HEADER_SIZE) != 0;
}

// The data length if the data lie inside the body and the body inside the
// file, else 0: a damaged header never makes a caller allocate what the file
// cannot hold, and a record cut off by the end of the file reads as nothing.
std::uint32_t JournalRep::readableLength(std::uint32_t offset, const RecordHeader& header) const {
    const std::uint64_t body = std::uint64_t{offset} + HEADER_SIZE;
    return velk::readableLength(header, held.endOfRecords > body ? held.endOfRecords - body : 0);
}

// Only a body that the file holds whole, in whole blocks, is rewritten in place.
bool JournalRep::bodyIsWhole(std::uint32_t offset, const RecordHeader& header) const {
    return header.allocatedSize % CIPHER_BLOCK_SIZE == 0 &&
           std::uint64_t{offset} + HEADER_SIZE + header.allocatedSize <= held.endOfRecords;
}

std::uint32_t JournalRep::recordLength(std::uint32_t recordType, std::uint32_t recordNumber) {
    RecordHeader header;
    if (!findRecord(held, recordType, recordNumber) || !readHeader(header)) return 0;
    return readableLength(held.index[held.recordPos].offset, header);
}

std::uint32_t JournalRep::readRecord(std::uint32_t recordType, std::uint32_t recordNumber,
                                     std::uint8_t* buffer, std::uint32_t capacity) {
    RecordHeader header;
    if (!findRecord(held, recordType, recordNumber) || !readHeader(header)) return 0;
    const std::uint32_t offset = held.index[held.recordPos].offset;
    const std::uint32_t length = readableLength(offset, header);
    if (length == 0 || length > capacity) return 0;
    if (readBlocks(std::uint64_t{offset} + HEADER_SIZE, buffer, length) == 0) return 0;
    rememberData(buffer, length);
    return length;
}

// The write itself, once beforeWrite has made sure of the file
// (JournalIdentity.cpp's writeRecord).
void JournalRep::storeRecord(std::uint32_t recordType, std::uint32_t recordNumber, const std::uint8_t* data,
                             std::uint32_t length) {
    RecordHeader header;  // 64 zero bytes for a new record
    const bool isNew = !findRecord(held, recordType, recordNumber);
    const std::uint32_t previousOffset = isNew ? NO_OFFSET : held.index[held.recordPos].offset;
    bool hasOldCopy = false;
    if (isNew) {
        const IndexEntry entry{held.index[held.currentPos].dayKey, recordType, recordNumber, NO_OFFSET};
        held.index.insert(held.index.begin() + static_cast<std::ptrdiff_t>(held.currentPos), entry);
        held.recordPos = held.currentPos;
    } else {
        hasOldCopy = readHeader(header);
    }
    const RecordHeader oldHeader = header;
    header.flags |= RECORD_LIVE;
    header.dataLength = length;
    savedThisRun = true;  // from the first attempt on, the file may differ from its backup
    if (hasOldCopy && fitsInPlace(previousOffset, oldHeader, length)) {
        rewriteInPlace(header, data, length);
        rememberData(data, length);
        buryOlderCopies(held.index[held.recordPos]);
        return;
    }
    const std::uint64_t end = placeNewCopy(header, recordType, recordNumber, length);
    const std::uint64_t offset = held.index[held.recordPos].offset;
    // A journal that holds no record yet gets its first one in a new file
    // put in its place whole: a cut-short first write leaves no file that
    // reads as another password.
    bool inNewFile = held.endOfRecords == 0;
    try {
        writeWithRetry([&] {
            return inNewFile ? storeInNewFile(header, data, length, inNewFile)
                             : storeCopy(offset, end, header, data, length);
        });
    } catch (...) {
        forgetFailedCopy(isNew, previousOffset);
        throw;
    }
    rememberData(data, length);
    held.endOfRecords = end;
    // The new copy is in the file: only now may the old one die. If that
    // fails, the newer copy still wins at the next opening, and removing the
    // record in this run tries again, so that the old text cannot come back.
    if (hasOldCopy && previousOffset < held.index[held.recordPos].offset) {
        if (!buryCopy(previousOffset, oldHeader) || !syncFile()) {
            const IndexEntry& record = held.index[held.recordPos];
            held.staleCopies.push_back({record.dayKey, record.recordType, record.recordNumber, previousOffset});
        }
    }
    buryOlderCopies(held.index[held.recordPos]);
}

// Older live copies of the record, which an interrupted save left, die once
// the new text is on disk, so that none of them can come back in its place.
// A failure leaves them for the next try; they lose to the new copy anyway.
void JournalRep::buryOlderCopies(const IndexEntry& record) {
    if (held.staleCopies.empty()) return;
    bool buried = false;
    if (buryStaleCopies(record, buried) && buried) (void)syncFile();
}

// A record is rewritten in place when its body has room, the file holds the
// body whole, and the body hides no record behind a damaged size.
bool JournalRep::fitsInPlace(std::uint32_t offset, const RecordHeader& header, std::uint32_t length) {
    return header.allocatedSize >= length && bodyIsWhole(offset, header) && !copyHidesRecord(offset, header);
}

// A rewrite in place never leaves the record without a whole copy of its
// text, whatever part of the write a power cut lets reach the disk: the
// same copy goes first behind the last record (the shadow) and is synced,
// then the record is rewritten and synced, then the shadow is cut off and
// the cut synced, so that the next shadow never lands on this one's bytes.
// A torn rewrite is older than the whole shadow, which wins at opening.
void JournalRep::rewriteInPlace(const RecordHeader& header, const std::uint8_t* data, std::uint32_t length) {
    const std::uint32_t offset = held.index[held.recordPos].offset;
    const std::uint64_t shadow = held.endOfRecords;
    const std::uint64_t shadowEnd = shadow + HEADER_SIZE + header.allocatedSize;
    try {
        writeWithRetry([&] { return storeCopy(shadow, shadowEnd, header, data, length); });
    } catch (...) {
        held.tailToCut = true;  // whatever part of the shadow reached the file
        throw;
    }
    if (writeCopy(offset, header, data, length) && syncFile() && held.file.truncate(shadow) == 0) {
        // Cut in the file as it is now; should the sync fail, the next write
        // syncs first.
        held.cutUnsynced = !syncFile();
        return;
    }
    // The rewrite failed part-way: the shadow, whole and newer, is the
    // record's copy from now on, as after a move.
    held.index[held.recordPos].offset = static_cast<std::uint32_t>(shadow);
    held.endOfRecords = shadowEnd;
    RecordHeader torn = header;
    if (!buryCopy(offset, torn) || !syncFile()) {
        const IndexEntry& record = held.index[held.recordPos];
        held.staleCopies.push_back({record.dayKey, record.recordType, record.recordNumber, offset});
    }
}

// Fills in a new copy's header and gives the entry at recordPos its offset
// behind the last whole record. Returns where the copy ends.
std::uint64_t JournalRep::placeNewCopy(RecordHeader& header, std::uint32_t recordType,
                                       std::uint32_t recordNumber, std::uint32_t length) {
    const std::uint64_t allocated = newCopyBody(length);
    const std::uint64_t offset = held.endOfRecords;
    // Sizes past 2 GiB are refused by storeCopy before the truncated value is used.
    // A move carries over what the old header holds beside identity and sizes.
    const RecordHeader old = header;
    header = newCopyHeader(held.index[held.recordPos].dayKey, recordType, recordNumber, length);
    header.reserved1 = old.reserved1;
    header.reserved2 = old.reserved2;
    header.flags |= old.flags;
    held.index[held.recordPos].offset = static_cast<std::uint32_t>(offset);
    return offset + HEADER_SIZE + allocated;
}

// A new copy that the user gave up on: whatever part of it reached the file
// lies behind endOfRecords and is cut off before the next append, and the
// index goes back to what the file still holds (the old copy of a move is
// still live, since it is marked dead only after the new one is in).
void JournalRep::forgetFailedCopy(bool wasNew, std::uint32_t previousOffset) {
    held.tailToCut = true;
    if (wasNew) {
        held.index.erase(held.index.begin() + static_cast<std::ptrdiff_t>(held.recordPos));
        held.recordPos = held.currentPos;
        return;
    }
    held.index[held.recordPos].offset = previousOffset;
}

// One attempt at a copy behind the last record: the copy in one write, then
// the sync. Nothing is written when the copy would end past 2 GiB. A
// damaged tail is cut off first, so that no remnant of it follows the copy,
// and a cut whose sync failed is synced, so that no older bytes can come
// back under the new ones.
bool JournalRep::storeCopy(std::uint64_t offset, std::uint64_t end, const RecordHeader& header,
                           const std::uint8_t* data, std::uint32_t length) {
    if (end > MAX_FILE_SIZE) return failWrite(EFBIG);
    if (held.tailToCut) {
        if (const int error = held.file.truncate(offset); error != 0) return failWrite(error);
        held.tailToCut = false;
        held.cutUnsynced = true;
    }
    if (held.cutUnsynced) {
        if (!syncFile()) return false;
        held.cutUnsynced = false;
    }
    return writeCopy(offset, header, data, length) && syncFile();
}

// Older live copies of the record die first, and are synced, so that no
// state of the disk shows one of them in place of the removed record.
bool JournalRep::eraseRecord(std::uint32_t recordType, std::uint32_t recordNumber) {
    RecordHeader header;
    if (!findRecord(held, recordType, recordNumber) || !readHeader(header)) return false;
    header.flags &= ~RECORD_LIVE;
    const IndexEntry record = held.index[held.recordPos];
    savedThisRun = true;
    writeWithRetry([&] {
        bool buried = false;
        return buryStaleCopies(record, buried) && (!buried || syncFile()) && writeHeader(header) && syncFile();
    });
    forgetData();
    return true;
}

bool JournalRep::buryCopy(std::uint32_t offset, RecordHeader header) {
    header.flags &= ~RECORD_LIVE;
    std::uint8_t raw[HEADER_SIZE];
    encodeHeader(header, raw);
    return writeBlocks(offset, raw, HEADER_SIZE, HEADER_SIZE) != 0;
}

// Marks dead the older live copies of the record, so that removing it does
// not bring an older text back at the next opening.
bool JournalRep::buryStaleCopies(const IndexEntry& record, bool& buried) {
    for (auto copy = held.staleCopies.begin(); copy != held.staleCopies.end();) {
        if (!(copy->dayKey == record.dayKey && copy->recordType == record.recordType &&
              copy->recordNumber == record.recordNumber)) {
            ++copy;
            continue;
        }
        std::uint8_t raw[HEADER_SIZE];
        if (readBlocks(copy->offset, raw, HEADER_SIZE) != 0) {
            const RecordHeader header = decodeHeader(raw);
            if (describes(header, *copy)) {
                if (!buryCopy(copy->offset, header)) return false;
                buried = true;
            }
        }
        copy = held.staleCopies.erase(copy);
    }
    return true;
}

void JournalRep::writeWithRetry(const std::function<bool()>& attempt) {
    while (!attempt()) retryOrGiveUp();
}

// Asks about the last failed write; raises the empty Exception unless Retry.
void JournalRep::retryOrGiveUp() {
    const std::u16string reason = writeFailure.empty() ? toUtf16(writeErrorText(writeError)) : writeFailure;
    writeFailure.clear();
    const std::u16string prompt = reason + u"\nRetry?";
    if (!askRetry || !askRetry(prompt)) throw Exception(std::u16string(), 0);
}

void JournalRep::requireWritable() const {
    if (mode == OpenMode::ReadOnly) {
        throw Exception(writeErrorText("\"" + held.fileName + "\" is open for reading only."),
                        0);
    }
}

}  // namespace velk
