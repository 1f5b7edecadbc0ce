// The journal's backups (Backups.h) as a run makes them: the file as it
// was opened, copied on a thread of its own before the first write; the
// copy brought up to date when the journal closes after saving.

#include <fcntl.h>
#include <unistd.h>

#include <future>
#include <system_error>

#include "Backups.h"
#include "ErrorTexts.h"
#include "Exception.h"
#include "FileIdentity.h"
#include "JournalRep.h"
#include "Utf8.h"

namespace velk {

// The backup is made at once, on a thread of its own, from a descriptor of
// the file as it was opened: the copy of a large journal never holds up the
// window, and the first write waits for it only if it is not done by then.
void JournalRep::backUpBeforeFirstWrite(const std::string& root, DayKey day) {
    backupRoot = root;
    backupDay = day;
    if (mode == OpenMode::ReadOnly || pendingBackup.valid()) return;
    const int source = ::fcntl(held.file.descriptor(), F_DUPFD_CLOEXEC, 0);
    if (source < 0) {
        backupFailed(Exception(writeErrorText(errno)));
        return;
    }
    const auto backUp = [root, name = held.fileName, source, day] {
        struct Closing {
            int fd;
            ~Closing() { ::close(fd); }
        } closing{source};
        return BackupFolder(root, name).backUp(source, day);
    };
    try {
        pendingBackup = std::async(std::launch::async, backUp);
    } catch (const std::system_error&) {
        pendingBackup = std::async(std::launch::deferred, backUp);  // no thread to be had: at the first write
    }
}

void JournalRep::refreshBackup() {
    backUpOnce();
    if (!savedThisRun || backupRoot.empty() || inConflictCopy) return;
    try {
        BackupFolder(backupRoot, openedName).refresh(held.file.descriptor(), backupDay);
    } catch (const Exception& failure) {
        backupFailed(failure);
    }
}

// A backup that cannot be made is told once a run.
void JournalRep::backupFailed(const Exception& failure) {
    if (backupFailureTold) return;
    backupFailureTold = true;
    tell(plainNotice(noBackupText(held.fileName, toUtf8(failure.message()))));
}

void JournalRep::backUpOnce() {
    if (!pendingBackup.valid()) return;
    try {
        keepSnapshot(BackupFolder(backupRoot, openedName), pendingBackup.get());
    } catch (const Exception& failure) {
        backupFailed(failure);
    } catch (const std::exception& failure) {
        backupFailed(Exception(writeErrorText(std::string(failure.what()))));
    }
}

// The day's backup, open, is the journal as the run found it when it was
// made as the journal opened, or when it holds the same bytes as the file
// still as the run found it (an earlier run of the day made it and brought
// it up to date).
void JournalRep::keepSnapshot(const BackupFolder& folder, bool made) {
    if (snapshot != Snapshot::Unknown) return;
    if (!made && (savedThisRun || !heldBytesUnchanged())) return;
    const int backup = folder.openBackup(backupDay);
    if (backup < 0) return;
    if (made || sameContent(backup, held.file.descriptor())) {
        snapshot = Snapshot::Backup;
        snapshotFd = backup;
    } else {
        ::close(backup);
    }
}

}  // namespace velk
