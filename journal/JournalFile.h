#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "JournalKey.h"
#include "Preamble.h"

namespace velk {

// A journal file held open, for velk and velk-tool alike: the check that it
// is a regular file, the lock, the positioned read and write loops and the
// syncs. Failures come back as the error's code (0: none), never in errno.
// A hardened journal's preamble is read as the file is opened, and every
// offset and size from then on is the records' own, counted from its end:
// the one base offset that serves both kinds to every reader and writer.
class JournalFile {
public:
    enum class Mode {
        Create,  // read and write, created (mode 0600) when missing, locked: velk
        Write,   // an existing file, read and write, locked: velk going on in another file
        Lock,    // an existing file, read only, locked: a command that replaces it
        Read,    // an existing file, read only, not locked: readers beside velk
    };

    // Why a file could not be opened: the error's code (EWOULDBLOCK when
    // another velk or program holds the lock; EINVAL for a FIFO, a device or
    // a socket, which are refused at once, never waited on) and the whole
    // text (UTF-8), "Can't open "NAME": REASON".
    struct Failure {
        int error = 0;
        std::string message;
    };

    JournalFile() = default;
    // Raises Exception with the Failure's text.
    JournalFile(std::string name, Mode mode);
    // The same without raising: the failure, if any; `into` is open otherwise.
    static std::optional<Failure> open(std::string name, Mode mode, JournalFile& into);
    // Takes over fd, a regular file open for reading and writing that is to
    // stand at `name` (a journal put back at its path), and locks it. On
    // failure fd is closed.
    static std::optional<Failure> adopt(std::string name, int fd, JournalFile& into);
    ~JournalFile();
    JournalFile(JournalFile&& other) noexcept;
    JournalFile& operator=(JournalFile&& other) noexcept;
    JournalFile(const JournalFile&) = delete;
    JournalFile& operator=(const JournalFile&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    int descriptor() const { return fd_; }
    const std::string& name() const { return name_; }
    // As found at opening: size (the whole file's), mode, owner, links.
    const struct stat& status() const { return status_; }
    // What the first bytes say, as found at opening.
    const Preamble& preamble() const { return preamble_; }
    // Where the records begin: PREAMBLE_SIZE behind a preamble, else 0.
    std::uint64_t base() const { return base_; }
    // The records' bytes as found at opening.
    std::uint64_t recordsSize() const;
    // The rule of the preamble; none for a legacy file. Raises Exception
    // (damagedPreambleText) for a damaged preamble.
    KeyRule keyRule() const;
    // The records' size now; -1 with the error in `error` when it cannot be told.
    std::int64_t currentSize(int& error) const;

    // Reads records' bytes until count bytes, the end of the file or an
    // error. Returns the bytes read (fewer at the end of the file), or -1
    // with the error's code in `error`.
    std::int64_t readAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t count, int& error) const;
    // Writes all count bytes; a short write is carried on, so that its cause
    // (EFBIG, ENOSPC) is what the caller hears. Returns 0 or the error.
    int writeAt(std::uint64_t offset, const std::uint8_t* buffer, std::size_t count) const;
    int truncate(std::uint64_t size) const;
    int syncData() const;
    // Syncs the folder that holds the file's name, so that a new name is on disk.
    int syncFolder() const;

    void close();

private:
    // The exclusive lock; closes the file when another holds it.
    std::optional<Failure> lock();
    // Status and preamble of the file just opened; closes it on failure.
    std::optional<Failure> look();

    std::string name_;
    int fd_ = -1;
    struct stat status_ {};
    Preamble preamble_;
    std::uint64_t base_ = 0;
};

// The same loops on any descriptor, at offsets of the whole file: a journal
// written anew goes to a file that is not yet a journal.
std::int64_t readFullyAt(int fd, std::uint64_t offset, std::uint8_t* buffer, std::size_t count, int& error);
int writeFullyAt(int fd, std::uint64_t offset, const std::uint8_t* buffer, std::size_t count);

}  // namespace velk
