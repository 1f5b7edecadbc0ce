#include "JournalLock.h"

#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "ToolError.h"
#include "journal/ErrorTexts.h"

namespace velk {

JournalLock::JournalLock(const std::string& fileName) : fileName_(fileName) {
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
    links_ = locked.st_nlink;
}

void JournalLock::requireOneName() const {
    if (links_ <= 1) return;
    throw ToolError{TOOL_FAILED, manyNamesText(fileName_, links_)};
}

}  // namespace velk
