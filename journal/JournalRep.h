#pragma once

// The workings behind Journal.h, for the journal's own sources and tests:
// the file held and what its opening found, the run's own state, and the
// operations of the block layer (JournalBlocks.cpp), the index
// (JournalIndex.cpp), the records (JournalRecords.cpp) and the file's
// identity (JournalIdentity.cpp).

#include <array>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "FileIdentity.h"
#include "Journal.h"
#include "JournalFile.h"
#include "RecordFormat.h"
#include "crypto/SecureBuffer.h"

namespace velk {

class BackupFolder;
class Exception;
class ReplacementFile;
struct ConflictCopyFacts;

// The file the journal writes into and everything its opening found there.
// When the journal goes on in another file, this is what is handed over,
// whole (JournalRep::adoptFile), so that nothing of the file held before
// survives the change: a field that comes from the file belongs here. It
// holds no plaintext, so that handing it over leaves none behind.
struct HeldFile {
    explicit HeldFile(std::string name) : fileName(std::move(name)) {}

    std::string fileName;  // the file written to now
    JournalFile file;
    FileIdentity identity;  // of the file opened
    FileState leftState;    // of the file as this journal last left it

    std::vector<IndexEntry> index;
    std::size_t currentPos = 0;  // first entry of the current day; index.size() before seekDay
    std::size_t recordPos = 0;   // the entry the record operations act on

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
};

// Navigation over a held file's index and its two positions, as Journal.h
// describes it (JournalIndex.cpp): all that it touches is the file's index.
bool seekDay(HeldFile& held, DayKey day);
bool stepToPreviousDay(HeldFile& held);
bool stepToNextDay(HeldFile& held);
bool hasCurrentDay(const HeldFile& held);
DayKey currentDay(const HeldFile& held);
bool findRecord(HeldFile& held, std::uint32_t recordType, std::uint32_t recordNumber);

struct JournalRep {
    // As Journal's constructor.
    JournalRep(const std::string& fileName, JournalKey key, RetryPrompt askRetry = {},
               OpenMode mode = OpenMode::ReadWrite);
    // A journal on a file that exists (a replacement, a conflict copy):
    // never creates one. Raises as the public constructor does.
    struct ExistingFile {};
    JournalRep(const std::string& fileName, JournalKey key, ExistingFile);
    // The same on a descriptor of the held file (taken over): its bytes read
    // anew after another program wrote over them.
    struct HeldDescriptor {
        int fd;
    };
    JournalRep(const std::string& fileName, JournalKey key, HeldDescriptor descriptor);
    ~JournalRep();
    JournalRep(const JournalRep&) = delete;
    JournalRep& operator=(const JournalRep&) = delete;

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

    // Journal.h's operations, as that header describes them (navigation:
    // on the held file, below).
    std::uint32_t recordLength(std::uint32_t recordType, std::uint32_t recordNumber);
    std::uint32_t readRecord(std::uint32_t recordType, std::uint32_t recordNumber, std::uint8_t* buffer,
                             std::uint32_t capacity);
    void writeRecord(std::uint32_t recordType, std::uint32_t recordNumber, const std::uint8_t* data,
                     std::uint32_t length);
    bool removeRecord(std::uint32_t recordType, std::uint32_t recordNumber);
    OutsideChange takeInOutsideChange();
    void backUpBeforeFirstWrite(const std::string& root, DayKey day);
    void refreshBackup();
    std::vector<Notice> takeNotices();

    // The index (JournalIndex.cpp).
    bool scan();
    Exception scanError() const;
    bool tailHidesRecords() const;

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
    std::unique_ptr<JournalRep> openReplacement(bool sameFile, std::u16string& failure);
    bool holdsKnownText(JournalRep& other, const RecordKey& record);
    std::size_t daysLackingIn(const JournalRep& other, const RecordKey* saving) const;
    bool saveBeside(DayKey day, const RecordKey* saving, ConflictCopyFacts facts);
    bool writeConflictCopy(const std::string& journal, int source, std::string& copyName, bool& folderUnsynced);
    void adoptFile(JournalRep& other, DayKey day);
    bool failWriteWith(const std::u16string& message);
    void tell(Notice notice);
    // What velk last read or wrote of a record, as a digest: the text that a
    // replacement must still hold for nothing to conflict.
    void rememberData(const std::uint8_t* data, std::uint32_t length);
    void forgetData();

    BlockCipher& cipher;
    KeyRule keyRule;  // the cipher's, which every file of the journal has
    RetryPrompt askRetry;
    OpenMode mode;
    bool mayCreate = true;

    HeldFile held;

    // The rest is the run's, whichever file it writes into.

    // Plaintext on its way to or from the cipher: a work space that stays
    // with the run, so that no plaintext ever moves with a file.
    SecureBytes scratch;
    int writeError = 0;           // errno of the last failed write or sync
    std::u16string writeFailure;  // the whole text of a failure that is more than an errno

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
