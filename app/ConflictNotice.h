#pragma once

#include <functional>
#include <string>
#include <vector>

#include "journal/Notice.h"

namespace velk {

// The notice about conflict copies beside the journal (the core's text),
// every path made absolute, so that the command works from any folder; the
// copies among them that open with another password are named as such.
// REQUIRES: copies is not empty.
Notice conflictCopiesNotice(const std::string& journalPath, const std::vector<std::string>& copies,
                            const std::vector<std::string>& otherPassword = {});

// Once the window shows: of the conflict copies found beside the journal
// as the run started, those that open with its key are offered in one box
// to be folded in. Yes
// saves what waits in the pane, folds them in as velk-tool merge
// --remove-merged does (CopyFold.h) on a thread of its own, and calls
// `showAgain` to show the merged journal; what is still beside it then is
// told in a notice. No, or copies that all open with another password,
// queue the notice of conflictCopiesNotice.
void offerConflictCopies(const std::string& journalPath, const std::vector<std::string>& copies,
                         const std::function<void()>& showAgain);

}  // namespace velk
