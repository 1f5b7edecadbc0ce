#pragma once

#include <string>
#include <vector>

namespace velk {

// The notice about conflict copies beside the journal: how many there are,
// and the velk-tool merge command line that folds them in, every path
// absolute and quoted for a shell where it needs to be.
// REQUIRES: copies is not empty.
std::u16string conflictCopiesNotice(const std::string& journalPath,
                                    const std::vector<std::string>& copies);

// A word for a POSIX shell: as it is when it holds only characters that no
// shell treats specially, else in single quotes (a quote in it as '\'').
std::string shellQuoted(const std::string& word);

// Looks beside the journal for its conflict copies and, when there are any,
// queues the notice; it never merges them.
void noticeConflictCopies(const std::string& journalPath);

}  // namespace velk
