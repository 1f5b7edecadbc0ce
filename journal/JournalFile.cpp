/*
 * Opens a journal and does its input and output through one descriptor. Both ways in, open() and
 * adopt(), check that the descriptor is a regular file, let look() read the preamble and set
 * base_, and end in lock(), except that open() in Read mode stops before it. Every failure on the
 * way closes the descriptor and comes back as a Failure. From then on the member functions add
 * base_ to the caller's offsets and hand the work to the two free loops at the end, which know
 * nothing of preambles.
 */
#include "JournalFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "ErrorTexts.h"
#include "Exception.h"
#include "FileNames.h"
#include "ReplacementFile.h"

namespace velk {

namespace {

JournalFile::Failure refusal(const std::string& name, int error, std::string_view why = {}) {
    return {error, why.empty() ? cantOpenText(name, error) : cantOpenText(name, why)};
}

// What a name that is no regular file stands for, in the user's words.
std::string_view notAFile(mode_t mode) {
    if (S_ISFIFO(mode)) return "it is a FIFO (a named pipe), not a journal file.";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device, not a journal file.";
    if (S_ISSOCK(mode)) return "it is a socket, not a journal file.";
    return "it is not a regular file.";
}

// O_CLOEXEC also matters for the lock: flock belongs to the open file, so a program started from
// here that inherited the descriptor would keep it locked.
int openFlags(JournalFile::Mode mode) {
    // O_NONBLOCK: a FIFO without a writer would make open wait for ever.
    const int common = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    switch (mode) {
    case JournalFile::Mode::Create: return O_RDWR | O_CREAT | common;
    case JournalFile::Mode::Write: return O_RDWR | common;
    case JournalFile::Mode::Lock:
    case JournalFile::Mode::Read: break;
    }
    return O_RDONLY | common;
}

}  // namespace

JournalFile::JournalFile(std::string name, Mode mode) {
    // The destructor does not run when a constructor throws, so this relies on open() having
    // closed the descriptor on each failure.
    if (const auto failure = open(std::move(name), mode, *this)) throw Exception(failure->message);
}

std::optional<JournalFile::Failure> JournalFile::open(std::string name, Mode mode, JournalFile& into) {
    into.close();
    into.name_ = std::move(name);
    const std::string& path = into.name_;
    const int fd = ::open(path.c_str(), openFlags(mode), 0600);
    if (fd < 0) return refusal(path, errno);
    into.fd_ = fd;
    if (::fstat(fd, &into.status_) != 0) {
        // Kept before close(), which may set errno itself.
        const int error = errno;
        into.close();
        return refusal(path, error);
    }
    const mode_t type = into.status_.st_mode;
    if (!S_ISREG(type)) {
        into.close();
        // Opening a folder read-only succeeds, so for Lock and Read it is refused only here.
        if (S_ISDIR(type)) return refusal(path, EISDIR);
        return refusal(path, EINVAL, notAFile(type));
    }
    // A regular file never blocks; later reads and writes need no flag.
    (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (const auto failure = into.look()) return failure;
    if (mode == Mode::Read) return std::nullopt;
    return into.lock();
}

// fd must not be the descriptor that `into` already holds, since that one is closed first.
std::optional<JournalFile::Failure> JournalFile::adopt(std::string name, int fd, JournalFile& into) {
    into.close();
    into.name_ = std::move(name);
    into.fd_ = fd;
    const int error = ::fstat(fd, &into.status_) != 0 ? errno : S_ISREG(into.status_.st_mode) ? 0 : EINVAL;
    if (error != 0) {
        into.close();
        return refusal(into.name_, error);
    }
    if (const auto failure = into.look()) return failure;
    return into.lock();
}

std::optional<JournalFile::Failure> JournalFile::look() {
    std::uint8_t first[PREAMBLE_SIZE];
    int error = 0;
    const std::int64_t got = readFullyAt(fd_, 0, first, sizeof first, error);
    if (got < 0) {
        close();
        return refusal(name_, error);
    }
    // A short or empty file leaves the rest of the array unset, so the count actually read goes
    // along.
    preamble_ = readPreamble(first, static_cast<std::size_t>(got));
    base_ = preamble_.present() ? PREAMBLE_SIZE : 0;
    return std::nullopt;
}

// A duplicate of a locked descriptor shares its lock, so adopting one succeeds while the original
// is still open; a separate open of the same file is refused, even in this process.
std::optional<JournalFile::Failure> JournalFile::lock() {
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return std::nullopt;
    // Another journal, in this process or another, has the file open.
    const int error = errno;
    close();
    if (error == EWOULDBLOCK) return refusal(name_, error, "it is open in another velk or program.");
    return refusal(name_, error);
}

JournalFile::~JournalFile() { close(); }

// The source is left with -1, so its destructor closes nothing.
JournalFile::JournalFile(JournalFile&& other) noexcept
    : name_(std::move(other.name_)),
      fd_(std::exchange(other.fd_, -1)),
      status_(other.status_),
      preamble_(std::move(other.preamble_)),
      base_(other.base_) {}

JournalFile& JournalFile::operator=(JournalFile&& other) noexcept {
    if (this != &other) {
        close();
        name_ = std::move(other.name_);
        fd_ = std::exchange(other.fd_, -1);
        status_ = other.status_;
        preamble_ = std::move(other.preamble_);
        base_ = other.base_;
    }
    return *this;
}

// May be called repeatedly. name_ stays, as the failure texts are built from it after closing.
void JournalFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// The subtraction is unsigned: a size of 40 with a base of 100 would wrap to a huge number, hence
// the 0.
std::uint64_t JournalFile::recordsSize() const {
    const auto size = static_cast<std::uint64_t>(status_.st_size);
    return size > base_ ? size - base_ : 0;
}

// look() reports no failure for a damaged preamble; it surfaces here, when the rule is asked for.
KeyRule JournalFile::keyRule() const {
    if (preamble_.state == Preamble::State::Damaged) throw Exception(damagedPreambleText(name_, preamble_.problem));
    if (preamble_.state == Preamble::State::Sound) return preamble_.rule;
    return std::nullopt;
}

std::int64_t JournalFile::currentSize(int& error) const {
    struct stat now {};
    if (::fstat(fd_, &now) != 0) {
        error = errno;
        return -1;
    }
    const auto size = static_cast<std::uint64_t>(now.st_size);
    return static_cast<std::int64_t>(size > base_ ? size - base_ : 0);
}

std::int64_t JournalFile::readAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t count,
                                 int& error) const {
    return readFullyAt(fd_, base_ + offset, buffer, count, error);
}

int JournalFile::writeAt(std::uint64_t offset, const std::uint8_t* buffer, std::size_t count) const {
    return writeFullyAt(fd_, base_ + offset, buffer, count);
}

// Size 0 drops the records but keeps a preamble, as the cut is made at base_.
int JournalFile::truncate(std::uint64_t size) const {
    return ::ftruncate(fd_, static_cast<off_t>(base_ + size)) == 0 ? 0 : errno;
}

int JournalFile::syncData() const { return ::fdatasync(fd_) == 0 ? 0 : errno; }

// Qualified, because the member's own name hides the free function.
int JournalFile::syncFolder() const { return velk::syncFolder(folderOf(name_)); }

// For 100 bytes at offset 0 of an 80-byte file, reads of 60 and 20 are followed by one of 0, and
// 80 is returned. `error` is set only with -1.
std::int64_t readFullyAt(int fd, std::uint64_t offset, std::uint8_t* buffer, std::size_t count, int& error) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(fd, buffer + done, count - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = errno;
            return -1;
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<std::int64_t>(done);
}

int writeFullyAt(int fd, std::uint64_t offset, const std::uint8_t* buffer, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t put = ::pwrite(fd, buffer + done, count - done, static_cast<off_t>(offset + done));
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return errno;
        // A write of 0 bytes sets no errno and would repeat for ever, so it counts as an error.
        if (put == 0) return EIO;
        done += static_cast<std::size_t>(put);
    }
    return 0;
}

}  // namespace velk
