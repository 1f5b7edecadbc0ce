#pragma once

// Rolling backups of a journal: before its first write of a run, velk copies
// the file as it is (ciphertext; nothing is decrypted), and once more when
// it closes the journal after saving, to
//
//   ROOT/NAME-HASH/YYYY-MM-DD.db
//
// ROOT is $XDG_DATA_HOME/velk/backups (by default ~/.local/share/velk/backups),
// NAME the journal's file name as given (its start where the whole would
// make too long a folder name) and HASH a short hash of its absolute path,
// so that two journals of one name in different folders never mix; the
// date is the journal day of the run. Folders are 0700, files 0600. Kept:
// the BACKUP_DAYS_KEPT newest backups, and the oldest of each of the last
// BACKUP_MONTHS_KEPT months; the rest goes once a new one is made.
//
// Writing goes through the folders from the data folder down without
// following a link, and refuses a folder that is a link, another user's or
// open to others: backups and their removal never land elsewhere. Only
// files that velk made are ever removed: regular files of its naming whose
// first block is the journal's (the same key).

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "DayKey.h"

namespace velk {

inline constexpr std::size_t BACKUP_DAYS_KEPT = 14;
inline constexpr int BACKUP_MONTHS_KEPT = 12;

// $XDG_DATA_HOME/velk/backups when XDG_DATA_HOME is an absolute path, else
// $HOME/.local/share/velk/backups (the home from the user database when
// HOME is unset). Empty when no home is known.
std::string backupRoot();

struct BackupFile {
    DayKey day;  // the journal day it was made on, named by its isoDate
    std::string path;
    std::uint64_t size = 0;
};

// The backups of one journal.
class BackupFolder {
public:
    // journalPath as given; the folder's name comes from its absolute form,
    // the final name kept as given (a link to the journal is not followed).
    BackupFolder(const std::string& root, const std::string& journalPath);

    const std::string& path() const { return path_; }

    // Copies the file open as `source` as the backup of `day`, unless that
    // day has one already or the file is empty; after a new one, removes
    // what the rule does not keep. True when a backup was made. Raises
    // Exception with the reason when none could be written.
    bool backUp(int source, DayKey day);
    // The same, replacing the backup of `day` if it has one: after the run's
    // last save, so that the newest backup holds every text saved.
    bool refresh(int source, DayKey day);

    // The backup of `day`, open for reading, or -1 when there is none (or a
    // folder on the way is refused).
    int openBackup(DayKey day) const;

    // Every backup, oldest first; none when the folder does not exist. Also
    // those in the folder named after the file that a link to the journal
    // leads to, where older versions put them.
    std::vector<BackupFile> list() const;

private:
    bool write(int source, DayKey day, bool replace);
    void removeExpired(int folder, DayKey today, const std::array<std::uint8_t, 16>& own) const;

    std::string root_;
    std::string path_;
    std::string olderPath_;  // empty when it is path_
};

// Of the backups made on `days` (any order), the ones the rule does not keep
// on `today`: not among the BACKUP_DAYS_KEPT newest, and not the oldest of
// their month within the BACKUP_MONTHS_KEPT months up to today's.
std::vector<DayKey> expiredBackups(std::vector<DayKey> days, DayKey today);

}  // namespace velk
