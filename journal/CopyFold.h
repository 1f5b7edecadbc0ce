#pragma once

// The conflict copies beside a journal folded into it from velk: the walk
// and the join of velk-tool merge (MergeWalk.h), the journal written anew
// through its replacement file and gone on in, and each copy removed once
// the journal holds it on disk, as merge --remove-merged does.

#include <string>
#include <vector>

#include "MergeWalk.h"
#include "JournalKey.h"

namespace velk {

class Journal;

// The copies by their first bytes: those that open with the journal's key
// (its rule, and a first block that it turns into the signature; or too
// short to tell), and the others (another password or another kind of key,
// no journal; unreadable ones too), which only velk-tool merge can fold in,
// asking for their passwords.
struct CopiesByKey {
    std::vector<std::string> journalKey;
    std::vector<std::string> otherKey;
};
CopiesByKey sortByKey(const std::vector<std::string>& copies, const JournalKey& key);

// A copy that was not removed, and why, in a sentence.
struct LeftCopy {
    std::string name;
    std::string why;
};

struct FoldResult {
    MergeTotals totals;
    bool journalWritten = false;  // something differed: the journal is the merged file now
    std::vector<std::string> removed;
    std::vector<LeftCopy> left;
};

// Folds `copies` into the journal that `journal` holds, with its key, in
// two steps: write, which reads the journal's index but changes
// nothing of the Journal object (so that it may run on a thread of its own
// while the journal's thread goes on reading it), and finish, on the
// journal's thread.
class CopyFold {
public:
    // Notes where the journal's records lie, and the file as it was read.
    // Raises Exception when the journal has further names (hard links).
    CopyFold(const Journal& journal, std::vector<std::string> copies);

    // Reads the copies, walks the days and, when anything differs, writes
    // the journal anew in its place. A copy that does not open is left and
    // named. Raises Exception when the journal cannot be written anew
    // (another program changed it or a copy meanwhile, the disk is full, it
    // is damaged): nothing has changed then, but that a new file may stand
    // at the path whose folder could not be synced.
    void write();
    // The journal goes on in the merged file, its current day kept, and
    // each copy folded in is removed while it is still the file read; one
    // that holds a record the journal keeps in another version is left.
    FoldResult finish(Journal& journal);

private:
    JournalKey key_;
    std::vector<std::string> copies_;
    MergeTarget target_;
    std::vector<MergeSource> sources_;
    FoldResult result_;
};

// Both steps at once. A failed write leaves the journal going on in
// whatever its path holds then, and raises.
// REQUIRES: nothing of the current day waits to be saved.
FoldResult foldCopies(Journal& journal, const std::vector<std::string>& copies);

}  // namespace velk
