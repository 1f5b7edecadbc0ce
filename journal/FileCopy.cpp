#include "FileCopy.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <vector>

namespace velk {

namespace {

constexpr std::size_t COPY_CHUNK = std::size_t{1} << 20;

// The plain way, for file systems that take neither a reflink nor
// copy_file_range between these two files.
int copyByReading(int source, int target, off_t from, off_t size) {
    std::vector<char> chunk(COPY_CHUNK);
    for (off_t at = from; at < size;) {
        const auto wanted = static_cast<std::size_t>(std::min<off_t>(size - at, static_cast<off_t>(chunk.size())));
        const ssize_t got = ::pread(source, chunk.data(), wanted, at);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) return 0;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::pwrite(target, chunk.data() + done, static_cast<std::size_t>(got - done),
                                         at + done);
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) return errno;
            if (put == 0) return EIO;
            done += put;
        }
        at += got;
    }
    return 0;
}

// Errors that mean "not between these files", not "the copy failed".
bool copyRangeUnsupported(int error) {
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP ||
           error == EBADF;
}

}  // namespace

int copyWholeFile(int source, int target) {
    struct stat status {};
    if (::fstat(source, &status) != 0) return errno;
    if (!S_ISREG(status.st_mode)) return EINVAL;
    if (::ioctl(target, FICLONE, source) == 0) return 0;
    // As many bytes as the file had when the copy began: never a copy
    // without end of a file that something keeps growing.
    const off_t size = status.st_size;
    loff_t in = 0;
    loff_t out = 0;
    while (in < size) {
        const auto wanted = static_cast<std::size_t>(std::min<off_t>(size - in, static_cast<off_t>(COPY_CHUNK * 64)));
        const ssize_t copied = ::copy_file_range(source, &in, target, &out, wanted, 0);
        if (copied > 0) continue;
        if (copied == 0) return 0;
        if (errno == EINTR) continue;
        if (copyRangeUnsupported(errno)) return copyByReading(source, target, in, size);
        return errno;
    }
    return 0;
}

}  // namespace velk
