#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>
#include <optional>
#include <string>

namespace velk {

// Which file a descriptor holds: device and inode, as fstat gives them.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;

    bool operator==(const FileIdentity&) const = default;
};

// A file as velk or a command last saw it: which file, its size, and when
// its bytes and the file itself last changed. A difference since means that
// another program's hand was there (a `cp` over the journal keeps its
// inode, and so its identity; a `cp -p` that set the time back still
// changes the change time, as do a chmod and a link).
struct FileState {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};  // st_mtim: the bytes
    timespec changed{};   // st_ctim: the file itself

    static FileState of(const struct stat& status);
    bool operator==(const FileState& other) const;
};

// The state of the file open as fd; false with the error in `error`.
bool stateOf(int fd, FileState& state, int& error);
// The file at `path` now, symbolic links followed; nullopt when there is
// none or it cannot be looked at.
std::optional<FileState> stateAt(const std::string& path);
// The same size and modification time: its bytes are what they were, though
// it may have lost its name since (which changes the change time).
bool sameBytesAs(const FileState& before, const FileState& now);

// What the path of an open file names now. Sync clients and editors replace
// a file by renaming a new one over it; the descriptor then holds a file
// that no name points to, and whatever is written into it is lost.
enum class PathState {
    Same,      // the path names the held file, which still has a name
    Removed,   // no file at the path (ENOENT)
    Replaced,  // another file at the path, or it cannot be told (a link loop,
               // a folder without search permission): never taken for Same
};

// The identity of the file open as fd; false with the error in `error`.
bool identityOf(int fd, FileIdentity& identity, int& error);

// One stat of the path. A name that stands for the held file is one of its
// links, so the file has one. A path that cannot be looked at for another
// reason than a missing file counts as changed: writing on into the held
// file could put the text where no name leads.
PathState pathState(const std::string& path, const FileIdentity& held);

// Whether the folder part of `path` is no folder now (gone, or something
// else in its place): the journal's folder was renamed or removed.
bool folderIsGone(const std::string& path);

// Whether the files open as a and b hold the same bytes.
bool sameContent(int a, int b);

}  // namespace velk
