/*
 * Turns ranges of an encrypted file into plaintext. view serves short runs from a window that
 * starts at the offset of the last miss, and long ones from a buffer of their own; load fills
 * either buffer with pread and decrypts it in place; read copies what view returns. Null or false
 * means that the file ends too early, while read errors are thrown.
 */
#include "BlockFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "SafeFile.h"
#include "ToolError.h"

namespace velk {

BlockFile::BlockFile(const std::string& fileName, BlockCipher& cipher)
    : fileName(fileName), cipher(cipher) {
    fd = openRegularFile(fileName);
    if (fd < 0) throw ToolError{TOOL_UNREADABLE, cantOpenText(fileName, -fd)};
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        // close may change errno, so it is saved first. No destructor runs when a constructor
        // throws, so the descriptor has to be closed here.
        const int error = errno;
        ::close(fd);
        throw ToolError{TOOL_UNREADABLE, cantOpenText(fileName, error)};
    }
    size_ = static_cast<std::uint64_t>(status.st_size);
    // Passes go through the file from start to end: read ahead generously.
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

BlockFile::~BlockFile() { ::close(fd); }

bool BlockFile::load(std::uint64_t offset, std::size_t count, SecureBytes& buffer) {
    // REQUIRES: buffer.size() >= count. What was in it is overwritten.
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(fd, buffer.data() + done, count - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw ToolError{TOOL_UNREADABLE, readErrorText(errno)};
        if (got == 0) return false;
        done += static_cast<std::size_t>(got);
    }
    // The block count is passed as a 32-bit number, so a long run is split into calls of at most
    // 16,777,215 blocks. count must be a multiple of the block size, or the last round would have
    // 0 blocks and make no progress.
    const std::size_t maxBlocksPerCall = (std::size_t{1} << 24) - 1;
    for (std::size_t at = 0; at < count;) {
        const std::size_t blocks = std::min((count - at) / CIPHER_BLOCK_SIZE, maxBlocksPerCall);
        cipher.decrypt(buffer.data() + at, buffer.data() + at, static_cast<std::int32_t>(blocks));
        at += blocks * CIPHER_BLOCK_SIZE;
    }
    return true;
}

const std::uint8_t* BlockFile::view(std::uint64_t offset, std::uint32_t length) {
    static const std::uint8_t NOTHING[CIPHER_BLOCK_SIZE] = {};
    // Compared by subtraction because offset + length could wrap.
    if (offset > size_ || length > size_ - offset) return nullptr;
    if (length == 0) return NOTHING;
    if (length > WINDOW_SIZE) {
        // Emptied first, so that growing copies nothing; the old block is wiped as it goes.
        large.clear();
        large.resize(length);
        return load(offset, length, large) ? large.data() : nullptr;
    }
    // The window's blocks start at windowStart, so only a run on that grid is in it.
    const bool inWindow = offset >= windowStart && offset + length <= windowStart + windowLength &&
                          (offset - windowStart) % CIPHER_BLOCK_SIZE == 0;
    if (!inWindow) {
        // Only whole blocks can be decrypted: with 1000 bytes left after offset this gives 992.
        const std::uint64_t whole = (size_ - offset) / CIPHER_BLOCK_SIZE * CIPHER_BLOCK_SIZE;
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(WINDOW_SIZE, whole));
        window.resize(WINDOW_SIZE);
        windowStart = offset;
        // Left empty until load succeeds, since a failed load may have overwritten part of what
        // the old range described.
        windowLength = 0;
        if (!load(offset, count, window)) return nullptr;
        windowLength = count;
    }
    return window.data() + (offset - windowStart);
}

bool BlockFile::read(std::uint64_t offset, std::uint32_t length, std::uint8_t* out) {
    const std::uint8_t* plain = view(offset, length);
    if (plain == nullptr) return false;
    std::memcpy(out, plain, length);
    return true;
}

}  // namespace velk
