// Appends what each counted call did to the trace file. See CrashTrace.h
// and CrashTraceRecorder.h.

#undef _FORTIFY_SOURCE

#include "CrashTraceRecorder.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "CrashTrace.h"

namespace velk::crashtrace {

namespace {

// Raised after the root and the trace descriptor are set, with release order, so that a thread
// which sees it through recording() also sees those.
std::atomic<bool> recordingOn{false};
int traceFd = -1;
char root[PATH_MAX] = "";
std::size_t rootLength = 0;
// Guards the trace descriptor's output and copyBuffer, which all threads share. Held takes it.
std::atomic_flag busy = ATOMIC_FLAG_INIT;
// The bytes of a copy on their way from the file to the trace.
unsigned char copyBuffer[64 * 1024];

// The trace's own writes go straight to the C library, past the counting.
using WritevFunction = ssize_t (*)(int, const struct iovec*, int);
// RTLD_NEXT finds the writev that comes after this library's own in the search order. The lookup
// happens once, at the first write, which is the magic in startRecording, so no recorded call has
// to pay for it.
WritevFunction realWritev() {
    static const auto found = reinterpret_cast<WritevFunction>(::dlsym(RTLD_NEXT, "writev"));
    return found;
}

// Declared ahead of Held in the record functions, so it is destroyed last and puts errno back
// after the unlock and the signal mask calls.
struct KeepErrno {
    int saved = errno;
    ~KeepErrno() { errno = saved; }
};

// One record at a time, from any thread, with no signal in between.
class Held {
public:
    // Signals are blocked before the flag is taken. The other way round, a handler could run on
    // the thread that holds the flag and spin on it forever. The lock is not recursive either:
    // code that already holds it must use writeHead, since Record::write takes a Held of its own.
    Held() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &previous_);
        while (busy.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~Held() {
        // The reverse of the constructor: the flag is free before a pending signal can run its
        // handler here.
        busy.clear(std::memory_order_release);
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

private:
    sigset_t previous_;
};

// Writes the parts in full across short writes, changing the caller's array as it goes. If 154
// bytes of parts of 152 and 6 bytes went out, the first part is dropped and the second starts 2
// bytes in with 4 left.
void writeAll(struct iovec* parts, int count) {
    while (count > 0) {
        const ssize_t put = realWritev()(traceFd, parts, std::min(count, IOV_MAX));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return;  // a trace that cannot be written is seen as cut off when read
        auto left = static_cast<std::size_t>(put);
        // The >= also drops empty parts, such as a leaf that is not set. Left in place at the end,
        // they would cost one more writev with nothing to write.
        while (count > 0 && left >= parts->iov_len) {
            left -= parts->iov_len;
            ++parts;
            --count;
        }
        if (count > 0) {
            parts->iov_base = static_cast<char*>(parts->iov_base) + left;
            parts->iov_len -= left;
        }
    }
}

// The const_cast is for iovec, which has no const form; writev only reads the bytes.
void writeBytes(const void* bytes, std::size_t size) {
    struct iovec part = {const_cast<void*>(bytes), size};
    if (size > 0) writeAll(&part, 1);
}

// A record being put together. The four names are borrowed pointers, not copies, so the buffers
// behind them must live until writeHead has run. Fields that a kind of call does not use stay 0.
struct Record {
    std::uint64_t fields[W_FIELDS] = {};
    const char* name = "";
    const char* leaf = "";
    const char* toLeaf = "";
    const char* path = "";

    Record(CallKind kind, const char* call, int counted) : name(call) {
        fields[W_KIND] = static_cast<std::uint64_t>(kind);
        fields[W_COUNTED] = static_cast<std::uint64_t>(counted);
    }
    void file(const struct stat& status) {
        fields[W_DEVICE] = status.st_dev;
        fields[W_INODE] = status.st_ino;
        fields[W_FOLDER] = S_ISDIR(status.st_mode) ? 1 : 0;
    }
    void file(const Identity& identity) {
        fields[W_DEVICE] = identity.device;
        fields[W_INODE] = identity.inode;
        fields[W_FOLDER] = identity.folder ? 1 : 0;
    }
    void other(const Identity& identity) {
        fields[W_OTHER_DEVICE] = identity.device;
        fields[W_OTHER_INODE] = identity.inode;
    }

    // The fields and names; the data, dataLength bytes, follow.
    void writeHead(std::uint64_t dataLength) {
        // The lengths are measured here, at the last moment, so the name pointers may be changed
        // up to this call. The caller must then write exactly dataLength bytes under the same
        // Held, because the reader finds the next record by these lengths alone.
        fields[W_NAME_LENGTH] = std::strlen(name);
        fields[W_LEAF_LENGTH] = std::strlen(leaf);
        fields[W_TO_LEAF_LENGTH] = std::strlen(toLeaf);
        fields[W_PATH_LENGTH] = std::strlen(path);
        fields[W_DATA_LENGTH] = dataLength;
        struct iovec parts[] = {
            {fields, sizeof fields},
            {const_cast<char*>(name), fields[W_NAME_LENGTH]},
            {const_cast<char*>(leaf), fields[W_LEAF_LENGTH]},
            {const_cast<char*>(toLeaf), fields[W_TO_LEAF_LENGTH]},
            {const_cast<char*>(path), fields[W_PATH_LENGTH]},
        };
        // The order of the parts is the format: 19 fields of 8 bytes, 152 in all, then the strings
        // as readTrace takes them.
        writeAll(parts, 5);
    }
    // For records without data. It locks by itself, so it must not be called while a Held exists.
    void write() {
        Held held;
        writeHead(0);
    }
};

// Exactly `length` bytes of fd from offset into the trace; what the file no
// longer holds goes as zeros, so that the records stay in step.
void copyFrom(int fd, std::uint64_t offset, std::uint64_t length) {
    // Goes through copyBuffer in pieces, so the caller must hold Held. A length of 150000 is taken
    // as 65536, 65536 and 18928 bytes, unless a read comes up short and adds another round.
    while (length > 0) {
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(length, sizeof copyBuffer));
        // pread leaves the descriptor's file position alone; the program shares that position and
        // would otherwise read or write at the wrong place afterwards.
        ssize_t got = ::pread(fd, copyBuffer, wanted, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            std::memset(copyBuffer, 0, wanted);
            got = static_cast<ssize_t>(wanted);
        }
        writeBytes(copyBuffer, static_cast<std::size_t>(got));
        offset += static_cast<std::uint64_t>(got);
        length -= static_cast<std::uint64_t>(got);
    }
}

// A path's folder and last name, in buffers of the caller's.
struct Place {
    char absolute[PATH_MAX];
    char folder[PATH_MAX];
    const char* leaf = "";
    struct stat folderStatus {};

    // Splits the absolute name at its last slash: "/r/a/" loses its trailing slash and gives
    // folder "/r" and leaf "a". Without that trimming, a mkdir of "a/" would get an empty leaf.
    // The leaf points into this object's own buffer, so a Place must not be copied and must
    // outlive the record it fills.
    Place(int dirfd, const char* path) {
        crashtrace::absolutePath(dirfd, path, absolute, sizeof absolute);
        std::size_t length = std::strlen(absolute);
        while (length > 1 && absolute[length - 1] == '/') absolute[--length] = '\0';
        const char* slash = std::strrchr(absolute, '/');
        const std::size_t folderLength = slash == nullptr ? 0 : static_cast<std::size_t>(slash - absolute);
        // A slash at the very start leaves a folder length of 0, as in "/a", and the folder is
        // then "/" itself.
        std::snprintf(folder, sizeof folder, "%.*s", static_cast<int>(folderLength == 0 ? 1 : folderLength),
                      folderLength == 0 ? "/" : absolute);
        leaf = slash == nullptr ? absolute : slash + 1;
        (void)::stat(folder, &folderStatus);
    }
    void into(Record& record, bool target = false) const {
        record.fields[target ? W_TO_PARENT_DEVICE : W_PARENT_DEVICE] = folderStatus.st_dev;
        record.fields[target ? W_TO_PARENT_INODE : W_PARENT_INODE] = folderStatus.st_ino;
        // A target fills just the to* side, so a rename's path stays the source's.
        if (target) {
            record.toLeaf = leaf;
        } else {
            record.leaf = leaf;
            record.path = absolute;
        }
    }
};

// The snapshot: every folder and regular file below `folder` (absolute),
// parents before their entries.
void snapshot(const char* folder, std::size_t skip) {
    // Runs inside startRecording's Held, so it writes with writeHead and never with write. Each
    // level of folders keeps one directory open and one path buffer on the stack until its entries
    // are done.
    DIR* dir = ::opendir(folder);
    if (dir == nullptr) return;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        char path[PATH_MAX];
        std::snprintf(path, sizeof path, "%s/%s", folder, entry->d_name);
        struct stat status {};
        // lstat does not follow links, so a symbolic link is neither a folder nor a regular file
        // here and is left out. An entry that is gone by now is passed over too.
        if (::lstat(path, &status) != 0) continue;
        const bool isFolder = S_ISDIR(status.st_mode);
        if (!isFolder && !S_ISREG(status.st_mode)) continue;
        Record record(isFolder ? CallKind::StartFolder : CallKind::StartFile, "start", 0);
        record.file(status);
        // skip is the root's length plus its slash: with root "/r/t" it is 5, and "/r/t/a/b" goes
        // out as "a/b". For root "/" it is 2, which fits the doubled slash of "//a".
        record.path = path + skip;
        if (isFolder) {
            record.writeHead(0);
            snapshot(path, skip);
            continue;
        }
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        // A file that cannot be opened is still listed, with a data length of 0. Otherwise the
        // size from lstat is promised here, and copyFrom delivers that many bytes even if the file
        // has shrunk since.
        record.writeHead(fd < 0 ? 0 : static_cast<std::uint64_t>(status.st_size));
        if (fd >= 0) {
            copyFrom(fd, 0, static_cast<std::uint64_t>(status.st_size));
            ::close(fd);
        }
    }
    ::closedir(dir);
}

// The file a descriptor holds, for a record about it: its identity and
// where /proc says it is. It must outlive the record, which points into it.
struct OnFile {
    struct stat status {};
    char path[PATH_MAX];
    bool known = false;

    // status has to be declared before known: members are initialised in that order, so a later
    // status would be cleared after fstat had filled it.
    explicit OnFile(int fd) : known(::fstat(fd, &status) == 0) {
        if (known) fdTarget(fd, path, sizeof path);
    }
    bool into(Record& record) const {
        // False tells the caller to drop the record, since without an identity the reader could
        // not say which file it belongs to.
        if (!known) return false;
        record.file(status);
        record.path = path;
        return true;
    }
};

}  // namespace

void fdTarget(int fd, char* out, std::size_t size) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, out, size - 1);
    // readlink adds no closing zero, hence the size - 1 above and the zero set here. For an open
    // file whose name was removed, the kernel's text ends in " (deleted)", which then shows up in
    // the record's path.
    out[n > 0 ? n : 0] = '\0';
}

// Joins text and resolves nothing: "../x" in "/r" becomes "/r/../x", and the path need not exist.
void absolutePath(int dirfd, const char* path, char* out, std::size_t size) {
    if (path[0] == '/') {
        std::snprintf(out, size, "%s", path);
        return;
    }
    char base[PATH_MAX];
    if (dirfd == AT_FDCWD) {
        if (::getcwd(base, sizeof base) == nullptr) base[0] = '\0';
    } else {
        fdTarget(dirfd, base, sizeof base);
    }
    std::snprintf(out, size, "%s/%s", base, path);
}

bool startRecording(const char* traceFile, const char* below) {
    // Closes a trace still being written, so a second start switches to the new file without
    // leaking the old descriptor.
    stopRecording();
    std::snprintf(root, sizeof root, "%s", below);
    rootLength = std::strlen(root);
    while (rootLength > 1 && root[rootLength - 1] == '/') root[--rootLength] = '\0';
    // O_CLOEXEC keeps the descriptor out of programs that are started later.
    traceFd = ::open(traceFile, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    if (traceFd < 0) return false;
    struct stat status {};
    (void)::stat(root, &status);
    {
        // One lock covers the magic, the root record and the whole snapshot. Record::write would
        // hang here on the flag already held, so the head is written directly.
        Held held;
        writeBytes(TRACE_MAGIC, sizeof TRACE_MAGIC);
        Record start(CallKind::StartRoot, "start", 0);
        start.file(status);
        start.path = root;
        start.writeHead(0);
        snapshot(root, rootLength + 1);
    }
    // Last, when the snapshot is complete. The tree should hold still until then, because a call
    // made during the snapshot gets no record of its own.
    recordingOn.store(true, std::memory_order_release);
    return true;
}

void stopRecording() {
    // The flag goes down before the lock is taken: new calls turn back at recording(), and Held
    // then waits for a record under way, so the descriptor is not closed in its middle. A call
    // that passed the check earlier and gets the lock later finds traceFd at -1, and its writev
    // fails without output.
    recordingOn.store(false, std::memory_order_release);
    Held held;
    if (traceFd >= 0) ::close(traceFd);
    traceFd = -1;
}

bool recording() { return recordingOn.load(std::memory_order_acquire); }

bool belowRoot(int dirfd, const char* path) {
    if (!recording() || path == nullptr) return false;
    char target[PATH_MAX];
    absolutePath(dirfd, path, target, sizeof target);
    // Equal leading bytes mean the target is at least rootLength long, so looking at the next one
    // is in bounds. With root "/r/t", "/r/t" and "/r/t/a" are below it and "/r/tx" is not.
    return std::strncmp(target, root, rootLength) == 0 && (target[rootLength] == '/' || target[rootLength] == '\0');
}

std::int64_t positionBefore(int fd) {
    KeepErrno keep;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_APPEND) != 0) return -1;
    // A descriptor without a position, such as a pipe, gives -1 as well, since lseek fails on it.
    return ::lseek(fd, 0, SEEK_CUR);
}

Identity identityAt(int dirfd, const char* path) {
    KeepErrno keep;
    Identity identity;
    struct stat status {};
    // Links are not followed because rename and unlink act on the link itself. When nothing is
    // there, exists stays false, and recordRename and recordUnlink drop the record for a source or
    // a removed name in that state.
    if (path == nullptr || ::fstatat(dirfd, path, &status, AT_SYMLINK_NOFOLLOW) != 0) return identity;
    identity.device = status.st_dev;
    identity.inode = status.st_ino;
    identity.folder = S_ISDIR(status.st_mode);
    identity.exists = true;
    return identity;
}

void recordWrite(const char* call, int counted, int fd, std::int64_t offset, const struct iovec* iov, int count,
                 std::size_t written) {
    if (!recording() || written == 0) return;
    KeepErrno keep;
    const OnFile on(fd);
    Record record(CallKind::Write, call, counted);
    if (!on.into(record)) return;
    // Works because OnFile took the size after the write: 752 bytes appended to 496 leave a size
    // of 1248, and 1248 - 752 gives back 496.
    if (offset < 0) offset = on.status.st_size - static_cast<std::int64_t>(written);
    record.fields[W_OFFSET] = static_cast<std::uint64_t>(offset);
    record.fields[W_LENGTH] = written;
    Held held;
    record.writeHead(written);
    std::size_t left = written;
    // Stops at the bytes that were really written, not at the end of the buffers: with buffers of
    // 100 and 200 bytes and 150 written, 100 come from the first and 50 from the second.
    for (int i = 0; i < count && left > 0; ++i) {
        const std::size_t part = std::min(left, iov[i].iov_len);
        writeBytes(iov[i].iov_base, part);
        left -= part;
    }
}

// Recorded as a Write, so the reader handles copied bytes like written ones. An unknown offset,
// below 0, gives no record.
void recordCopy(const char* call, int counted, int fd, std::int64_t offset, std::size_t length) {
    if (!recording() || length == 0 || offset < 0) return;
    KeepErrno keep;
    const OnFile on(fd);
    Record record(CallKind::Write, call, counted);
    if (!on.into(record)) return;
    record.fields[W_OFFSET] = static_cast<std::uint64_t>(offset);
    record.fields[W_LENGTH] = length;
    Held held;
    record.writeHead(length);
    copyFrom(fd, static_cast<std::uint64_t>(offset), length);
}

void recordClone(const char* call, int counted, int fd) {
    if (!recording()) return;
    KeepErrno keep;
    const OnFile on(fd);
    Record record(CallKind::Clone, call, counted);
    if (!on.into(record)) return;
    // The size after the clone, taken by OnFile, is both the length and the amount of data read
    // back from offset 0.
    const auto size = static_cast<std::uint64_t>(on.status.st_size);
    record.fields[W_LENGTH] = size;
    Held held;
    record.writeHead(size);
    copyFrom(fd, 0, size);
}

void recordSize(const char* call, int counted, int fd, std::uint64_t size) {
    if (!recording()) return;
    KeepErrno keep;
    const OnFile on(fd);
    Record record(CallKind::SetSize, call, counted);
    if (!on.into(record)) return;
    record.fields[W_LENGTH] = size;
    record.write();
}

// For a size change by name, where no descriptor exists: identity and path are looked up from the
// name after the call, and nothing is recorded if the name is gone.
void recordSizeAt(const char* call, int counted, int dirfd, const char* path, std::uint64_t size) {
    if (!recording()) return;
    KeepErrno keep;
    const Identity identity = identityAt(dirfd, path);
    if (!identity.exists) return;
    char absolute[PATH_MAX];
    absolutePath(dirfd, path, absolute, sizeof absolute);
    Record record(CallKind::SetSize, call, counted);
    record.file(identity);
    record.path = absolute;
    record.fields[W_LENGTH] = size;
    record.write();
}

void recordAllocate(const char* call, int counted, int fd, int mode, std::uint64_t offset, std::uint64_t length) {
    if (!recording()) return;
    KeepErrno keep;
    const OnFile on(fd);
    Record record(CallKind::Allocate, call, counted);
    if (!on.into(record)) return;
    record.fields[W_OFFSET] = offset;
    record.fields[W_LENGTH] = length;
    // The mode travels in the flags field, which readTrace narrows to 32 bits again.
    record.fields[W_FLAGS] = static_cast<std::uint64_t>(mode);
    record.write();
}

void recordSync(const char* call, int counted, int fd) {
    if (!recording()) return;
    KeepErrno keep;
    const OnFile on(fd);
    Record record(CallKind::Sync, call, counted);
    if (!on.into(record)) return;
    record.write();
}

void recordCreate(const char* call, int counted, int dirfd, const char* path, int fd) {
    if (!recording()) return;
    KeepErrno keep;
    const Place place(dirfd, path);
    struct stat status {};
    // An open descriptor names the created file surely, even if another thread has already renamed
    // it. Without one, as for mkdir, the name has to be looked up.
    if (fd >= 0 ? ::fstat(fd, &status) != 0 : ::lstat(place.absolute, &status) != 0) return;
    Record record(CallKind::Create, call, counted);
    record.file(status);
    place.into(record);
    record.write();
}

// There is no parent or leaf to record: the file can get a name later through a link record with
// the same device and inode.
void recordUnnamed(const char* call, int counted, int fd) {
    if (!recording()) return;
    KeepErrno keep;
    const OnFile on(fd);
    Record record(CallKind::CreateUnnamed, call, counted);
    if (!on.into(record)) return;
    record.write();
}

void recordLink(const char* call, int counted, int toDir, const char* to) {
    if (!recording()) return;
    KeepErrno keep;
    const Place place(toDir, to);
    struct stat status {};
    // The new name is looked up after the link was made and carries the inode it shares with the
    // old one, so the source name is not needed.
    if (::lstat(place.absolute, &status) != 0) return;
    Record record(CallKind::Link, call, counted);
    record.file(status);
    place.into(record);
    record.write();
}

void recordRename(const char* call, int counted, int fromDir, const char* from, int toDir, const char* to,
                  const Identity& moved, const Identity& replaced, unsigned flags) {
    // Both identities must be taken with identityAt before the rename: afterwards the old name is
    // gone and the new one leads to the moved file. A target that did not exist leaves replaced at
    // zeros, and so the other fields too.
    if (!recording() || !moved.exists) return;
    KeepErrno keep;
    const Place source(fromDir, from);
    const Place target(toDir, to);
    Record record(CallKind::Rename, call, counted);
    record.file(moved);
    record.other(replaced);
    source.into(record);
    target.into(record, true);
    record.fields[W_FLAGS] = flags;
    record.write();
}

void recordUnlink(const char* call, int counted, int dirfd, const char* path, const Identity& removed, int flags) {
    if (!recording() || !removed.exists) return;
    KeepErrno keep;
    // The name is gone by now, but its folder remains, so Place can still stat the parent; the
    // removed file's identity comes from the caller, who took it before the call.
    const Place place(dirfd, path);
    Record record(CallKind::Unlink, call, counted);
    record.file(removed);
    place.into(record);
    record.fields[W_FLAGS] = static_cast<std::uint64_t>(flags);
    record.write();
}

}  // namespace velk::crashtrace
