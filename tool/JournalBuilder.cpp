#include "JournalBuilder.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "ToolError.h"
#include "journal/RecordFormat.h"

namespace velk {

namespace {

[[noreturn]] void failWrite(int error) {
    errno = error;
    throw ToolError{TOOL_FAILED, writeErrorText()};
}

}  // namespace

JournalBuilder::JournalBuilder(int fd, BlockCipher& cipher) : fd(fd), cipher(cipher) {
    pending.reserve(RUN_SIZE);
}

void JournalBuilder::add(DayKey day, const std::uint8_t* data, std::uint32_t length) {
    const std::uint64_t allocated = std::uint64_t{roundUp16(length)} + GROWTH_RESERVE;
    if (length > UINT32_MAX - GROWTH_RESERVE - CIPHER_BLOCK_SIZE ||
        size() + HEADER_SIZE + allocated > MAX_FILE_SIZE) {
        failWrite(EFBIG);
    }
    RecordHeader header;
    header.signature = HEADER_SIGNATURE;
    header.dayKey = day;
    header.recordType = DAY_TEXT_TYPE;
    header.recordNumber = 0;
    header.allocatedSize = static_cast<std::uint32_t>(allocated);
    header.dataLength = length;
    header.flags = RECORD_LIVE;

    const std::size_t start = pending.size();
    pending.resize(start + HEADER_SIZE + allocated, 0);
    std::uint8_t* record = pending.data() + start;
    encodeHeader(header, record);
    std::copy_n(data, length, record + HEADER_SIZE);
    cipher.encrypt(record, record, static_cast<std::int32_t>((HEADER_SIZE + allocated) / CIPHER_BLOCK_SIZE));
    if (pending.size() >= RUN_SIZE) flush();
}

void JournalBuilder::flush() {
    std::size_t done = 0;
    while (done < pending.size()) {
        const ssize_t put = ::pwrite(fd, pending.data() + done, pending.size() - done,
                                     static_cast<off_t>(written + done));
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) failWrite(errno);
        if (put == 0) failWrite(EIO);
        done += static_cast<std::size_t>(put);
    }
    written += pending.size();
    pending.clear();
}

void JournalBuilder::finish() {
    flush();
    if (::fsync(fd) != 0) failWrite(errno);
}

}  // namespace velk
