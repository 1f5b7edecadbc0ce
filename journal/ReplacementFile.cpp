// Replacing a file as one step: a new file beside it, synced, renamed over
// it, the folder synced.

#include "ReplacementFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "ErrorTexts.h"
#include "Exception.h"

namespace velk {

namespace {

std::string baseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

[[noreturn]] void failWrite(int error) { throw Exception(writeErrorText(error)); }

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

bool removeOnSignal(const std::string& path) {
    if (pendingSet || path.size() >= sizeof pendingPath) return false;
    std::memcpy(pendingPath, path.c_str(), path.size() + 1);
    struct sigaction action {};
    action.sa_handler = removePendingAndRaise;
    sigemptyset(&action.sa_mask);
    for (const int signal : ENDING_SIGNALS) sigaddset(&action.sa_mask, signal);
    pendingSet = 1;
    for (std::size_t i = 0; i < std::size(ENDING_SIGNALS); ++i) {
        ::sigaction(ENDING_SIGNALS[i], &action, &previousActions[i]);
    }
    return true;
}

void keepOnSignal() {
    if (!pendingSet) return;
    for (std::size_t i = 0; i < std::size(ENDING_SIGNALS); ++i) {
        ::sigaction(ENDING_SIGNALS[i], &previousActions[i], nullptr);
    }
    pendingSet = 0;
}

}  // namespace

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

int syncFolder(const std::string& folder) {
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return errno;
    const int error = ::fsync(dir) == 0 ? 0 : errno;
    ::close(dir);
    return error;
}

ReplacementFile::ReplacementFile(const std::string& target, const FileAccess& access, OnEndingSignal onSignal)
    : target(target), folder(folderOf(target)) {
    std::string pattern = folder + "/." + baseName(target) + ".velk-new-XXXXXX";
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) failWrite(errno);
    tempPath = pattern;
    if (onSignal == OnEndingSignal::RemoveFile) removesOnSignal = removeOnSignal(tempPath);
    // Owner first: a change of owner may clear bits that the mode then sets.
    struct stat created {};
    const bool ownerNeeded = access.keepOwner && ::fstat(fd, &created) == 0 &&
                             (created.st_uid != access.owner || created.st_gid != access.group);
    if (ownerNeeded && ::fchown(fd, access.owner, access.group) != 0) {
        const int error = errno;
        ::close(fd);
        ::unlink(tempPath.c_str());
        if (removesOnSignal) keepOnSignal();
        const std::u16string reason = systemErrorText(error);
        throw Exception(u"\"" + toUtf16(target) + u"\" was left as it is: a file in its place could not " +
                            u"keep its owner and group (" + reason + u").",
                        0);
    }
    if (::fchmod(fd, access.mode) != 0) {
        const int error = errno;
        ::close(fd);
        ::unlink(tempPath.c_str());
        if (removesOnSignal) keepOnSignal();
        failWrite(error);
    }
}

ReplacementFile::~ReplacementFile() {
    if (fd >= 0) ::close(fd);
    if (!committed) ::unlink(tempPath.c_str());
    if (removesOnSignal) keepOnSignal();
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
            throw Exception(u"\"" + toUtf16(target) + u"\" exists already; nothing was written.", 0);
        }
        failWrite(error);
    }
    committed = true;
    if (removesOnSignal) keepOnSignal();  // the name is the target's now
    // The new file is in place from here on: a failure must not read as if
    // the old one still were.
    if (const int error = syncFolder(folder); error != 0) {
        const std::u16string reason = systemErrorText(error);
        throw Exception(u"\"" + toUtf16(target) +
                            u"\" was written anew, but its folder could not be synced, so a crash now "
                            u"might still bring back the old file: Error while writing: " + reason,
                        0);
    }
}

}  // namespace velk
