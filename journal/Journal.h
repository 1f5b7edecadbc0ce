#pragma once

#include <cstdint>
#include <array>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "DayKey.h"
#include "FileIdentity.h"
#include "JournalFile.h"
#include "Notice.h"
#include "RecordFormat.h"
#include "crypto/BlockCipher.h"
#include "crypto/SecureBuffer.h"

namespace velk {

class BackupFolder;
class Exception;
class ReplacementFile;
struct ConflictCopyFacts;

// One row of the in-memory index. A placeholder for a day without records
// has recordType 0, recordNumber 0 and offset NO_OFFSET.
struct IndexEntry {
    DayKey dayKey = 0;
    std::uint32_t recordType = 0;
    std::uint32_t recordNumber = 0;
    std::uint32_t offset = NO_OFFSET;

    bool isPlaceholder() const { return offset == NO_OFFSET; }
};

// Asked after a failed write with the text for the user; true means retry.
using RetryPrompt = std::function<bool(const std::u16string& message)>;

// What another program did to the journal's file between two saves, and
// what the journal made of it (Journal::takeInOutsideChange).
enum class OutsideChange {
    None,        // nothing, or nothing to do before the next save
    TakenIn,     // a new version holding every day: the journal goes on in it
    MovedAside,  // one that lacks days or cannot be used: left as it is, the
                 // journal goes on in a conflict copy of its own beside it
};

enum class OpenMode {
    ReadWrite,  // creates the file, holds the exclusive lock
    ReadOnly,   // never creates, writes or locks: for readers beside a running velk
};

// The encrypted record store: open file, sorted day index, current day.
// Every operation writes through to the file before it returns.
class Journal {
public:
    // Raises Exception "Can't open ..." (also for a FIFO, a device or a
    // folder, and for a file that another velk has open), "The password
    // supplied for ..." (also for a short file that is no journal) or, when
    // a damaged size hides records, "The journal ... is damaged: ...".
    // The key's rule must be the file's own: a hardened journal opens only
    // with a key of its preamble's rule, a legacy one with a legacy key; an
    // empty file takes either, and its first record brings the preamble.
    // A damaged preamble gives "The journal ... is damaged: ...".
    Journal(const std::string& fileName, JournalKey key, RetryPrompt askRetry = {},
            OpenMode mode = OpenMode::ReadWrite);
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // Navigation. seekDay must come before everything else.
    bool seekDay(DayKey day);
    bool previousDay();
    bool nextDay();
    DayKey currentDay() const;
    bool findRecord(std::uint32_t recordType, std::uint32_t recordNumber);

    // Records of the current day. A record whose data do not lie inside its
    // body, or whose body the end of the file cuts off, has length 0 and
    // reads as nothing: no damaged size reaches a caller's allocation.
    std::uint32_t recordLength(std::uint32_t recordType, std::uint32_t recordNumber);
    // REQUIRES: buffer has room for recordLength(...) bytes.
    std::uint32_t readRecord(std::uint32_t recordType, std::uint32_t recordNumber,
                             std::uint8_t* buffer);
    // Delivers nothing (0) when the data would not fit into capacity bytes: for
    // readers beside a running velk, where a record may grow between the calls.
    std::uint32_t readRecord(std::uint32_t recordType, std::uint32_t recordNumber,
                             std::uint8_t* buffer, std::uint32_t capacity);
    // A failed write (or sync) goes to the retry prompt; when the user gives
    // up, both raise Exception with an empty message. Both raise in ReadOnly
    // mode, and writeRecord before seekDay. Each copy, header and body, is
    // one positioned write and is synced before anything relies on it, so
    // that a kill, a full disk or a power cut at any moment leaves the
    // record reading as its old data or its new: a rewrite in place is
    // preceded by a whole copy behind the last record (cut off again once
    // the rewrite is synced), a move marks the old copy dead only once the
    // new one is synced, and a journal without records gets its first one
    // in a new file put in its place whole. A body that holds a record's
    // header (a damaged size hiding it) is never rewritten in place.
    void writeRecord(std::uint32_t recordType, std::uint32_t recordNumber,
                     const std::uint8_t* data, std::uint32_t length);
    bool removeRecord(std::uint32_t recordType, std::uint32_t recordNumber);

    // The index as it stands, in order (for tools and tests).
    const std::vector<IndexEntry>& index() const { return index_; }

    // The file written to now: the one opened (by its new name when its
    // folder was renamed), or the conflict copy beside it that a replaced
    // journal made (JournalIdentity.cpp).
    const std::string& name() const { return fileName; }
    // Whether the run goes on in a conflict copy beside the journal.
    bool writesIntoConflictCopy() const { return inConflictCopy; }
    // The file as this journal last read or wrote it: another program's
    // change since shows as a difference (a merge reading it beside this
    // journal compares it so).
    const FileState& fileState() const { return leftState; }
    // The journal's key and its rule, which every file of the journal has.
    JournalKey key() const { return {cipher, keyRule}; }

    // Between saves, while nothing unsaved waits: when another program
    // replaced the file at the path or changed the one held, the journal
    // goes on in the new version if it opens with the key and holds every
    // record this one holds; otherwise (it lacks some, or cannot be used)
    // it is left as it is and the journal goes on in a conflict copy of its
    // own, whole, beside it, with a notice. The current day stays current.
    // A removed journal waits for the next save, which puts it back.
    OutsideChange takeInOutsideChange();

    // The journal copies its file, as it was opened, to the backup of `day`
    // in its folder under `root` (Backups.h): at once, on a thread of its
    // own, done and synced before the first write, which waits for it only
    // if it has not finished. A failed backup never stops the write: it
    // becomes a notice, told at the first write.
    void backUpBeforeFirstWrite(const std::string& root, DayKey day);
    // After the run's last save: when the run saved anything, that day's
    // backup becomes the file as it is now, so that the newest backup holds
    // every text saved before the journal closed. Only the journal opened
    // is backed up so (not a conflict copy the run went on in). A failure
    // is a notice.
    void refreshBackup();

    // What the user is to be told when there is a moment for it (a conflict
    // copy, a backup that failed); each is handed out once.
    std::vector<Notice> takeNotices();

private:
    friend class JournalTestAccess;  // the block layer's own tests

    // A journal on a file that exists (a replacement, a conflict copy):
    // never creates one. Raises as the public constructor does.
    struct ExistingFile {};
    Journal(const std::string& fileName, JournalKey key, ExistingFile);
    // The same on a descriptor of the held file (taken over): its bytes read
    // anew after another program wrote over them.
    struct HeldDescriptor {
        int fd;
    };
    Journal(const std::string& fileName, JournalKey key, HeldDescriptor held);
    void openScanned();
    void fileOpened();
    void requireKeyRule() const;

    // Opening and the block layer (JournalBlocks.cpp). Offsets are explicit:
    // every run is one positioned read or write.
    void openFile();
    void closeFile();
    std::uint64_t fileSize() const;
    bool ensureScratch(std::uint32_t n);
    void releaseScratch();
    std::uint32_t readBlocks(std::uint64_t offset, std::uint8_t* destination, std::uint32_t length);
    std::uint32_t writeBlocks(std::uint64_t offset, const std::uint8_t* source,
                              std::uint32_t length, std::uint32_t total);
    void encryptSignature(std::uint8_t* out);
    bool writeCopy(std::uint64_t offset, const RecordHeader& header, const std::uint8_t* data,
                   std::uint32_t length);
    bool copyHidesRecord(std::uint32_t offset, const RecordHeader& header);
    bool storeInNewFile(const RecordHeader& header, const std::uint8_t* data, std::uint32_t length,
                        bool& pending);
    int writePreambleTo(int fd) const;
    bool putInPlace(ReplacementFile& replacement, bool overwrite);
    bool syncFile();
    bool failWrite(int error);

    // The index (JournalIndex.cpp).
    bool scan();
    Exception scanError() const;
    bool tailHidesRecords() const;
    bool hasCurrentDay() const { return currentPos < index_.size(); }

    // Records (JournalRecords.cpp).
    void storeRecord(std::uint32_t recordType, std::uint32_t recordNumber, const std::uint8_t* data,
                     std::uint32_t length);
    bool eraseRecord(std::uint32_t recordType, std::uint32_t recordNumber);
    bool readHeader(RecordHeader& header);
    bool writeHeader(const RecordHeader& header);
    std::uint32_t readableLength(std::uint32_t offset, const RecordHeader& header) const;
    bool bodyIsWhole(std::uint32_t offset, const RecordHeader& header) const;
    std::uint64_t placeNewCopy(RecordHeader& header, std::uint32_t recordType,
                               std::uint32_t recordNumber, std::uint32_t length);
    void forgetFailedCopy(bool wasNew, std::uint32_t previousOffset);
    bool fitsInPlace(std::uint32_t offset, const RecordHeader& header, std::uint32_t length);
    void rewriteInPlace(const RecordHeader& header, const std::uint8_t* data, std::uint32_t length);
    bool storeCopy(std::uint64_t offset, std::uint64_t end, const RecordHeader& header, const std::uint8_t* data,
                   std::uint32_t length);
    bool buryCopy(std::uint32_t offset, RecordHeader header);
    bool buryStaleCopies(const IndexEntry& record, bool& buried);
    void buryOlderCopies(const IndexEntry& record);
    void writeWithRetry(const std::function<bool()>& attempt);
    void retryOrGiveUp();
    void requireWritable() const;

    // Before each write: the backup, then the file at the path; after it,
    // the path once more (JournalIdentity.cpp).
    using RecordKey = std::tuple<DayKey, std::uint32_t, std::uint32_t>;
    using Digest = std::array<std::uint8_t, 32>;
    bool writeFollowingPath(std::uint32_t recordType, std::uint32_t recordNumber, const std::function<bool()>& write);
    void beforeWrite(std::uint32_t recordType, std::uint32_t recordNumber);
    bool pathNamesHeldFile() const;
    void noteFileState();
    bool heldFileUntouched() const;
    bool heldBytesUnchanged() const;
    void backUpOnce();
    void keepSnapshot(const BackupFolder& folder, bool made);
    void backupFailed(const Exception& failure);
    bool followPath(DayKey day, std::uint32_t recordType, std::uint32_t recordNumber);
    bool restoreAtPath(DayKey day, std::uint32_t recordType, std::uint32_t recordNumber);
    bool putBackAtLink(DayKey day, std::uint32_t recordType, std::uint32_t recordNumber);
    bool followMovedJournal();
    std::size_t heldLinks() const;
    bool takeReplacement(DayKey day, const RecordKey* saving, bool sameFile);
    std::unique_ptr<Journal> openReplacement(bool sameFile, std::u16string& failure);
    bool holdsKnownText(Journal& other, const RecordKey& record);
    std::size_t daysLackingIn(const Journal& other, const RecordKey* saving) const;
    bool saveBeside(DayKey day, const RecordKey* saving, ConflictCopyFacts facts);
    bool writeConflictCopy(const std::string& journal, int source, std::string& copyName, bool& folderUnsynced);
    void adoptFile(Journal& other, DayKey day);
    bool failWriteWith(const std::u16string& message);
    void tell(Notice notice);
    // What velk last read or wrote of a record, as a digest: the text that a
    // replacement must still hold for nothing to conflict.
    void rememberData(const std::uint8_t* data, std::uint32_t length);
    void forgetData();

    std::string fileName;
    JournalFile file;
    BlockCipher& cipher;
    KeyRule keyRule;  // the cipher's, which every file of the journal has
    RetryPrompt askRetry;
    OpenMode mode;
    bool mayCreate = true;

    // The file's state from here to writeError: adoptFile hands all of it
    // over when the journal goes on in another file; a field added here
    // goes there too.
    FileIdentity identity;  // of the file opened
    FileState leftState;    // of the file as this journal last left it

    std::vector<IndexEntry> index_;
    std::size_t currentPos = 0;  // first entry of the current day; index_.size() before seekDay
    std::size_t recordPos = 0;   // the entry the record operations act on

    SecureBytes scratch;  // plaintext on its way to or from the cipher

    // Where new copies go: behind the last record whose body the file holds
    // whole. Equal to the file size unless an interrupted write left a tail.
    std::uint64_t endOfRecords = 0;
    // The first header after the first one that lacks the signature; the
    // first one proves the key, so this one is damage. NO_OFFSET when none.
    std::uint64_t damagedHeaderAt = NO_OFFSET;
    // A size runs past the end of the file over a further header.
    bool sizeHidesRecords = false;
    // The file holds a tail behind endOfRecords that an interrupted write
    // left, to be cut off before the first append.
    bool tailToCut = false;
    // The file was cut at endOfRecords but the cut may not be on disk yet:
    // the next append syncs it first, so that no older bytes there can come
    // back under the new ones.
    bool cutUnsynced = false;
    // Older live copies that lost to a newer one of the same identity (an
    // interrupted move). Removing the record buries them too.
    std::vector<IndexEntry> staleCopies;

    bool directoryNeedsSync = false;  // a new file's name is not yet durable
    int writeError = 0;               // errno of the last failed write or sync
    std::u16string writeFailure;      // the whole text of a failure that is more than an errno

    std::map<RecordKey, Digest> knownData;
    std::set<RecordKey> removedRecords;  // removed in this run: no longer held
    std::set<RecordKey> writtenRecords;  // written or removed in this run
    // Each made as it is handed out, so that it tells what is so by then
    // (every conflict copy beside the journal at that moment).
    std::vector<std::function<Notice()>> notices;
    std::string backupRoot;
    DayKey backupDay = 0;
    std::future<bool> pendingBackup;  // the backup made as the journal opened, until the first write
    bool savedThisRun = false;
    bool backupFailureTold = false;
    std::string openedName;  // the journal's name as given, which its backups go by
    bool inConflictCopy = false;
    bool movedTold = false;
    // The journal as this run found it: for a conflict copy once the held
    // file was written over, which then lacks only what the run saved. The
    // run's backup when it is the file as the run found it; or nothing, the
    // file being empty then.
    enum class Snapshot { Unknown, Empty, Backup };
    Snapshot snapshot = Snapshot::Unknown;
    int snapshotFd = -1;
};

}  // namespace velk
