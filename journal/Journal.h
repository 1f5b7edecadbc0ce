#pragma once

#include <cstdint>
#include <array>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "DayKey.h"
#include "ErrorTexts.h"
#include "FileIdentity.h"
#include "JournalFile.h"
#include "RecordFormat.h"
#include "crypto/BlockCipher.h"
#include "crypto/SecureBuffer.h"

namespace velk {

class Exception;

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
    Journal(const std::string& fileName, BlockCipher& cipher, RetryPrompt askRetry = {},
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
    // one positioned write, so that a process that dies leaves the old copy
    // or the new one. A rewrite in place that fails gets the old bytes put
    // back at once (or, if that fails too, before the next write and at the
    // latest when the journal closes) and goes to a new copy on Retry:
    // whatever the answer, the record reads as its old data or its new. A
    // body that holds a record's header (a damaged size hiding it) is never
    // rewritten in place.
    void writeRecord(std::uint32_t recordType, std::uint32_t recordNumber,
                     const std::uint8_t* data, std::uint32_t length);
    bool removeRecord(std::uint32_t recordType, std::uint32_t recordNumber);

    // The index as it stands, in order (for tools and tests).
    const std::vector<IndexEntry>& index() const { return index_; }

    // The file written to now: the one opened, or the conflict copy beside
    // it that a replaced journal made (JournalIdentity.cpp).
    const std::string& name() const { return fileName; }

    // Before its first write, the journal copies its file, as it was opened,
    // to the backup of `day` in its folder under `root` (Backups.h). A
    // failed backup never stops the write: it becomes a notice.
    void backUpBeforeFirstWrite(const std::string& root, DayKey day);

    // What the user is to be told when there is a moment for it (a conflict
    // copy, a backup that failed); each is handed out once.
    std::vector<std::u16string> takeNotices();

private:
    friend class JournalTestAccess;  // the block layer's own tests

    // A journal on a file that exists (a replacement, a conflict copy):
    // never creates one. Raises as the public constructor does.
    struct ExistingFile {};
    Journal(const std::string& fileName, BlockCipher& cipher, ExistingFile);
    void openScanned();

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
    bool keepOldCopy(std::uint32_t offset, std::uint32_t allocatedSize);
    bool oldCopyHidesRecord();
    bool putBackOldCopy();
    bool syncFile();
    bool failWrite(int error);

    // The index (JournalIndex.cpp).
    bool scan();
    Exception scanError() const;
    bool tailHidesRecords() const;
    void keepNewestCopies();
    bool hasCurrentDay() const { return currentPos < index_.size(); }

    // Records (JournalRecords.cpp).
    bool readHeader(RecordHeader& header);
    bool writeHeader(const RecordHeader& header);
    std::uint32_t readableLength(std::uint32_t offset, const RecordHeader& header) const;
    bool bodyIsWhole(std::uint32_t offset, const RecordHeader& header) const;
    std::uint64_t placeNewCopy(RecordHeader& header, std::uint32_t recordType,
                               std::uint32_t recordNumber, std::uint32_t length);
    void releaseTail();
    void forgetFailedCopy(bool wasNew, std::uint32_t previousOffset);
    bool fitsInPlace(std::uint32_t offset, const RecordHeader& header, std::uint32_t length);
    bool rewriteInPlace(const RecordHeader& header, const std::uint8_t* data, std::uint32_t length);
    bool storeRecord(std::uint64_t end, const RecordHeader& header, const std::uint8_t* data,
                     std::uint32_t length);
    bool buryCopy(std::uint32_t offset, RecordHeader header);
    bool buryStaleCopies(const IndexEntry& record);
    void writeWithRetry(const std::function<bool()>& attempt);
    void retryOrGiveUp();
    void requireWritable() const;

    // Before each write: the backup, then the file at the path (JournalIdentity.cpp).
    void beforeWrite(std::uint32_t recordType, std::uint32_t recordNumber);
    void backUpOnce();
    bool followPath(DayKey day, std::uint32_t recordType, std::uint32_t recordNumber);
    bool restoreAtPath(DayKey day, std::uint32_t recordType, std::uint32_t recordNumber);
    bool takeReplacement(DayKey day, std::uint32_t recordType, std::uint32_t recordNumber);
    bool holdsKnownText(Journal& other, DayKey day, std::uint32_t recordType, std::uint32_t recordNumber);
    bool saveBeside(DayKey day, ReplacementTrouble trouble);
    void adoptFile(Journal& other, DayKey day);
    bool failWriteWith(const std::u16string& message);
    // What velk last read or wrote of a record, as a digest: the text that a
    // replacement must still hold for nothing to conflict.
    void rememberData(const std::uint8_t* data, std::uint32_t length);
    void forgetData();

    std::string fileName;
    JournalFile file;
    BlockCipher& cipher;
    RetryPrompt askRetry;
    OpenMode mode;
    bool mayCreate = true;

    // The file's state from here to writeError: adoptFile hands all of it
    // over when the journal goes on in another file; a field added here
    // goes there too.
    FileIdentity identity;  // of the file opened

    std::vector<IndexEntry> index_;
    std::size_t currentPos = 0;  // first entry of the current day; index_.size() before seekDay
    std::size_t recordPos = 0;   // the entry the record operations act on

    SecureBytes scratch;  // plaintext on its way to or from the cipher

    // Where new copies go: behind the last record whose body the file holds
    // whole. Equal to the file size unless an interrupted write left a tail.
    std::uint64_t endOfRecords = 0;
    // An indexed live record whose body the end of the file cuts off; the
    // first copy appended overwrites it. NO_OFFSET when there is none.
    std::uint32_t cutOffOffset = NO_OFFSET;
    // The first header after the first one that lacks the signature; the
    // first one proves the key, so this one is damage. NO_OFFSET when none.
    std::uint64_t damagedHeaderAt = NO_OFFSET;
    // A size runs past the end of the file over a further header.
    bool sizeHidesRecords = false;
    // The file holds a damaged tail behind endOfRecords (a partial header or
    // a cut-off record), to be cut off before the first append.
    bool tailToCut = false;
    // Older live copies that lost to a newer one of the same identity (an
    // interrupted move). Removing the record buries them too.
    std::vector<IndexEntry> staleCopies;

    // The ciphertext of the copy being rewritten in place, as it was before.
    std::vector<std::uint8_t> oldCopy;
    // A copy that a failed rewrite in place may have torn, and whose old
    // bytes (oldCopy) could not be put back yet. No rewrite in place happens
    // until they are. NO_OFFSET when there is none.
    std::uint32_t tornCopyAt = NO_OFFSET;

    bool directoryNeedsSync = false;  // a new file's name is not yet durable
    int writeError = 0;               // errno of the last failed write or sync
    std::u16string writeFailure;      // the whole text of a failure that is more than an errno

    using RecordKey = std::tuple<DayKey, std::uint32_t, std::uint32_t>;
    using Digest = std::array<std::uint8_t, 32>;
    std::map<RecordKey, Digest> knownData;
    std::vector<std::u16string> notices;
    std::string backupRoot;
    DayKey backupDay = 0;
    bool backupDue = false;
};

}  // namespace velk
