#include "SafeFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "ToolError.h"

namespace velk {

int openRegularFile(const std::string& fileName) {
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -errno;
    struct stat status {};
    int error = 0;
    if (::fstat(fd, &status) != 0) {
        error = errno;
    } else if (!S_ISREG(status.st_mode)) {
        error = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
    }
    if (error != 0) {
        ::close(fd);
        return -error;
    }
    return fd;
}

JournalLock::JournalLock(const std::string& fileName) : fileName(fileName) {
    fd = openRegularFile(fileName);
    if (fd < 0) throw ToolError{TOOL_UNREADABLE, cantOpenText(fileName, -fd)};
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) {
            throw ToolError{TOOL_FAILED, "\"" + fileName +
                                             "\" is open in velk or another program; close it and try again."};
        }
        throw ToolError{TOOL_UNREADABLE, cantOpenText(fileName, error)};
    }
    // The lock must be on the file the name now stands for, not on one that
    // another command renamed away while we opened it.
    struct stat locked {}, named {};
    if (::fstat(fd, &locked) != 0 || ::stat(fileName.c_str(), &named) != 0 ||
        locked.st_dev != named.st_dev || locked.st_ino != named.st_ino) {
        ::close(fd);
        throw ToolError{TOOL_FAILED, "\"" + fileName + "\" was replaced while it was opened; try again."};
    }
    access_ = {locked.st_mode & 07777, true, locked.st_uid, locked.st_gid};
    links = locked.st_nlink;
}

void JournalLock::requireOneName() const {
    if (links <= 1) return;
    throw ToolError{TOOL_FAILED, "\"" + fileName + "\" has " + std::to_string(links) +
                                     " names (hard links); a journal written anew would replace this "
                                     "one alone, so it was left as it is."};
}

JournalLock::~JournalLock() { ::close(fd); }

std::string resolvedPath(const std::string& fileName) {
    char* real = ::realpath(fileName.c_str(), nullptr);
    if (real == nullptr) return fileName;
    std::string path = real;
    std::free(real);
    return path;
}

}  // namespace velk
