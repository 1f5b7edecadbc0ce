#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace velk {

// A journal kept in a synced folder and changed on two machines at once is
// kept twice: the sync client (or velk, when the file was replaced under it)
// puts the other copy beside it, named after the journal. For a journal
// "velk.db" (stem "velk", extension ".db") these are:
//
//   Syncthing   velk.sync-conflict-20261221-101010-ABCDEFG.db
//   Dropbox     velk (conflicted copy 2026-12-21).db
//               velk (Anna's conflicted copy 2026-12-21).db
//   Nextcloud   velk (conflicted copy 2026-12-21 101010).db
//   velk        velk.db.conflict-20261221-101010 (-2, -3, ... within one second)
//
// The stem is the name before its last dot; a name without one, or whose
// only dot leads it, is all stem. Dates and times are digits in these
// places; their values are not checked.

// The name velk gives a conflict copy of the journal at `path`, beside it:
// "NAME.conflict-YYYYMMDD-HHMMSS" at local time `at`; attempt 2, 3, ...
// adds "-2", "-3", ... for conflicts within one second. A NAME too long for
// that to fit the file system is shortened as fittedName (FileNames.h) does.
std::string conflictName(const std::string& path, std::time_t at, int attempt = 1);

// Whether `candidate`, a bare file name, is a conflict copy of the journal
// whose bare file name is `journalName`. The journal itself is not.
bool isConflictCopyName(const std::string& journalName, const std::string& candidate);

// The journal's conflict copies in its folder, as paths beside the journal's
// own (the folder part of `journalPath` as given), sorted by name. Only
// regular files count; an unreadable folder has none.
std::vector<std::string> findConflictCopies(const std::string& journalPath);

}  // namespace velk
