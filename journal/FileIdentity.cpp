/*
 * Tells through fstat and stat whether a path still leads to a file held open, and whether that
 * file has changed. A caller takes an identity or a state from a descriptor, keeps it, and later
 * holds it against a fresh look. Only sameContent reads bytes; the other checks go by metadata
 * alone.
 */
#include "FileIdentity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace velk {

// What sameContent reads of each file at a time.
constexpr std::size_t COMPARE_CHUNK = std::size_t{1} << 20;

bool identityOf(int fd, FileIdentity& identity, int& error) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        // Taken before any other call can change errno; identity keeps its old value on failure.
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
    // ENOENT alone means Removed: if a folder in the path has become a plain file, stat gives
    // ENOTDIR and the answer is Replaced.
    if (::stat(path.c_str(), &named) != 0) return errno == ENOENT ? PathState::Removed : PathState::Replaced;
    return FileIdentity{named.st_dev, named.st_ino} == held ? PathState::Same : PathState::Replaced;
}

bool folderIsGone(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return false;  // the working folder stays where it is
    // For "/velk.db" the slash is at 0 and substr would give an empty path, so the root is named
    // outright.
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    struct stat status {};
    // Other errors, such as EACCES, don't show that the folder is missing, so they give false.
    if (::stat(folder.c_str(), &status) != 0) return errno == ENOENT || errno == ENOTDIR;
    return !S_ISDIR(status.st_mode);
}

bool sameContent(int a, int b) {
    struct stat first {}, second {};
    if (::fstat(a, &first) != 0 || ::fstat(b, &second) != 0 || first.st_size != second.st_size) return false;
    std::vector<char> one(COMPARE_CHUNK), other(COMPARE_CHUNK);
    for (off_t at = 0; at < first.st_size;) {
        // An error, or an end before the size seen by fstat, also gives false, so false does not
        // prove that the bytes differ.
        const ssize_t got = ::pread(a, one.data(), one.size(), at);
        if (got <= 0) return false;
        // pread may give less than asked: if a gave 1000 bytes and b first gives 600, the next
        // read asks for the other 400.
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

}  // namespace velk
