#include "BlockFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ToolError.h"

namespace velk {

BlockFile::BlockFile(const std::string& fileName, BlockCipher& cipher)
    : fileName(fileName), cipher(cipher) {
    fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw ToolError{TOOL_UNREADABLE, cantOpenText(fileName)};
    struct stat status {};
    int error = 0;
    if (::fstat(fd, &status) != 0) {
        error = errno;
    } else if (!S_ISREG(status.st_mode)) {
        error = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
    }
    if (error != 0) {
        ::close(fd);
        errno = error;
        throw ToolError{TOOL_UNREADABLE, cantOpenText(fileName)};
    }
    size_ = static_cast<std::uint64_t>(status.st_size);
}

BlockFile::~BlockFile() { ::close(fd); }

std::size_t BlockFile::readRaw(std::uint64_t offset, std::size_t count, std::uint8_t* out) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(fd, out + done, count - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw ToolError{TOOL_UNREADABLE, readErrorText()};
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

bool BlockFile::read(std::uint64_t offset, std::uint32_t length, std::uint8_t* out) {
    if (length == 0) return true;
    if (offset > size_ || length > size_ - offset) return false;
    const std::int32_t blocks = static_cast<std::int32_t>(length / CIPHER_BLOCK_SIZE);
    if (length > WINDOW_SIZE) {
        if (readRaw(offset, length, out) < length) return false;
        cipher.decrypt(out, out, blocks);
        return true;
    }
    const bool inWindow = offset >= windowStart && offset + length <= windowStart + windowLength;
    if (!inWindow) {
        window.resize(WINDOW_SIZE);
        windowStart = offset;
        windowLength = readRaw(offset, static_cast<std::size_t>(std::min<std::uint64_t>(
                                           WINDOW_SIZE, size_ - offset)),
                               window.data());
        if (windowLength < length) return false;  // the file shrank while we read it
    }
    cipher.decrypt(window.data() + (offset - windowStart), out, blocks);
    return true;
}

}  // namespace velk
