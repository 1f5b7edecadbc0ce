#pragma once

// A trace of the write-class calls that a run made below one folder, for
// building the states a power cut can leave (CrashStates.h).
//
// Recording is a mode of the write-faults library (WriteFaults.h): a Plan
// with `trace` set, or VELK_WRITE_TRACE=/abs/file in the environment of a
// program under the preload library, together with VELK_WRITE_FAULT_BELOW.
// When recording starts the trace gets a snapshot of the folder tree below
// the counted folder (names, identities, contents); then, after each call
// that succeeded, a record of what it did to which file, by device and
// inode, so that writes through any descriptor and files without a name are
// followed. Writes carry the bytes written; copies (copy_file_range,
// sendfile, FICLONE) carry the bytes that landed, read back after the call.
// The trace file itself is never traced. Calls that the C library makes
// internally (mkstemp's open) are not seen; a file first seen through a
// write is taken to have been created by it, at the name it has then.

#include <compare>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace velk::crashtrace {

struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    auto operator<=>(const FileId&) const = default;
};

enum class CallKind : std::uint32_t {
    // The snapshot at the start.
    StartRoot = 1,    // path: the counted folder
    StartFolder = 2,  // path: relative to it
    StartFile = 3,    // path and data
    // What a call did to a file's data.
    Write = 10,      // data at offset
    Clone = 11,      // the file's whole content becomes data (FICLONE)
    SetSize = 12,    // length: the new size (ftruncate, truncate, O_TRUNC)
    Allocate = 13,   // fallocate: flags (its mode), offset, length
    Sync = 14,       // fsync or fdatasync of a file or folder
    // What a call did to names. parent/leaf: the entry; to*: a rename's target.
    Create = 20,         // a new file or folder (open with O_CREAT, mkdir)
    CreateUnnamed = 21,  // O_TMPFILE
    Link = 22,
    Rename = 23,         // file: the one moved; other: the one replaced (or exchanged); flags
    Unlink = 24,         // flags: AT_REMOVEDIR
};

struct TracedCall {
    CallKind kind{};
    std::string name;  // of the call: "pwrite", "renameat2", ...
    int counted = 0;   // its number in the write-faults count; 0: an uncounted creation
    FileId file;
    FileId other;
    bool folder = false;  // the file is a folder
    FileId parent;
    FileId toParent;
    std::string leaf;
    std::string toLeaf;
    std::string path;  // absolute, as the call named it (or /proc shows it), for reports
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::uint32_t flags = 0;
    std::string data;

    bool changesData() const { return kind >= CallKind::Write && kind <= CallKind::Allocate; }
    // Shortly, for reports: "pwrite 752 B at 496 of j.db".
    std::string describe(const std::string& root) const;
};

struct StartEntry {
    std::string path;  // relative to the root
    FileId id;
    bool folder = false;
    std::string data;
};

struct Trace {
    std::string root;  // the counted folder
    FileId rootId;
    std::vector<StartEntry> start;
    std::vector<TracedCall> calls;
};

// Reads a trace file; raises std::runtime_error when it is not one, or is cut off.
Trace readTrace(const std::string& file);

// A folder tree as files and folders below a root, by relative path.
struct Tree {
    std::map<std::string, std::string> files;
    std::set<std::string> folders;

    bool operator==(const Tree&) const = default;
};

// The regular files and folders below `root` as they are now.
Tree readTree(const std::string& root);

// The paths at which two trees differ, for reports.
std::vector<std::string> differences(const Tree& a, const Tree& b);

}  // namespace velk::crashtrace
