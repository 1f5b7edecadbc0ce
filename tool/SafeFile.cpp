#include "SafeFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "ToolError.h"

namespace velk {

namespace {

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string baseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

[[noreturn]] void failWrite(int error) {
    errno = error;
    throw ToolError{TOOL_FAILED, writeErrorText()};
}

// The replacement being written, for the handler of the signals that end a
// run (Ctrl-C, kill, a closed terminal): it removes the file, so that an
// interrupted command leaves nothing behind either.
constexpr int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
char pendingPath[PATH_MAX];
volatile std::sig_atomic_t pendingSet = 0;
struct sigaction previousActions[std::size(ENDING_SIGNALS)];

extern "C" void removePendingAndRaise(int signal) {
    if (pendingSet) ::unlink(pendingPath);
    for (std::size_t i = 0; i < std::size(ENDING_SIGNALS); ++i) {
        if (ENDING_SIGNALS[i] == signal) ::sigaction(signal, &previousActions[i], nullptr);
    }
    ::raise(signal);
}

void removeOnSignal(const std::string& path) {
    if (pendingSet || path.size() >= sizeof pendingPath) return;
    std::memcpy(pendingPath, path.c_str(), path.size() + 1);
    struct sigaction action {};
    action.sa_handler = removePendingAndRaise;
    sigemptyset(&action.sa_mask);
    for (const int signal : ENDING_SIGNALS) sigaddset(&action.sa_mask, signal);
    pendingSet = 1;
    for (std::size_t i = 0; i < std::size(ENDING_SIGNALS); ++i) {
        ::sigaction(ENDING_SIGNALS[i], &action, &previousActions[i]);
    }
}

void keepOnSignal() {
    if (!pendingSet) return;
    for (std::size_t i = 0; i < std::size(ENDING_SIGNALS); ++i) {
        ::sigaction(ENDING_SIGNALS[i], &previousActions[i], nullptr);
    }
    pendingSet = 0;
}

}  // namespace

int openRegularFile(const std::string& fileName) {
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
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
        return -1;
    }
    return fd;
}

JournalLock::JournalLock(const std::string& fileName) : fileName(fileName) {
    fd = openRegularFile(fileName);
    if (fd < 0) throw ToolError{TOOL_UNREADABLE, cantOpenText(fileName)};
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) {
            throw ToolError{TOOL_FAILED, "\"" + fileName +
                                             "\" is open in velk or another program; close it and try again."};
        }
        errno = error;
        throw ToolError{TOOL_UNREADABLE, cantOpenText(fileName)};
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

ReplacementFile::ReplacementFile(const std::string& target, const FileAccess& access)
    : target(target), folder(folderOf(target)) {
    std::string pattern = folder + "/." + baseName(target) + ".velk-tool-XXXXXX";
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) failWrite(errno);
    tempPath = pattern;
    removeOnSignal(tempPath);
    // Owner first: a change of owner may clear bits that the mode then sets.
    struct stat created {};
    const bool ownerNeeded = access.keepOwner && ::fstat(fd, &created) == 0 &&
                             (created.st_uid != access.owner || created.st_gid != access.group);
    if (ownerNeeded && ::fchown(fd, access.owner, access.group) != 0) {
        const int error = errno;
        ::close(fd);
        ::unlink(tempPath.c_str());
        errno = error;
        throw ToolError{TOOL_FAILED, "\"" + target + "\" was left as it is: a file in its place could not " +
                                         "keep its owner and group (" + systemText() + ")."};
    }
    if (::fchmod(fd, access.mode) != 0) {
        const int error = errno;
        ::close(fd);
        ::unlink(tempPath.c_str());
        failWrite(error);
    }
}

ReplacementFile::~ReplacementFile() {
    if (fd >= 0) ::close(fd);
    if (!committed) ::unlink(tempPath.c_str());
    keepOnSignal();
}

void ReplacementFile::commit(bool overwrite) {
    if (::fsync(fd) != 0) failWrite(errno);
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0) failWrite(errno);
    const unsigned flags = overwrite ? 0 : RENAME_NOREPLACE;
    if (::renameat2(AT_FDCWD, tempPath.c_str(), AT_FDCWD, target.c_str(), flags) != 0) {
        const int error = errno;
        if (error == EEXIST) {
            throw ToolError{TOOL_FAILED, "\"" + target + "\" exists already; nothing was written."};
        }
        failWrite(error);
    }
    committed = true;
    keepOnSignal();  // the name is the target's now
    // The new file is in place from here on: a failure must not read as if
    // the old one still were.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = dir >= 0 && ::fsync(dir) == 0;
    const int error = errno;
    if (dir >= 0) ::close(dir);
    if (!synced) {
        errno = error;
        throw ToolError{TOOL_FAILED, "\"" + target + "\" was written anew, but its folder could not be synced, "
                                         "so a crash now might still bring back the old file: " + writeErrorText()};
    }
}

std::string resolvedPath(const std::string& fileName) {
    char* real = ::realpath(fileName.c_str(), nullptr);
    if (real == nullptr) return fileName;
    std::string path = real;
    std::free(real);
    return path;
}

}  // namespace velk
