#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace velk {

// A journal kept in a synced folder and changed on two machines at once is
// kept twice: the sync client (or velk, when the file was replaced under it)
// puts the other copy beside it, named after the journal. For a journal
// "velk.db" these are:
//
//   Syncthing   velk.sync-conflict-20261221-101010-ABCDEFG.db
//   Dropbox     velk (conflicted copy 2026-12-21).db
//               velk (Anna's conflicted copy 2026-12-21).db
//   Nextcloud,  velk (conflicted copy 2026-12-21 101010).db
//   ownCloud    velk (conflicted copy anna 2026-12-21 101010).db
//               velk_conflict-20261221-101010.db (ownCloud before 2.5)
//   Resilio     velk.Conflict.db, velk.Conflict2.db
//   velk        velk.db.conflict-20261221-101010 (-2, -3, ... within one second)
//
// Each client but velk puts its tag before the name's extension. Syncthing
// finds the extension as Go's filepath.Ext does: from the last dot on, a
// leading dot included, so ".diary" becomes
// ".sync-conflict-20261221-101010-ABCDEFG.diary". The others take a leading
// dot for part of the name: ".diary (conflicted copy 2026-12-21 101010)".
// A copy of a copy carries both tags, in the order they were put in
// ("dup.db.sync-conflict-20261225-085111-JDXJQBN.conflict-20261225-090000"
// is Syncthing's copy of velk's). velk shortens a journal name that would
// leave no room for its tag (fittingName). Dates and times are digits in
// their places; their values are not checked.

// The name velk gives a conflict copy of the journal at `path`, beside it:
// "NAME.conflict-YYYYMMDD-HHMMSS" at local time `at`; attempt 2, 3, ...
// adds "-2", "-3", ... for conflicts within one second.
std::string conflictName(const std::string& path, std::time_t at, int attempt = 1);

// Whether `candidate`, a bare file name, is a conflict copy of the journal
// whose bare file name is `journalName`, or a copy of such a copy. The
// journal itself is not.
bool isConflictCopyName(const std::string& journalName, const std::string& candidate);

// The journal's conflict copies in its folder, as paths beside the journal's
// own (the folder part of `journalPath` as given), oldest first by the time
// in their names (attempt numbers as numbers), then by name. Only regular
// files count, and no name that stands for the journal itself (a link to
// it); an unreadable folder has none.
std::vector<std::string> findConflictCopies(const std::string& journalPath);

}  // namespace velk
