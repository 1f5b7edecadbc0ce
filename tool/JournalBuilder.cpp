/*
 * Lays records out in plaintext in a memory run, encrypts the run in place and writes it at the
 * end of what is already in the file. A record that no longer fits sends the run out first, and
 * one longer than a whole run goes out by itself. finish must come last, since it writes the final
 * run and syncs.
 */
#include "JournalBuilder.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ToolError.h"
#include "journal/RecordFormat.h"

namespace velk {

namespace {

[[noreturn]] void failWrite(int error) {
    throw ToolError{TOOL_FAILED, writeErrorText(error)};
}

// Lays out one record in plaintext: header, data, zero bytes to its end.
void layOut(const RecordHeader& identity, const std::uint8_t* data, std::uint32_t length,
            std::uint32_t allocated, std::uint8_t* record) {
    RecordHeader header;
    header.signature = HEADER_SIGNATURE;
    header.dayKey = identity.dayKey;
    header.recordType = identity.recordType;
    header.recordNumber = identity.recordNumber;
    header.allocatedSize = allocated;
    header.dataLength = length;
    header.flags = RECORD_LIVE;
    encodeHeader(header, record);
    std::memcpy(record + HEADER_SIZE, data, length);
    std::memset(record + HEADER_SIZE + length, 0, allocated - length);
}

}  // namespace

JournalBuilder::JournalBuilder(int fd, BlockCipher& cipher) : fd(fd), cipher(cipher), run(RUN_SIZE) {}

void JournalBuilder::add(DayKey day, const std::uint8_t* data, std::uint32_t length) {
    add(day, DAY_TEXT_TYPE, 0, data, length);
}

void JournalBuilder::add(DayKey day, std::uint32_t recordType, std::uint32_t recordNumber,
                         const std::uint8_t* data, std::uint32_t length) {
    RecordHeader identity;
    identity.dayKey = day;
    identity.recordType = recordType;
    identity.recordNumber = recordNumber;
    const std::uint64_t allocated = std::uint64_t{roundUp16(length)} + GROWTH_RESERVE;
    // The first test refuses lengths whose rounded size plus reserve would not fit the header's
    // 32-bit allocated size. Both tests come before any layout, so a refused record leaves the run
    // as it was.
    if (length > UINT32_MAX - GROWTH_RESERVE - CIPHER_BLOCK_SIZE ||
        size() + HEADER_SIZE + allocated > MAX_FILE_SIZE) {
        failWrite(EFBIG);
    }
    const std::size_t recordSize = HEADER_SIZE + static_cast<std::size_t>(allocated);
    // Even a record too long for any run waits for this flush: write offsets come from written, so
    // records must go out in the order they were added.
    if (used + recordSize > run.size()) flush();
    if (recordSize > run.size()) {
        // Longer than a run: laid out, encrypted and written on its own.
        SecureBytes record(recordSize);
        layOut(identity, data, length, static_cast<std::uint32_t>(allocated), record.data());
        encryptAndWrite(record.data(), record.size());
        return;
    }
    layOut(identity, data, length, static_cast<std::uint32_t>(allocated), run.data() + used);
    used += recordSize;
}

void JournalBuilder::encryptAndWrite(std::uint8_t* bytes, std::size_t count) {
    // The block count is passed as a signed 32-bit value, so long input goes in portions. count
    // must be a multiple of CIPHER_BLOCK_SIZE, or the last portion would be 0 blocks and the loop
    // would never end.
    const std::size_t maxBlocksPerCall = (std::size_t{1} << 24) - 1;
    for (std::size_t at = 0; at < count;) {
        const std::size_t blocks = std::min((count - at) / CIPHER_BLOCK_SIZE, maxBlocksPerCall);
        cipher.encrypt(bytes + at, bytes + at, static_cast<std::int32_t>(blocks));
        at += blocks * CIPHER_BLOCK_SIZE;
    }
    std::size_t done = 0;
    while (done < count) {
        const ssize_t put = ::pwrite(fd, bytes + done, count - done, static_cast<off_t>(written + done));
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) failWrite(errno);
        if (put == 0) failWrite(EIO);
        done += static_cast<std::size_t>(put);
    }
    written += count;
}

void JournalBuilder::flush() {
    if (used == 0) return;
    const std::size_t count = used;
    used = 0;  // what is in the run is ciphertext from here on, or about to be dropped
    encryptAndWrite(run.data(), count);
}

void JournalBuilder::finish() {
    flush();
    if (::fsync(fd) != 0) failWrite(errno);
}

}  // namespace velk
