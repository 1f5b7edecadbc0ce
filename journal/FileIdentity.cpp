#include "FileIdentity.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

bool identityOf(int fd, FileIdentity& identity, int& error) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        error = errno;
        return false;
    }
    identity = {status.st_dev, status.st_ino};
    return true;
}

namespace {

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

}  // namespace

FileState FileState::of(const struct stat& status) {
    return {status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
}

bool FileState::operator==(const FileState& other) const {
    return device == other.device && inode == other.inode && sameBytesAs(*this, other) &&
           sameTime(changed, other.changed);
}

bool stateOf(int fd, FileState& state, int& error) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        error = errno;
        return false;
    }
    state = FileState::of(status);
    return true;
}

std::optional<FileState> stateAt(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return FileState::of(status);
}

bool sameBytesAs(const FileState& before, const FileState& now) {
    return before.size == now.size && sameTime(before.modified, now.modified);
}

PathState pathState(const std::string& path, const FileIdentity& held) {
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0) return errno == ENOENT ? PathState::Removed : PathState::Replaced;
    return FileIdentity{named.st_dev, named.st_ino} == held ? PathState::Same : PathState::Replaced;
}

bool folderIsGone(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return false;  // the working folder stays where it is
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0) return errno == ENOENT || errno == ENOTDIR;
    return !S_ISDIR(status.st_mode);
}

bool sameContent(int a, int b) {
    struct stat first {}, second {};
    if (::fstat(a, &first) != 0 || ::fstat(b, &second) != 0 || first.st_size != second.st_size) return false;
    std::vector<char> one(COPY_CHUNK), other(COPY_CHUNK);
    for (off_t at = 0; at < first.st_size;) {
        const ssize_t got = ::pread(a, one.data(), one.size(), at);
        if (got <= 0) return false;
        for (ssize_t done = 0; done < got;) {
            const ssize_t read = ::pread(b, other.data() + done, static_cast<std::size_t>(got - done), at + done);
            if (read <= 0) return false;
            done += read;
        }
        if (!std::equal(one.begin(), one.begin() + got, other.begin())) return false;
        at += got;
    }
    return true;
}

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
