// Before each write: the first one backs the file up, and every one makes
// sure that the path still names the file being written and that no other
// program wrote into it. A journal that was removed is put back; one whose
// folder was renamed is followed; one that another program renamed over
// it, or wrote over, is taken over when it holds every day this run holds
// and its text of the day is what this run last saw there. Otherwise it is
// left alone, and the run goes on in a conflict copy beside it: the whole
// journal as the run holds it. After each write the path is looked at once
// more, so that a replacement during the write is handled at once.

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <memory>
#include <optional>

#include "ConflictCopies.h"
#include "ErrorTexts.h"
#include "Exception.h"
#include "FileCopy.h"
#include "FileNames.h"
#include "JournalRep.h"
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

bool isSymbolicLink(const std::string& path) {
    struct stat named {};
    return ::lstat(path.c_str(), &named) == 0 && S_ISLNK(named.st_mode);
}

// Where a symbolic link leads, as a path from the working folder; empty when
// it cannot be read.
std::string linkTarget(const std::string& link) {
    char target[PATH_MAX];
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0) return "";
    const std::string named(target, static_cast<std::size_t>(length));
    if (named[0] == '/' || link.find('/') == std::string::npos) return named;
    return folderOf(link) + "/" + named;
}

// Every conflict copy beside the journal, absolute, `made` among them.
std::vector<std::string> copiesBeside(const std::string& journal, const std::string& made) {
    std::vector<std::string> copies;
    for (const std::string& copy : findConflictCopies(journal)) copies.push_back(absoluteName(copy));
    const std::string madeAbsolute = absoluteName(made);
    if (std::find(copies.begin(), copies.end(), madeAbsolute) == copies.end()) copies.push_back(madeAbsolute);
    return copies;
}

}  // namespace

JournalRep::JournalRep(const std::string& fileName, JournalKey key, HeldDescriptor descriptor)
    : cipher(key.cipher),
      keyRule(key.rule),
      mode(OpenMode::ReadWrite),
      mayCreate(false),
      held(fileName) {
    JournalFile adopted;
    if (const auto failure = JournalFile::adopt(fileName, descriptor.fd, adopted)) throw Exception(failure->message);
    held.file = std::move(adopted);
    fileOpened();
    openScanned();
}

void JournalRep::fileOpened() {
    held.identity = {held.file.status().st_dev, held.file.status().st_ino};
    // Size 0 covers every file that open just created (and a few empty old ones).
    held.directoryNeedsSync = mode != OpenMode::ReadOnly && held.file.status().st_size == 0;
    noteFileState();
    if (held.file.status().st_size == 0) snapshot = Snapshot::Empty;
}

void JournalRep::writeRecord(std::uint32_t recordType, std::uint32_t recordNumber, const std::uint8_t* data,
                             std::uint32_t length) {
    requireWritable();
    if (!hasCurrentDay(held)) {
        throw Exception(writeErrorText("no day of \"" + held.fileName + "\" is selected."));
    }
    writeFollowingPath(recordType, recordNumber, [&] {
        storeRecord(recordType, recordNumber, data, length);
        removedRecords.erase({currentDay(held), recordType, recordNumber});
        return true;
    });
}

bool JournalRep::removeRecord(std::uint32_t recordType, std::uint32_t recordNumber) {
    requireWritable();
    if (!hasCurrentDay(held)) return false;
    return writeFollowingPath(recordType, recordNumber, [&] {
        const bool removed = eraseRecord(recordType, recordNumber);
        if (removed) removedRecords.insert({currentDay(held), recordType, recordNumber});
        return removed;
    });
}

// The file made sure of, the write, and the path looked at once more. A
// path that names another file once the write is synced (renamed over
// while the write ran) is handled as a replaced journal at once: the write
// is made again where the path leads, or into a conflict copy.
bool JournalRep::writeFollowingPath(std::uint32_t recordType, std::uint32_t recordNumber,
                                    const std::function<bool()>& write) {
    const RecordKey key{currentDay(held), recordType, recordNumber};
    for (int pass = 1;; ++pass) {
        const auto known = knownData.find(key);
        const std::optional<Digest> before =
            known == knownData.end() ? std::nullopt : std::optional<Digest>(known->second);
        beforeWrite(recordType, recordNumber);
        bool done = false;
        try {
            done = write();
        } catch (...) {
            noteFileState();
            throw;
        }
        noteFileState();
        writtenRecords.insert(key);
        if (pass == 2 || pathNamesHeldFile()) return done;
        // What the file now at the path must hold for nothing to conflict is
        // what there was before this write.
        if (before) knownData[key] = *before;
        else knownData.erase(key);
    }
}

bool JournalRep::pathNamesHeldFile() const { return pathState(held.fileName, held.identity) == PathState::Same; }

// After each of the journal's own writes: what it left, so that a change by
// another hand shows before the next one.
void JournalRep::noteFileState() {
    int error = 0;
    if (!stateOf(held.file.descriptor(), held.leftState, error)) held.leftState = {};
}

bool JournalRep::heldFileUntouched() const {
    FileState now;
    int error = 0;
    return stateOf(held.file.descriptor(), now, error) && now == held.leftState;
}

bool JournalRep::heldBytesUnchanged() const {
    FileState now;
    int error = 0;
    return stateOf(held.file.descriptor(), now, error) && sameBytesAs(held.leftState, now);
}

std::vector<Notice> JournalRep::takeNotices() {
    std::vector<std::function<Notice()>> pending;
    pending.swap(notices);
    std::vector<Notice> taken;
    for (const auto& make : pending) taken.push_back(make());
    return taken;
}

void JournalRep::tell(Notice notice) {
    notices.push_back([notice = std::move(notice)] { return notice; });
}

void JournalRep::beforeWrite(std::uint32_t recordType, std::uint32_t recordNumber) {
    backUpOnce();
    const DayKey day = currentDay(held);
    writeWithRetry([&] { return followPath(day, recordType, recordNumber); });
}

// True when the file to write into is the one at the path, by now.
bool JournalRep::followPath(DayKey day, std::uint32_t recordType, std::uint32_t recordNumber) {
    const RecordKey saving{day, recordType, recordNumber};
    switch (pathState(held.fileName, held.identity)) {
    case PathState::Same:
        if (heldFileUntouched()) return true;
        // Written over in place (a cp keeps the inode): its records are not
        // where the index says. Read anew before anything is written.
        return takeReplacement(day, &saving, true);
    case PathState::Removed:
        if (isSymbolicLink(held.fileName)) return putBackAtLink(day, recordType, recordNumber);
        if (folderIsGone(held.fileName) && heldLinks() > 0) return followMovedJournal();
        return restoreAtPath(day, recordType, recordNumber);
    case PathState::Replaced:
        if (folderIsGone(held.fileName) && heldLinks() > 0) return followMovedJournal();
        return takeReplacement(day, &saving, false);
    }
    return true;
}

// The journal goes back to its path whole, copied from the open file, and
// the run goes on in the copy. The name is taken only if it is still free.
bool JournalRep::restoreAtPath(DayKey day, std::uint32_t recordType, std::uint32_t recordNumber) {
    struct stat status {};
    if (::fstat(held.file.descriptor(), &status) != 0) return failWrite(errno);
    try {
        ReplacementFile copy(held.fileName, FileAccess{status.st_mode & 07777});
        if (const int error = copyWholeFile(held.file.descriptor(), copy.descriptor()); error != 0) {
            return failWrite(error);
        }
        return putInPlace(copy, false);
    } catch (const Exception& failure) {
        // Another file took the name meanwhile (or the copy is in place, but
        // its folder not synced): treat it as any file found at the path.
        if (pathState(held.fileName, held.identity) == PathState::Replaced) {
            const RecordKey saving{day, recordType, recordNumber};
            return takeReplacement(day, &saving, false);
        }
        return failWriteWith(failure.message());
    }
}

// The journal was opened through a symbolic link whose target is gone: it
// goes back where the link leads when that folder is there, else in the
// link's place, and the user is told which.
bool JournalRep::putBackAtLink(DayKey day, std::uint32_t recordType, std::uint32_t recordNumber) {
    const std::string target = linkTarget(held.fileName);
    struct stat named {};
    const bool atTarget = !target.empty() && !folderIsGone(target) && ::lstat(target.c_str(), &named) != 0 &&
                          errno == ENOENT;
    struct stat status {};
    if (::fstat(held.file.descriptor(), &status) != 0) return failWrite(errno);
    const auto tellWhere = [&] {
        tell(plainNotice(journalPutBackAtLinkText(absoluteName(held.fileName), absoluteName(target), atTarget)));
    };
    try {
        ReplacementFile copy(atTarget ? target : held.fileName, FileAccess{status.st_mode & 07777});
        if (const int error = copyWholeFile(held.file.descriptor(), copy.descriptor()); error != 0) {
            return failWrite(error);
        }
        if (!putInPlace(copy, !atTarget)) return false;
    } catch (const Exception& failure) {
        switch (pathState(held.fileName, held.identity)) {
        case PathState::Replaced: {
            const RecordKey saving{day, recordType, recordNumber};
            return takeReplacement(day, &saving, false);
        }
        case PathState::Same:  // in place, its folder not yet synced: the retry syncs it
            tellWhere();
            break;
        case PathState::Removed:
            break;
        }
        return failWriteWith(failure.message());
    }
    tellWhere();
    return true;
}

// The folder was renamed with the journal in it: the held file still has a
// name, and the run goes on in it there, by that name when the kernel tells
// it, and says once where the journal is now.
bool JournalRep::followMovedJournal() {
    const std::string oldName = held.fileName;
    const std::string newName = currentNameOf(held.file.descriptor());
    if (!newName.empty() && pathState(newName, held.identity) == PathState::Same) {
        const int kept = ::fcntl(held.file.descriptor(), F_DUPFD_CLOEXEC, 0);
        if (kept < 0) return failWrite(errno);
        JournalFile renamed;
        if (const auto failure = JournalFile::adopt(newName, kept, renamed)) return failWrite(failure->error);
        held.file = std::move(renamed);
        held.fileName = newName;
        tell(plainNotice(journalMovedText(absoluteName(oldName), newName)));
        movedTold = true;
        return true;
    }
    if (!movedTold) tell(plainNotice(journalMovedText(absoluteName(oldName), "")));
    movedTold = true;
    return true;
}

std::size_t JournalRep::heldLinks() const {
    struct stat status {};
    return ::fstat(held.file.descriptor(), &status) == 0 ? status.st_nlink : 0;
}

std::unique_ptr<JournalRep> JournalRep::openReplacement(bool sameFile, std::u16string& failure) {
    try {
        if (!sameFile) return std::make_unique<JournalRep>(held.fileName, JournalKey{cipher, keyRule}, ExistingFile{});
        const int again = ::fcntl(held.file.descriptor(), F_DUPFD_CLOEXEC, 0);
        if (again < 0) {
            failure = toUtf16(cantOpenText(held.fileName, errno));
            return nullptr;
        }
        return std::make_unique<JournalRep>(held.fileName, JournalKey{cipher, keyRule}, HeldDescriptor{again});
    } catch (const Exception& opening) {
        // Another password, damage, another program's lock: not ours to touch.
        failure = opening.message();
        return nullptr;
    }
}

// The file at the path (or the held one, written over) is taken over when
// it holds every record this run holds, the one being saved aside, and the
// text of that one that this run last saw; else it is a conflict.
bool JournalRep::takeReplacement(DayKey day, const RecordKey* saving, bool sameFile) {
    std::u16string failure;
    std::unique_ptr<JournalRep> other = openReplacement(sameFile, failure);
    ConflictCopyFacts facts;
    if (other) {
        facts.daysLacking = daysLackingIn(*other, saving);
        if (facts.daysLacking == 0 && (saving == nullptr || holdsKnownText(*other, *saving))) {
            adoptFile(*other, day);
            // The backup of what the run found is not this file's any more.
            if (snapshotFd >= 0) ::close(snapshotFd);
            snapshotFd = -1;
            snapshot = Snapshot::Unknown;
            writtenRecords.clear();
            return true;
        }
        facts.reason = facts.daysLacking > 0 ? ConflictReason::LacksDays : ConflictReason::TodayChanged;
    } else if (failure == toUtf16(wrongPasswordText(held.fileName))) {
        facts.reason = ConflictReason::OtherPassword;
    } else {
        facts.reason = ConflictReason::Unusable;
        facts.detail = toUtf8(failure);
    }
    return saveBeside(day, saving, facts);
}

// Whether the other file's copy of the record is the one this run last read
// or wrote, or it has none: then writing there loses nothing.
bool JournalRep::holdsKnownText(JournalRep& other, const RecordKey& record) {
    const auto [day, recordType, recordNumber] = record;
    seekDay(other.held, day);
    if (!findRecord(other.held, recordType, recordNumber)) return true;
    const auto known = knownData.find(record);
    if (known == knownData.end()) return false;
    const std::uint32_t length = other.recordLength(recordType, recordNumber);
    if (length == 0) return false;
    SecureBytes data(length);  // plaintext of the other file
    if (other.readRecord(recordType, recordNumber, data.data(), length) != length) return false;
    return digestOf(data.data(), length) == known->second;
}

// The days of which this journal holds a record that `other` lacks, the
// record being saved aside (it is written there next).
std::size_t JournalRep::daysLackingIn(const JournalRep& other, const RecordKey* saving) const {
    std::set<RecordKey> theirs;
    for (const IndexEntry& entry : other.held.index) {
        if (!entry.isPlaceholder()) theirs.insert({entry.dayKey, entry.recordType, entry.recordNumber});
    }
    std::set<DayKey> lacking;
    for (const IndexEntry& entry : held.index) {
        if (entry.isPlaceholder()) continue;
        const RecordKey key{entry.dayKey, entry.recordType, entry.recordNumber};
        if ((saving != nullptr && key == *saving) || removedRecords.count(key) > 0) continue;
        if (theirs.count(key) == 0) lacking.insert(entry.dayKey);
    }
    return lacking.size();
}

// The run goes on in a new journal beside the one at the path, which stays
// exactly as the other program left it: the whole journal as this run holds
// it (the held file's bytes while they are the run's own, else the backup
// that was the file as the run found it), to which the caller then writes.
bool JournalRep::saveBeside(DayKey day, const RecordKey* saving, ConflictCopyFacts facts) {
    const std::string journal = held.fileName;
    int source = -1;
    bool whole = true;
    if (heldBytesUnchanged()) {
        source = held.file.descriptor();
    } else {
        // What the run found, and the record being saved, which is written
        // next: whole, unless the run saved other records since.
        if (snapshot == Snapshot::Backup) source = snapshotFd;
        whole = snapshot != Snapshot::Unknown &&
                std::all_of(writtenRecords.begin(), writtenRecords.end(),
                            [&](const RecordKey& key) { return saving != nullptr && key == *saving; });
    }
    facts.earlierDaysCopied = whole;
    std::string copyName;
    bool folderUnsynced = false;
    if (!writeConflictCopy(journal, source, copyName, folderUnsynced)) return false;
    try {
        JournalRep copy(copyName, {cipher, keyRule}, ExistingFile{});
        adoptFile(copy, day);
    } catch (const Exception& failure) {
        ::unlink(copyName.c_str());
        return failWriteWith(failure.message());
    }
    held.directoryNeedsSync = held.directoryNeedsSync || folderUnsynced;
    inConflictCopy = true;
    facts.journal = absoluteName(journal);
    facts.copy = absoluteName(copyName);
    // The copies named are those beside the journal when the notice is
    // shown: a sync client may add its own meanwhile.
    notices.push_back([facts, journal, copyName]() mutable {
        facts.copies = copiesBeside(journal, copyName);
        return conflictCopyText(facts);
    });
    return true;
}

// A copy of `source` (none: an empty file) under a conflict name that no
// file has yet, put there whole and synced, readable by the user alone.
bool JournalRep::writeConflictCopy(const std::string& journal, int source, std::string& copyName,
                                   bool& folderUnsynced) {
    const std::time_t now = std::time(nullptr);
    for (int attempt = 1; attempt <= CONFLICT_NAME_ATTEMPTS; ++attempt) {
        copyName = conflictName(journal, now, attempt);
        FileIdentity made;
        try {
            ReplacementFile copy(copyName, FileAccess{0600});
            if (source >= 0) {
                if (const int error = copyWholeFile(source, copy.descriptor()); error != 0) return failWrite(error);
            }
            if (int error = 0; !identityOf(copy.descriptor(), made, error)) return failWrite(error);
            copy.commit(false);
            return true;
        } catch (const Exception& failure) {
            switch (pathState(copyName, made)) {
            case PathState::Same:  // in place, its folder not yet synced
                folderUnsynced = true;
                return true;
            case PathState::Replaced:  // the name was taken: the next one
                continue;
            case PathState::Removed:
                return failWriteWith(failure.message());
            }
        }
    }
    return failWrite(EEXIST);
}

OutsideChange JournalRep::takeInOutsideChange() {
    if (mode == OpenMode::ReadOnly || !hasCurrentDay(held)) return OutsideChange::None;
    const PathState state = pathState(held.fileName, held.identity);
    if (state == PathState::Removed) return OutsideChange::None;
    if (state == PathState::Same && heldFileUntouched()) return OutsideChange::None;
    if (state == PathState::Replaced && folderIsGone(held.fileName)) return OutsideChange::None;
    backUpOnce();
    const DayKey day = currentDay(held);
    const bool inConflictBefore = inConflictCopy;
    // Nothing waits to be saved, so every record held counts, today's too.
    if (!takeReplacement(day, nullptr, state == PathState::Same)) return OutsideChange::None;
    return inConflictCopy && !inConflictBefore ? OutsideChange::MovedAside : OutsideChange::TakenIn;
}

// Goes on in the other journal's file: the file and all that its opening
// found become this one's, the other closes what was ours.
void JournalRep::adoptFile(JournalRep& other, DayKey day) {
    std::swap(held, other.held);
    removedRecords.clear();
    seekDay(held, day);
}

bool JournalRep::failWriteWith(const std::u16string& message) {
    writeFailure = message;
    return failWrite(EIO);
}

void JournalRep::rememberData(const std::uint8_t* data, std::uint32_t length) {
    if (mode == OpenMode::ReadOnly || held.recordPos >= held.index.size()) return;
    const IndexEntry& entry = held.index[held.recordPos];
    knownData[{entry.dayKey, entry.recordType, entry.recordNumber}] = digestOf(data, length);
}

void JournalRep::forgetData() {
    if (held.recordPos >= held.index.size()) return;
    const IndexEntry& entry = held.index[held.recordPos];
    knownData.erase({entry.dayKey, entry.recordType, entry.recordNumber});
}

}  // namespace velk
