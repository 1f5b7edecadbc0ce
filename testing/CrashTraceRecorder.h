#pragma once

// The recording side of CrashTrace.h, called by the interposed calls of
// WriteFaults.cpp after each counted call that succeeded. Nothing here
// allocates once recording has started, and each record goes out whole with
// every signal held, so that a call from a signal handler or another thread
// never splits one. errno is kept as the call left it.

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>

namespace velk::crashtrace {

// The record on the wire: these fields, each a native 64-bit integer, then
// the bytes of name, leaf, toLeaf, path and data, as long as the fields say.
enum WireField : int {
    W_KIND, W_COUNTED, W_DEVICE, W_INODE, W_OTHER_DEVICE, W_OTHER_INODE, W_FOLDER,
    W_PARENT_DEVICE, W_PARENT_INODE, W_TO_PARENT_DEVICE, W_TO_PARENT_INODE,
    W_OFFSET, W_LENGTH, W_FLAGS,
    W_NAME_LENGTH, W_LEAF_LENGTH, W_TO_LEAF_LENGTH, W_PATH_LENGTH, W_DATA_LENGTH,
    W_FIELDS
};
inline constexpr char TRACE_MAGIC[8] = {'V', 'E', 'L', 'K', 'T', 'R', 'C', '1'};

// Where fd points: /proc's link text, or "" when there is none.
void fdTarget(int fd, char* out, std::size_t size);
// A path as an absolute name, relative ones against dirfd or the working folder.
void absolutePath(int dirfd, const char* path, char* out, std::size_t size);

// Truncates `traceFile`, writes the snapshot of the tree below `below` and
// records from then on. False when the file cannot be written.
bool startRecording(const char* traceFile, const char* below);
void stopRecording();
bool recording();

// Whether a path lies below the recorded folder (uncounted creations).
bool belowRoot(int dirfd, const char* path);

// The offset a write without one starts at: the file position, or -1 for a
// file opened with O_APPEND (then it is told from the size after the call).
std::int64_t positionBefore(int fd);

// The identity of what a path names before a call removes or moves it.
struct Identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool folder = false;
    bool exists = false;
};
Identity identityAt(int dirfd, const char* path);

// `written` bytes of the buffers went to fd at offset (-1: the end, O_APPEND).
void recordWrite(const char* call, int counted, int fd, std::int64_t offset, const struct iovec* iov, int count,
                 std::size_t written);
// `length` bytes landed at offset by a copy: read back from fd.
void recordCopy(const char* call, int counted, int fd, std::int64_t offset, std::size_t length);
void recordClone(const char* call, int counted, int fd);
void recordSize(const char* call, int counted, int fd, std::uint64_t size);
void recordSizeAt(const char* call, int counted, int dirfd, const char* path, std::uint64_t size);
void recordAllocate(const char* call, int counted, int fd, int mode, std::uint64_t offset, std::uint64_t length);
void recordSync(const char* call, int counted, int fd);
// A file or folder created at the path; fd: the file opened there, or -1.
void recordCreate(const char* call, int counted, int dirfd, const char* path, int fd);
void recordUnnamed(const char* call, int counted, int fd);
void recordLink(const char* call, int counted, int toDir, const char* to);
void recordRename(const char* call, int counted, int fromDir, const char* from, int toDir, const char* to,
                  const Identity& moved, const Identity& replaced, unsigned flags);
void recordUnlink(const char* call, int counted, int dirfd, const char* path, const Identity& removed, int flags);

}  // namespace velk::crashtrace
