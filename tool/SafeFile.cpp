#include "SafeFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "ToolError.h"
#include "journal/ErrorTexts.h"
#include "journal/Utf8.h"

namespace velk {

NewJournalFile::NewJournalFile(const std::string& fileName) : fileName(fileName) {
    const int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        if (errno == EEXIST) return;
        throw ToolError{TOOL_UNREADABLE, cantOpenText(fileName, errno)};
    }
    struct stat status {};
    ::fstat(fd, &status);
    ::close(fd);
    made = true;
    device = status.st_dev;
    inode = status.st_ino;
}

NewJournalFile::~NewJournalFile() {
    if (!made) return;
    // Only the file made here, and only while it is still empty.
    struct stat status {};
    if (::lstat(fileName.c_str(), &status) == 0 && status.st_dev == device && status.st_ino == inode &&
        status.st_size == 0) {
        ::unlink(fileName.c_str());
    }
}

JournalLock::JournalLock(const std::string& fileName) : fileName(fileName) {
    if (const auto failure = JournalFile::open(fileName, JournalFile::Mode::Lock, file_)) {
        throw ToolError{failure->error == EWOULDBLOCK ? TOOL_FAILED : TOOL_UNREADABLE, failure->message};
    }
    // The lock must be on the file the name now stands for, not on one that
    // another command renamed away while we opened it.
    const struct stat& locked = file_.status();
    struct stat named {};
    if (::stat(fileName.c_str(), &named) != 0 || locked.st_dev != named.st_dev || locked.st_ino != named.st_ino) {
        throw ToolError{TOOL_FAILED, "\"" + fileName + "\" was replaced while it was opened; try again."};
    }
    access_ = {locked.st_mode & 07777, true, locked.st_uid, locked.st_gid};
    links = locked.st_nlink;
}

void JournalLock::requireOneName() const {
    if (links <= 1) return;
    throw ToolError{TOOL_FAILED, manyNamesText(fileName, links)};
}

}  // namespace velk
