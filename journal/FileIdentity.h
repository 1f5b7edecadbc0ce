#pragma once

#include <sys/types.h>

#include <string>

namespace velk {

// Which file a descriptor holds: device and inode, as fstat gives them.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;

    bool operator==(const FileIdentity&) const = default;
};

// What the path of an open file names now. Sync clients and editors replace
// a file by renaming a new one over it; the descriptor then holds a file
// that no name points to, and whatever is written into it is lost.
enum class PathState {
    Same,      // the path names the held file, which still has a name
    Removed,   // no file at the path
    Replaced,  // another file at the path
};

// The identity of the file open as fd; false with the error in `error`.
bool identityOf(int fd, FileIdentity& identity, int& error);

// One stat of the path. A name that stands for the held file is one of its
// links, so the file has one. A path that cannot be looked at for another
// reason than a missing file (a folder without search permission) counts as
// Same: writing on into the held file is all that can be done.
PathState pathState(const std::string& path, const FileIdentity& held);

// Copies the regular file open as `source`, as long as it is when the copy
// begins, into the empty file open as `target`: a reflink where the file
// system shares blocks, else copy_file_range, else reads and writes.
// Returns 0 or the errno (EINVAL for a source that is no regular file).
int copyWholeFile(int source, int target);

}  // namespace velk
