#pragma once

// The conflict copies beside a journal folded into it from velk: the walk
// and the join of velk-tool merge (MergeWalk.h), the journal written anew
// through its replacement file and gone on in, and each copy removed once
// the journal holds it on disk, as merge --remove-merged does.

#include <string>
#include <vector>

#include "MergeWalk.h"
#include "crypto/BlockCipher.h"

namespace velk {

class Journal;

// The copies by what their first block says: those that open with the
// journal's key (or are too short to tell), and the others (another
// password, or no journal; unreadable ones too), which only velk-tool
// merge can fold in, asking for their passwords.
struct CopiesByKey {
    std::vector<std::string> journalKey;
    std::vector<std::string> otherKey;
};
CopiesByKey sortByKey(const std::vector<std::string>& copies, BlockCipher& key);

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

// Folds `copies` into the journal that `journal` holds (with `key`, its
// own): written anew when anything differs, and gone on in, its current day
// kept; then each copy is removed while it is still the file read. A copy
// that does not open, or holds a record the journal keeps in another
// version, is left and named. Raises Exception when the journal cannot be
// written anew (another program changed it or a copy meanwhile, the disk is
// full, it has further names, it is damaged); nothing has changed then.
// REQUIRES: nothing of the current day waits to be saved.
FoldResult foldCopies(Journal& journal, BlockCipher& key, const std::vector<std::string>& copies);

}  // namespace velk
