// Opening the file and the block layer: every byte goes through the cipher in
// whole 16-byte blocks, one positioned read or write per run.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <vector>

#include "ErrorTexts.h"
#include "Exception.h"
#include "Journal.h"
#include "ReplacementFile.h"

namespace velk {

namespace {

Exception cantOpen(const std::string& fileName, int error) {
    return Exception(cantOpenText(fileName, error));
}

Exception readError(int error) { return Exception(readErrorText(error)); }

// Reads until count bytes, the end of the file or an error. Returns the bytes
// read, or the error code negated. A regular file delivers all in one call.
ssize_t readFully(int fd, std::uint8_t* buffer, std::size_t count, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(fd, buffer + done, count - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -errno;
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

// Writes all count bytes: 0, or the error code. A short write is carried on,
// so that its cause (EFBIG, ENOSPC) is what the user is told.
int writeFully(int fd, const std::uint8_t* buffer, std::size_t count, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t put = ::pwrite(fd, buffer + done, count - done, static_cast<off_t>(offset + done));
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return errno;
        if (put == 0) return EIO;
        done += static_cast<std::size_t>(put);
    }
    return 0;
}

}  // namespace

void Journal::openFile() {
    const bool readOnly = mode == OpenMode::ReadOnly;
    const int flags = readOnly ? O_RDONLY | O_CLOEXEC : O_RDWR | (mayCreate ? O_CREAT : 0) | O_CLOEXEC;
    file = ::open(fileName.c_str(), flags, 0600);
    if (file < 0) throw cantOpen(fileName, errno);
    struct stat status {};
    int error = 0;
    if (::fstat(file, &status) != 0) {
        error = errno;
    } else if (S_ISDIR(status.st_mode)) {
        error = EISDIR;
    } else if (!readOnly && ::flock(file, LOCK_EX | LOCK_NB) != 0) {
        // Another journal, in this process or another, has the file open.
        error = errno;
    }
    if (error != 0) {
        closeFile();
        throw cantOpen(fileName, error);
    }
    identity = {status.st_dev, status.st_ino};
    // Size 0 covers every file that open just created (and a few empty old ones).
    directoryNeedsSync = !readOnly && status.st_size == 0;
}

void Journal::closeFile() {
    if (file >= 0) ::close(file);
    file = -1;
}

std::uint64_t Journal::fileSize() const {
    struct stat status {};
    if (::fstat(file, &status) != 0) throw readError(errno);
    return static_cast<std::uint64_t>(status.st_size);
}

bool Journal::ensureScratch(std::uint32_t n) {
    if (n <= scratch.size()) return true;
    // Emptied first, so that growing copies nothing: the old block is wiped as it goes.
    scratch.clear();
    try {
        scratch.resize(n);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void Journal::releaseScratch() { SecureBytes().swap(scratch); }

std::uint32_t Journal::readBlocks(std::uint64_t offset, std::uint8_t* destination,
                                  std::uint32_t length) {
    const std::uint32_t total = roundUp16(length);
    if (total < length) return 0;  // wrapped: more than any journal file holds
    std::uint8_t* buffer = destination;
    if (total != length) {
        if (!ensureScratch(total)) throw readError(ENOMEM);
        buffer = scratch.data();
    }
    const ssize_t got = readFully(file, buffer, total, offset);
    if (got < 0) throw readError(static_cast<int>(-got));
    if (static_cast<std::size_t>(got) < total) return 0;
    cipher.decrypt(buffer, buffer, static_cast<std::int32_t>(total / CIPHER_BLOCK_SIZE));
    if (buffer != destination) std::copy_n(scratch.data(), length, destination);
    return total;
}

std::uint32_t Journal::writeBlocks(std::uint64_t offset, const std::uint8_t* source,
                                   std::uint32_t length, std::uint32_t total) {
    // REQUIRES: total is a multiple of 16 and at least length.
    int error = 0;
    if (total % CIPHER_BLOCK_SIZE != 0 || total < length || total == 0) {
        error = EINVAL;
    } else if (offset + total > MAX_FILE_SIZE) {
        error = EFBIG;
    } else if (!ensureScratch(total)) {
        error = ENOMEM;
    } else {
        std::uint8_t* plain = scratch.data();
        std::copy_n(source, length, plain);
        std::fill(plain + length, plain + total, std::uint8_t{0});
        cipher.encrypt(plain, plain, static_cast<std::int32_t>(total / CIPHER_BLOCK_SIZE));
        error = writeFully(file, plain, total, offset);
        if (error == 0) return total;
    }
    failWrite(error);
    return 0;
}

// Whether a block on from's 16-byte grid in [from, to) starts a header. ECB
// gives every header's first block the same ciphertext, so ciphertext is
// compared and no body is decrypted.
bool Journal::holdsSignatureBlock(std::uint64_t from, std::uint64_t to) {
    std::uint8_t signatureBlock[CIPHER_BLOCK_SIZE];
    encryptSignature(signatureBlock);
    constexpr std::uint64_t CHUNK_SIZE = 64 * 1024;
    std::vector<std::uint8_t> chunk(CHUNK_SIZE);
    for (std::uint64_t at = from; at + CIPHER_BLOCK_SIZE <= to;) {
        const std::uint64_t wanted = std::min(CHUNK_SIZE, (to - at) / CIPHER_BLOCK_SIZE * CIPHER_BLOCK_SIZE);
        const ssize_t got = readFully(file, chunk.data(), wanted, at);
        if (got < 0) throw readError(static_cast<int>(-got));
        const auto whole = static_cast<std::size_t>(got) / CIPHER_BLOCK_SIZE * CIPHER_BLOCK_SIZE;
        for (std::size_t i = 0; i < whole; i += CIPHER_BLOCK_SIZE) {
            if (std::equal(signatureBlock, signatureBlock + CIPHER_BLOCK_SIZE, chunk.begin() + i)) return true;
        }
        if (static_cast<std::uint64_t>(got) < wanted) return false;  // the file ended early
        at += wanted;
    }
    return false;
}

void Journal::encryptSignature(std::uint8_t* out /* CIPHER_BLOCK_SIZE bytes */) {
    std::copy(HEADER_SIGNATURE.begin(), HEADER_SIGNATURE.end(), out);
    cipher.encrypt(out, out, 1);
}

// A whole copy, header and body, encrypted in the scratch buffer and written
// with one positioned write: a process that dies leaves the old bytes or the
// new ones there, never a new header over an old body.
bool Journal::writeCopy(std::uint64_t offset, const RecordHeader& header, const std::uint8_t* data,
                        std::uint32_t length) {
    const std::uint64_t total = std::uint64_t{HEADER_SIZE} + header.allocatedSize;
    int error = 0;
    if (header.allocatedSize % CIPHER_BLOCK_SIZE != 0 || length > header.allocatedSize) {
        error = EINVAL;
    } else if (offset + total > MAX_FILE_SIZE) {
        error = EFBIG;
    } else if (!ensureScratch(static_cast<std::uint32_t>(total))) {
        error = ENOMEM;
    } else {
        std::uint8_t* plain = scratch.data();
        encodeHeader(header, plain);
        std::copy_n(data, length, plain + HEADER_SIZE);
        std::fill(plain + HEADER_SIZE + length, plain + total, std::uint8_t{0});
        cipher.encrypt(plain, plain, static_cast<std::int32_t>(total / CIPHER_BLOCK_SIZE));
        error = writeFully(file, plain, total, offset);
        if (error == 0) return true;
    }
    return failWrite(error);
}

// The ciphertext of the copy at offset, kept so that a failed rewrite in
// place can put it back. False when the file does not hold it whole.
bool Journal::keepOldCopy(std::uint32_t offset, std::uint32_t allocatedSize) {
    const std::uint64_t total = std::uint64_t{HEADER_SIZE} + allocatedSize;
    if (total > MAX_FILE_SIZE) return false;
    try {
        oldCopy.resize(total);
    } catch (const std::bad_alloc&) {
        return false;  // then the text goes to a new copy
    }
    return readFully(file, oldCopy.data(), total, offset) == static_cast<ssize_t>(total);
}

// Whether the kept copy's body holds a block that begins a header: its
// allocatedSize is then damaged and swallows a record, which a rewrite in
// place would destroy. ECB gives every header's first block the same
// ciphertext, so no body is decrypted.
bool Journal::oldCopyHidesRecord() {
    std::uint8_t signatureBlock[CIPHER_BLOCK_SIZE];
    encryptSignature(signatureBlock);
    for (std::size_t at = HEADER_SIZE; at + CIPHER_BLOCK_SIZE <= oldCopy.size(); at += CIPHER_BLOCK_SIZE) {
        if (std::equal(signatureBlock, signatureBlock + CIPHER_BLOCK_SIZE, oldCopy.begin() + at)) return true;
    }
    return false;
}

// Writes the kept bytes back over a copy that a failed rewrite may have torn.
bool Journal::putBackOldCopy() {
    if (tornCopyAt == NO_OFFSET) return true;
    if (const int error = writeFully(file, oldCopy.data(), oldCopy.size(), tornCopyAt); error != 0) {
        return failWrite(error);
    }
    if (::fdatasync(file) != 0) return failWrite(errno);
    tornCopyAt = NO_OFFSET;
    return true;
}

bool Journal::syncFile() {
    if (::fdatasync(file) != 0) return failWrite(errno);
    if (!directoryNeedsSync) return true;
    if (const int error = syncFolder(folderOf(fileName)); error != 0) return failWrite(error);
    directoryNeedsSync = false;
    return true;
}

bool Journal::failWrite(int error) {
    writeError = error;
    return false;
}

}  // namespace velk
