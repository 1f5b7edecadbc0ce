#pragma once

// The day-by-day part of velk-tool merge: the files' texts and records as
// the survey left them, walked in day order, joined where they differ, and
// the journal written anew from the first day that changes.

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "SafeFile.h"
#include "Tool.h"
#include "crypto/BlockCipher.h"
#include "journal/DayKey.h"
#include "journal/JournalKey.h"
#include "journal/RecordFormat.h"
#include "journal/ReplacementFile.h"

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
    FileState read;                     // as the survey found it
    // Where the texts velk shows lie, in day order: their headers tell the
    // rest, so that a day costs 4 bytes here.
    std::vector<std::uint32_t> texts;
    std::vector<PlacedRecord> records;  // of other kinds, in key order
    std::size_t nextText = 0;           // the walk's place
    Placed next;                        // that text, as its header says
    std::string otherVersion;           // a record the journal keeps in another version
};

struct MergeTotals {
    std::size_t same = 0, added = 0, joined = 0, longer = 0, recordsAdded = 0;
};

// Raises ToolError (TOOL_FAILED, changedWhileRunningText) unless the file at
// the source's name is still the file the survey read, unchanged.
void requireUnchanged(const MergeSource& source);

// The merge of the surveyed sources, the journal first. With `lock` (the
// journal's), the journal is written anew once a day or record differs;
// without (a dry run), that is only counted.
class DayMerge {
public:
    DayMerge(std::vector<MergeSource>& sources, const JournalLock* lock, const JournalKey& key, ToolContext& context);
    ~DayMerge();
    DayMerge(const DayMerge&) = delete;
    DayMerge& operator=(const DayMerge&) = delete;

    // Tells each day that changes on `out`, and gives the totals.
    MergeTotals run(std::ostream& out);
    // Something differs from the journal as it is.
    bool changed() const;
    // Syncs the new journal and, while the journal and every source in
    // `toRemove` are still the files read, puts it in the journal's place.
    void commit(const std::vector<std::size_t>& toRemove);

private:
    struct Rep;
    std::unique_ptr<Rep> rep;
};

}  // namespace velk
