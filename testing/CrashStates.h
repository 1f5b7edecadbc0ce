#pragma once

// The states a power cut can leave, built from a trace of a run's calls
// (CrashTrace.h), after the model of ALICE and CrashMonkey: a file system of
// files and folders (inodes) in which only what was synced is sure to be on
// the disk.
//
// - A file's data and size are durable as of its last fsync or fdatasync.
//   Of its calls since (writes, truncates, allocations) any subset may have
//   persisted, applied in order, and in reverse order where they overlap.
//   One write may also persist torn: a prefix of its 512-byte sectors, any
//   subset of its 4 KiB pages, or up to or from each 16-byte point (sector,
//   page and 16-byte boundaries count from the start of the file). What did
//   not persist reads as the old bytes where the file had them, zeros past
//   its old end; a write that grew the file may also leave its old size
//   grown only as far as what persisted.
// - A folder's entries are durable as of its last fsync. Its name changes
//   since (creations, links, renames, removals) persist as a prefix, in
//   order. A file whose name did not persist is not in the state at all.
//
// Bounds, so that a run stays within seconds (Limits): beyond them the
// model varies fewer combinations, and says so.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "CrashTrace.h"

namespace velk::crashtrace {

inline constexpr std::uint64_t SECTOR_SIZE = 512;
inline constexpr std::uint64_t PAGE_SIZE = 4096;
inline constexpr std::uint64_t TEAR_STEP = 16;

struct Limits {
    // A file's calls since its last sync: every subset up to this many;
    // beyond, every prefix and each call alone left out.
    std::size_t allSubsetsUpTo = 8;
    // The pages of a torn write: every subset up to this many; beyond, each
    // page alone missing and each page alone persisted.
    std::size_t pageSubsetsUpTo = 12;
    // Combinations of the prefixes that each folder's name changes persist
    // as; beyond, one folder at a time varies.
    std::size_t namesProduct = 256;
    // Combinations of the variants of the files whose data vary; beyond, one
    // file at a time varies, the others with nothing unsynced or all of it.
    std::size_t dataProduct = 4096;
};

// One state a crash can leave, and what made it, for reports.
struct CrashState {
    Tree tree;
    std::string variant;
};

class CrashModel {
public:
    // Raises std::runtime_error for a call the model does not know. The
    // trace must outlive the model.
    explicit CrashModel(const Trace& trace);
    explicit CrashModel(Trace&&) = delete;

    std::size_t calls() const { return trace_.calls.size(); }
    // How many calls are applied: 0 (the start) to calls().
    std::size_t point() const { return point_; }
    // Applies the next call; false when there is none.
    bool advance();

    // Every call up to point() applied whole, as a kill leaves it.
    Tree killState() const;
    // Only what is synced.
    Tree durableState() const;

    // Every crash state at point(). The data of the files at the paths that
    // `varied` accepts vary; every other file keeps all its data (its name
    // varies all the same). Returns false when a bound of `limits` left
    // combinations out.
    bool forEachCrashState(const Limits& limits, const std::function<bool(const std::string& path)>& varied,
                           const std::function<void(const CrashState& state)>& visit) const;

private:
    struct NameChange {
        CallKind kind{};
        int parent = -1;
        int toParent = -1;
        std::string leaf;
        std::string toLeaf;
        int node = -1;
        int other = -1;  // a rename's exchanged file
        bool exchange = false;
        std::size_t call = 0;
    };
    using Entries = std::map<std::string, int>;
    struct Node {
        bool folder = false;
        std::string data;     // everything written
        std::string durable;  // as of the last sync
        std::vector<std::size_t> pending;  // data calls since the last sync
        Entries entries;
        Entries durableEntries;
        std::vector<NameChange> pendingNames;
    };
    struct Variant {
        std::string bytes;
        std::string label;
    };

    int newNode(bool folder);
    int nodeOf(const FileId& id, bool folder);
    int newNodeAt(const FileId& id, bool folder);
    static void applyTo(const NameChange& change, int folder, Entries& entries);
    void nameChange(NameChange change);
    void inferName(int node, const std::string& path);
    std::vector<Variant> dataVariants(int node, const Limits& limits, bool& complete) const;

    using Walk = std::map<std::string, int>;  // relative path -> node (files and folders)
    Walk walk(const std::function<const Entries&(int folder)>& entriesOf) const;
    Tree treeOf(const Walk& found, const std::function<const std::string&(int node)>& dataOf) const;
    std::string pathOf(int node) const;

    const Trace& trace_;
    std::size_t point_ = 0;
    std::vector<Node> nodes_;
    std::map<FileId, int> byId_;
    int root_ = 0;
};

// What one data call does to a file's bytes.
void applyDataCall(std::string& bytes, const TracedCall& call);

}  // namespace velk::crashtrace
