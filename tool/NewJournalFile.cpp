/*
 * Creates the file exclusively and remembers its device and inode, so that the destructor unlinks
 * the name only while it still leads to that same file.
 */
#include "NewJournalFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "ToolError.h"
#include "journal/ErrorTexts.h"

namespace velk {

NewJournalFile::NewJournalFile(const std::string& fileName) : fileName_(fileName) {
    const int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        // A symbolic link under the name, even a dangling one, ends here too; made_ stays false,
        // so the destructor touches nothing.
        if (errno == EEXIST) return;
        throw ToolError{TOOL_UNREADABLE, cantOpenText(fileName, errno)};
    }
    struct stat status {};
    ::fstat(fd, &status);
    ::close(fd);
    made_ = true;
    device_ = status.st_dev;
    inode_ = status.st_ino;
}

NewJournalFile::~NewJournalFile() {
    if (!made_) return;
    // Only the file made here, and only while it is still empty.
    struct stat status {};
    if (::lstat(fileName_.c_str(), &status) == 0 && status.st_dev == device_ && status.st_ino == inode_ &&
        status.st_size == 0) {
        ::unlink(fileName_.c_str());
    }
}

}  // namespace velk
