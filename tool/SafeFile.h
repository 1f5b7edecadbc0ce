#pragma once

#include <sys/types.h>

#include <string>

namespace velk {

// Who may use a file: its permission bits, and the owner and group that a
// file written anew in its place keeps.
struct FileAccess {
    mode_t mode = 0600;
    bool keepOwner = false;
    uid_t owner = 0;
    gid_t group = 0;
};

// The journal's exclusive lock, the one velk takes while it has the file
// open: held from construction to destruction, so that velk cannot open the
// journal while a command rewrites it, and a command refuses a journal that
// velk has open.
class JournalLock {
public:
    // Raises ToolError: "Can't open" (TOOL_UNREADABLE) when the file is
    // missing or unreadable, TOOL_FAILED when another program holds it.
    explicit JournalLock(const std::string& fileName);
    ~JournalLock();
    JournalLock(const JournalLock&) = delete;
    JournalLock& operator=(const JournalLock&) = delete;

    // The journal's mode, owner and group.
    const FileAccess& access() const { return access_; }
    // Raises ToolError (TOOL_FAILED) when the journal has further names
    // (hard links): a journal written anew would take the place of this
    // name alone, and the others would keep the old one.
    void requireOneName() const;

private:
    int fd = -1;
    std::string fileName;
    FileAccess access_;
    nlink_t links = 1;
};

// A new file in the same folder as its target that takes the target's place
// only on commit: synced, renamed over the target, the folder synced. Until
// then the target is untouched, and a replacement that is never committed
// is removed.
class ReplacementFile {
public:
    // Raises ToolError when the folder takes no new file, or the file cannot
    // be given the owner and group to keep.
    ReplacementFile(const std::string& target, const FileAccess& access);
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    int descriptor() const { return fd; }
    const std::string& path() const { return tempPath; }

    // overwrite false: fails, leaving everything as it was, when the target
    // exists by then. Raises ToolError with the core's "Error while writing".
    void commit(bool overwrite);

private:
    std::string target;
    std::string folder;
    std::string tempPath;
    int fd = -1;
    bool committed = false;
};

// Opens an existing file for reading, never waiting (as a FIFO without a
// writer would make open wait): the descriptor, or -1 with errno set, also
// EISDIR or EINVAL for a folder or anything else that is no regular file.
int openRegularFile(const std::string& fileName);

// The real path of an existing file (symbolic links resolved), so that a
// replacement lands beside the file itself; the name as given otherwise.
std::string resolvedPath(const std::string& fileName);

}  // namespace velk
