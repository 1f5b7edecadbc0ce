// Before each write: the first one backs the file up, and every one makes
// sure that the path still names the file being written. A journal that
// was removed is put back; one that another program renamed over it is
// taken over when its text of the day is what this run last saw there, and
// otherwise left alone while the run goes on in a conflict copy beside it.

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <memory>
#include <system_error>

#include "Backups.h"
#include "ErrorTexts.h"
#include "ConflictCopies.h"
#include "Exception.h"
#include "Journal.h"
#include "ReplacementFile.h"
#include "Utf8.h"
#include "crypto/SecureBuffer.h"

namespace velk {

namespace {

constexpr int CONFLICT_NAME_ATTEMPTS = 100;

std::array<std::uint8_t, 32> digestOf(const std::uint8_t* data, std::uint32_t length) {
    std::array<std::uint8_t, 32> digest{};
    unsigned int size = 0;
    EVP_Digest(data, length, digest.data(), &size, EVP_sha256(), nullptr);
    return digest;
}

// A new, empty file under a conflict name that no file has yet, or -1.
int createConflictFile(const std::string& journal, std::string& name, int& error) {
    const std::time_t now = std::time(nullptr);
    for (int attempt = 1; attempt <= CONFLICT_NAME_ATTEMPTS; ++attempt) {
        name = conflictName(journal, now, attempt);
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) return fd;
        error = errno;
        if (error != EEXIST) return -1;
    }
    return -1;
}

}  // namespace

// The backup is made at once, on a thread of its own, from a descriptor of
// the file as it was opened: the copy of a large journal never holds up the
// window, and the first write waits for it only if it is not done by then.
void Journal::backUpBeforeFirstWrite(const std::string& root, DayKey day) {
    backupRoot = root;
    backupDay = day;
    if (mode == OpenMode::ReadOnly || pendingBackup.valid()) return;
    const int source = ::fcntl(file.descriptor(), F_DUPFD_CLOEXEC, 0);
    if (source < 0) {
        backupFailed(Exception(writeErrorText(errno)));
        return;
    }
    const auto backUp = [root, name = fileName, source, day] {
        struct Closing {
            int fd;
            ~Closing() { ::close(fd); }
        } closing{source};
        BackupFolder(root, name).backUp(source, day);
    };
    try {
        pendingBackup = std::async(std::launch::async, backUp);
    } catch (const std::system_error&) {
        pendingBackup = std::async(std::launch::deferred, backUp);  // no thread to be had: at the first write
    }
}

void Journal::refreshBackup() {
    backUpOnce();
    if (!savedThisRun || backupRoot.empty() || fileName != openedName) return;
    try {
        BackupFolder(backupRoot, fileName).refresh(file.descriptor(), backupDay);
    } catch (const Exception& failure) {
        backupFailed(failure);
    }
}

// A backup that cannot be made is told once a run.
void Journal::backupFailed(const Exception& failure) {
    if (backupFailureTold) return;
    backupFailureTold = true;
    notices.push_back(toUtf16(noBackupText(fileName, toUtf8(failure.message()))));
}

std::vector<std::u16string> Journal::takeNotices() {
    std::vector<std::u16string> taken;
    taken.swap(notices);
    return taken;
}

void Journal::beforeWrite(std::uint32_t recordType, std::uint32_t recordNumber) {
    backUpOnce();
    const DayKey day = currentDay();
    writeWithRetry([&] { return followPath(day, recordType, recordNumber); });
}

// The file as this run found it, before anything of the run reaches it;
// also when it has been replaced since, since that is what was opened.
void Journal::backUpOnce() {
    if (!pendingBackup.valid()) return;
    try {
        pendingBackup.get();
    } catch (const Exception& failure) {
        backupFailed(failure);
    } catch (const std::exception& failure) {
        backupFailed(Exception(writeErrorText(std::string(failure.what()))));
    }
}

// True when the path names the file to write into, by now.
bool Journal::followPath(DayKey day, std::uint32_t recordType, std::uint32_t recordNumber) {
    switch (pathState(fileName, identity)) {
    case PathState::Same:
        return true;
    case PathState::Removed:
        return restoreAtPath(day, recordType, recordNumber);
    case PathState::Replaced:
        return takeReplacement(day, recordType, recordNumber);
    }
    return true;
}

// The journal goes back to its path whole, copied from the open file, and
// the run goes on in the copy. The name is taken only if it is still free.
bool Journal::restoreAtPath(DayKey day, std::uint32_t recordType, std::uint32_t recordNumber) {
    struct stat held {};
    if (::fstat(file.descriptor(), &held) != 0) return failWrite(errno);
    try {
        ReplacementFile copy(fileName, FileAccess{held.st_mode & 07777});
        if (const int error = copyWholeFile(file.descriptor(), copy.descriptor()); error != 0) {
            return failWrite(error);
        }
        return putInPlace(copy, false);
    } catch (const Exception& failure) {
        // Another file took the name meanwhile (or the copy is in place, but
        // its folder not synced): treat it as any file found at the path.
        if (pathState(fileName, identity) == PathState::Replaced) {
            return takeReplacement(day, recordType, recordNumber);
        }
        return failWriteWith(failure.message());
    }
}

bool Journal::takeReplacement(DayKey day, std::uint32_t recordType, std::uint32_t recordNumber) {
    std::unique_ptr<Journal> other;
    ReplacementTrouble trouble = ReplacementTrouble::OtherText;
    try {
        other.reset(new Journal(fileName, {cipher, keyRule}, ExistingFile{}));
    } catch (const Exception& failure) {
        // Another password, damage, another program's lock: not ours to touch.
        const bool otherPassword = failure.message() == toUtf16(wrongPasswordText(fileName));
        trouble = otherPassword ? ReplacementTrouble::OtherPassword : ReplacementTrouble::Unusable;
    }
    if (other && holdsKnownText(*other, day, recordType, recordNumber)) {
        adoptFile(*other, day);
        return true;
    }
    return saveBeside(day, trouble);
}

// Whether the other file's copy of the record is the one this run last read
// or wrote, or it has none: then writing there loses nothing.
bool Journal::holdsKnownText(Journal& other, DayKey day, std::uint32_t recordType,
                             std::uint32_t recordNumber) {
    other.seekDay(day);
    if (!other.findRecord(recordType, recordNumber)) return true;
    const auto known = knownData.find({day, recordType, recordNumber});
    if (known == knownData.end()) return false;
    const std::uint32_t length = other.recordLength(recordType, recordNumber);
    if (length == 0) return false;
    SecureBytes data(length);  // plaintext of the other file
    if (other.readRecord(recordType, recordNumber, data.data(), length) != length) return false;
    return digestOf(data.data(), length) == known->second;
}

// A new journal beside the replaced one, for the rest of the run: the file
// at the path stays exactly as the other program left it.
bool Journal::saveBeside(DayKey day, ReplacementTrouble trouble) {
    const std::string journal = fileName;
    std::string copyName;
    int error = 0;
    const int created = createConflictFile(journal, copyName, error);
    if (created < 0) return failWrite(error);
    ::close(created);
    try {
        Journal copy(copyName, {cipher, keyRule}, ExistingFile{});
        adoptFile(copy, day);
    } catch (const Exception& failure) {
        ::unlink(copyName.c_str());
        return failWriteWith(failure.message());
    }
    knownData.clear();
    notices.push_back(toUtf16(conflictCopyText(journal, fileName, trouble)));
    return true;
}

// Goes on in the other journal's file: its descriptor, lock, name and index
// become this one's; the other closes what was ours.
void Journal::adoptFile(Journal& other, DayKey day) {
    std::swap(fileName, other.fileName);
    std::swap(file, other.file);
    std::swap(identity, other.identity);
    index_.swap(other.index_);
    std::swap(endOfRecords, other.endOfRecords);
    std::swap(damagedHeaderAt, other.damagedHeaderAt);
    std::swap(sizeHidesRecords, other.sizeHidesRecords);
    std::swap(tailToCut, other.tailToCut);
    std::swap(cutUnsynced, other.cutUnsynced);
    staleCopies.swap(other.staleCopies);
    std::swap(directoryNeedsSync, other.directoryNeedsSync);
    seekDay(day);
}

bool Journal::failWriteWith(const std::u16string& message) {
    writeFailure = message;
    return failWrite(EIO);
}

void Journal::rememberData(const std::uint8_t* data, std::uint32_t length) {
    if (mode == OpenMode::ReadOnly || recordPos >= index_.size()) return;
    const IndexEntry& entry = index_[recordPos];
    knownData[{entry.dayKey, entry.recordType, entry.recordNumber}] = digestOf(data, length);
}

void Journal::forgetData() {
    if (recordPos >= index_.size()) return;
    const IndexEntry& entry = index_[recordPos];
    knownData.erase({entry.dayKey, entry.recordType, entry.recordNumber});
}

}  // namespace velk
