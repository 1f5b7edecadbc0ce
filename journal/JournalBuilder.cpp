/*
 * Lays records out one behind the other in a plaintext run, then encrypts and writes the run as a
 * whole when the next record no longer fits or finish is called. The file offset only moves
 * forward, so records land in the order they were added. Nothing is certain to be on disk before
 * finish has returned, and a failed write or sync raises Exception.
 */
#include "JournalBuilder.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "ErrorTexts.h"
#include "Exception.h"
#include "JournalFile.h"
#include "Preamble.h"
#include "RecordFormat.h"

namespace velk {

namespace {

[[noreturn]] void failWrite(int error) {
    throw Exception(writeErrorText(error));
}

}  // namespace

JournalBuilder::JournalBuilder(int fd, JournalKey key) : fd_(fd), cipher_(key.cipher), rule_(key.rule), run_(RUN_SIZE) {}

// A nonzero base_ marks the preamble as written, so later calls do nothing. It is set only after
// the write succeeded, and written_ moves with it, so the first run lands behind the preamble.
void JournalBuilder::startFile() {
    if (!rule_ || base_ != 0) return;
    std::uint8_t preamble[PREAMBLE_SIZE];
    writePreamble(*rule_, preamble);
    if (const int error = writeFullyAt(fd_, 0, preamble, sizeof preamble); error != 0) failWrite(error);
    written_ = base_ = PREAMBLE_SIZE;
}

void JournalBuilder::add(DayKey day, const std::uint8_t* data, std::uint32_t length) {
    add(day, DAY_TEXT_TYPE, 0, data, length);
}

void JournalBuilder::add(DayKey day, std::uint32_t recordType, std::uint32_t recordNumber,
                         const std::uint8_t* data, std::uint32_t length) {
    const std::uint64_t allocated = newCopyBody(length);
    // The limit is the records', behind a preamble as without one.
    if (size() - base_ + HEADER_SIZE + allocated > MAX_FILE_SIZE) failWrite(EFBIG);
    // Comes after the size check, so that a first record refused as too large leaves the file
    // empty.
    startFile();
    const RecordHeader header = newCopyHeader(day, recordType, recordNumber, length);
    const std::size_t recordSize = HEADER_SIZE + static_cast<std::size_t>(allocated);
    // Flushing first also keeps the order when the new record is written on its own below.
    if (used_ + recordSize > run_.size()) flush();
    if (recordSize > run_.size()) {
        // Longer than a run: laid out, encrypted and written on its own.
        SecureBytes record(recordSize);
        layOutCopy(header, data, length, record.data());
        encryptAndWrite(record.data(), record.size());
        return;
    }
    layOutCopy(header, data, length, run_.data() + used_);
    used_ += recordSize;
}

void JournalBuilder::encryptAndWrite(std::uint8_t* bytes, std::size_t count) {
    encryptBytes(cipher_, bytes, bytes, count);
    if (const int error = writeFullyAt(fd_, written_, bytes, count); error != 0) failWrite(error);
    written_ += count;
}

void JournalBuilder::flush() {
    if (used_ == 0) return;
    const std::size_t count = used_;
    used_ = 0;  // what is in the run is ciphertext from here on, or about to be dropped
    encryptAndWrite(run_.data(), count);
}

void JournalBuilder::finish() {
    flush();
    if (::fsync(fd_) != 0) failWrite(errno);
}

}  // namespace velk
