#pragma once

// The day-by-day part of a merge, for velk-tool merge and for velk folding
// in the conflict copies beside its journal: the files' texts and records
// as a reading of each left them, walked in day order, joined where they
// differ (TextJoin.h), and the journal written anew from the first day that
// changes; then the merged files removed, each only while it is still the
// file read.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "DayKey.h"
#include "FileIdentity.h"
#include "JournalFile.h"
#include "JournalKey.h"
#include "RecordFormat.h"
#include "ReplacementFile.h"
#include "crypto/BlockCipher.h"

namespace velk {

using RecordKey = std::tuple<DayKey, std::uint32_t, std::uint32_t>;

// Where a day's text, or a record of another kind, lies in its file.
struct Placed {
    DayKey day = 0;
    std::uint32_t offset = 0;  // of the header
    std::uint32_t length = 0;  // data bytes, zero byte included
};
static_assert(MAX_FILE_SIZE <= UINT32_MAX, "offsets fit 32 bits");

struct PlacedRecord {
    RecordKey key;
    Placed place;
};

// A journal taking part: the target first, then the others in the order given.
struct MergeSource {
    std::string fileName;
    std::string label;  // its base name, for the lines that introduce its version
    BlockCipher* key = nullptr;         // by the file's own rule
    KeyRule journalKey;                 // the journal's rule, which it keeps (the first source's)
    FileState read;                     // as the reading found it
    // Where the texts velk shows lie, in day order: their headers tell the
    // rest, so that a day costs 4 bytes here.
    std::vector<std::uint32_t> texts;
    // Those of other kinds, in key order; their day and length are read
    // from their headers too.
    std::vector<PlacedRecord> records;
    std::size_t nextText = 0;           // the walk's place
    Placed next;                        // that text, as its header says
    std::string otherVersion;           // a record the journal keeps in another version
};

struct MergeTotals {
    std::size_t same = 0, added = 0, joined = 0, longer = 0, recordsAdded = 0;
};

enum class DayChange {
    Same,
    Added,   // the journal had no text of the day
    Joined,  // a new text made of several
    Longer,  // one text holds the others: that one kept
};

// The journal written anew: the file itself (links resolved), who may use
// it, the file as it was read, its name as the user gave it, and what the
// program does at the replacement's steps.
struct MergeTarget {
    std::string path;
    FileAccess access;
    FileState read;
    std::string shownName;
    const ReplacementSteps* steps = nullptr;
};

// What the walk tells as it goes: each day that changes, and each record
// of another kind that a file holds in another version than the one kept
// (in file `kept`), for the file `source`.
struct MergeReport {
    std::function<void(DayKey day, DayChange change)> dayChanged;
    std::function<void(std::size_t source, std::size_t kept, const std::string& what)> otherVersion;
};

// Whether `key` turns the file's first block into the records' signature,
// so that the file opens with it; nullopt when the file is too short (or
// cannot be read) to tell.
std::optional<bool> firstBlockOpens(const JournalFile& file, BlockCipher& key);

// Raises Exception (changedWhileRunningText) unless the file at the
// source's name is still the file that was read, unchanged.
void requireUnchanged(const MergeSource& source);

// The merge of the sources, the journal first. With a target, the journal
// is written anew once a day or record differs; without (a dry run), that
// is only counted. A file that changed since it was read, or that ends too
// soon, raises Exception, and nothing is written.
class DayMerge {
public:
    // The journal written anew keeps its key's kind and salt.
    DayMerge(std::vector<MergeSource>& sources, const MergeTarget* target, const JournalKey& key,
             MergeReport report = {});
    ~DayMerge();
    DayMerge(const DayMerge&) = delete;
    DayMerge& operator=(const DayMerge&) = delete;

    MergeTotals run();
    // Something differs from the journal as it is.
    bool changed() const;
    // Syncs the new journal and, while the journal and every source in
    // `toRemove` are still the files read, puts it in the journal's place.
    void commit(const std::vector<std::size_t>& toRemove);

private:
    struct Rep;
    std::unique_ptr<Rep> rep_;
};

// A merged file removed, once the journal holds every day on disk: only
// while it is still the file read, unchanged, and no velk has it open, and
// never one that holds a record the journal keeps in another version.
enum class Removal {
    Removed,
    OtherVersion,  // source.otherVersion says what
    Refused,       // in use, changed or replaced meanwhile: `why` says which
    Failed,        // the unlink failed: `why` holds the error
};
Removal removeMerged(const MergeSource& source, std::string& why);

}  // namespace velk
