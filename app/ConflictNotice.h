#pragma once

#include <string>
#include <vector>

#include "journal/Notice.h"

namespace velk {

// The notice about conflict copies beside the journal (the core's text),
// every path made absolute, so that the command works from any folder.
// REQUIRES: copies is not empty.
Notice conflictCopiesNotice(const std::string& journalPath, const std::vector<std::string>& copies);

// Looks beside the journal for its conflict copies and, when there are any,
// queues the notice; it never merges them.
void noticeConflictCopies(const std::string& journalPath);

}  // namespace velk
