// Replacing a file as one step: a new file beside it, synced, renamed over
// it, the folder synced. The new file has no name until it is whole, so
// that a run killed on the way leaves nothing behind.

#include "ReplacementFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>

#include "ErrorTexts.h"
#include "Exception.h"
#include "FileNames.h"

namespace velk {

namespace {

constexpr char NAME_MARK[] = ".velk-new-";
constexpr std::size_t NAME_SUFFIX = 6;  // as mkostemp's XXXXXX

// The names of replacements for `target` start so: ".journal.db.velk-new-".
std::string namePrefix(const std::string& folder, const std::string& target) {
    std::string prefix(1, '.');
    prefix.append(fittingName(folder, baseName(target), 1 + std::strlen(NAME_MARK) + NAME_SUFFIX)).append(NAME_MARK);
    return prefix;
}

[[noreturn]] void failWrite(int error) { throw Exception(writeErrorText(error)); }

// When this run began: a replacement file named before it cannot be one
// that a run now starting is about to lock. On the coarse clock, which the
// file system stamps files with: on the fine one a file made just after
// the start may seem older.
const std::timespec RUN_START = [] {
    std::timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return now;
}();

bool before(const std::timespec& a, const std::timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// A file system without unnamed files (O_TMPFILE) says so in one of these
// ways, an old kernel with EISDIR.
bool unnamedFilesUnsupported(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

// Removes the named replacements of `target` that a killed run left: only
// names of our own form, only regular files from before this run, only
// when no process holds them (a live writer keeps its file locked).
void removeStaleReplacements(const std::string& folder, const std::string& target) {
    const std::string prefix = namePrefix(folder, target);
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    const int dirFd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() != prefix.size() + NAME_SUFFIX || name.compare(0, prefix.size(), prefix) != 0) continue;
        const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat status {}, named {};
        if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && before(status.st_mtim, RUN_START) &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstatat(dirFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == status.st_dev && named.st_ino == status.st_ino) {
            ::unlinkat(dirFd, name.c_str(), 0);
        }
        ::close(fd);
    }
    ::closedir(dir);
}

// Drawn anew each time from the system's source: a generator kept in the
// process would hand a forked child the same names as its parent.
std::string randomSuffix() {
    static constexpr char LETTERS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device source;
    std::uint64_t bits = (std::uint64_t{source()} << 32) | source();
    std::string suffix(NAME_SUFFIX, 'x');
    for (char& letter : suffix) {
        letter = LETTERS[bits % (sizeof LETTERS - 1)];
        bits /= sizeof LETTERS - 1;
    }
    return suffix;
}

// Gives the unnamed file `fd` the name `path`: 0, or the error code
// (EEXIST when the name is taken).
int linkUnnamed(int fd, const std::string& path) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno != ENOENT) return errno;
    // Without /proc: the same through the descriptor (needs the right to
    // search any folder).
    return ::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
}

}  // namespace

int syncFolder(const std::string& folder) {
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return errno;
    const int error = ::fsync(dir) == 0 ? 0 : errno;
    ::close(dir);
    return error;
}

ReplacementFile::ReplacementFile(const std::string& target, const FileAccess& access, const ReplacementSteps* steps)
    : target_(target), folder_(folderOf(target)), steps_(steps) {
    removeStaleReplacements(folder_, target);
    fd_ = ::open(folder_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        if (!unnamedFilesUnsupported(errno)) failWrite(errno);
        std::string pattern = folder_ + "/" + namePrefix(folder_, target) + "XXXXXX";
        fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd_ < 0) failWrite(errno);
        tempPath_ = pattern;
        if (steps != nullptr && steps->named != nullptr) {
            toldName_ = tempPath_;
            steps->named(toldName_.c_str());
        }
    }
    // Locked while it lives, so that no other run takes it for a leftover.
    ::flock(fd_, LOCK_EX | LOCK_NB);
    // Owner first: a change of owner may clear bits that the mode then sets.
    struct stat created {};
    const bool ownerNeeded = access.keepOwner && ::fstat(fd_, &created) == 0 &&
                             (created.st_uid != access.owner || created.st_gid != access.group);
    if (ownerNeeded && ::fchown(fd_, access.owner, access.group) != 0) {
        const int error = errno;
        discard();
        const std::u16string reason = systemErrorText(error);
        throw Exception(u"\"" + toUtf16(target) + u"\" was left as it is: a file in its place could not " +
                            u"keep its owner and group (" + reason + u").",
                        0);
    }
    if (::fchmod(fd_, access.mode) != 0) {
        const int error = errno;
        discard();
        failWrite(error);
    }
}

ReplacementFile::~ReplacementFile() {
    if (!committed_) discard();
    if (fd_ >= 0) ::close(fd_);
}

void ReplacementFile::discard() {
    if (!tempPath_.empty()) dropName();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    tellUnnamed();
}

void ReplacementFile::tellUnnamed() {
    if (toldName_.empty()) return;
    if (steps_->unnamed != nullptr) steps_->unnamed(toldName_.c_str());
    toldName_.clear();
}

void ReplacementFile::commitOver(const FileState& read, std::string_view shownName) {
    expected_ = read;
    expectedName_ = shownName;
    commit(true);
}

void ReplacementFile::commit(bool overwrite) {
    if (::fsync(fd_) != 0) failWrite(errno);
    // As late as can be: between this look and the rename, no other
    // program's file can take the name unseen but in a few microseconds.
    if (expected_ && stateAt(target_) != expected_) {
        discard();
        throw Exception(changedWhileRunningText(expectedName_));
    }
    // From the rename on, the run has done its work.
    if (steps_ != nullptr && steps_->renaming != nullptr) steps_->renaming();
    try {
        putInPlace(overwrite);
    } catch (...) {
        if (steps_ != nullptr && steps_->renameFailed != nullptr) steps_->renameFailed();
        throw;
    }
    committed_ = true;
    tempPath_.clear();
    tellUnnamed();  // the name is the target's now
    // The new file is in place from here on: a failure must not read as if
    // the old one still were.
    const int closeError = ::close(fd_) == 0 ? 0 : errno;
    fd_ = -1;
    if (const int error = closeError != 0 ? closeError : syncFolder(folder_); error != 0) {
        throw Exception("\"" + target_ +
                        "\" was written anew, but its folder could not be synced, so a crash now "
                        "might still bring back the old file: " + writeErrorText(error));
    }
}

// A name that cannot be removed (the disk failing) is left empty at least,
// so that what it held (an export's plaintext) is not left under it; the
// next replacement of the target removes it.
void ReplacementFile::dropName() {
    if (::unlink(tempPath_.c_str()) != 0 && fd_ >= 0) (void)!::ftruncate(fd_, 0);
    tempPath_.clear();
}

void ReplacementFile::putInPlace(bool overwrite) {
    const auto existsAlready = [&] {
        throw Exception(u"\"" + toUtf16(target_) + u"\" exists already; nothing was written.", 0);
    };
    if (tempPath_.empty()) {
        // Without overwrite the new file takes the name itself: a link never
        // replaces what is there.
        if (!overwrite) {
            const int error = linkUnnamed(fd_, target_);
            if (error == 0) return;
            if (error == EEXIST) existsAlready();
            failWrite(error);
        }
        for (int attempt = 0; tempPath_.empty(); ++attempt) {
            const std::string name = folder_ + "/" + namePrefix(folder_, target_) + randomSuffix();
            const int error = linkUnnamed(fd_, name);
            if (error == 0) {
                tempPath_ = name;
            } else if (error != EEXIST || attempt == 100) {
                failWrite(error);
            }
        }
    }
    const unsigned flags = overwrite ? 0 : RENAME_NOREPLACE;
    if (::renameat2(AT_FDCWD, tempPath_.c_str(), AT_FDCWD, target_.c_str(), flags) != 0) {
        const int error = errno;
        dropName();
        if (error == EEXIST) existsAlready();
        failWrite(error);
    }
}

}  // namespace velk
