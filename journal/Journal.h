#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DayKey.h"
#include "FileIdentity.h"
#include "JournalKey.h"
#include "Notice.h"
#include "RecordFormat.h"

namespace velk {

struct JournalRep;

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
    const std::vector<IndexEntry>& index() const;

    // The file written to now: the one opened (by its new name when its
    // folder was renamed), or the conflict copy beside it that a replaced
    // journal made (JournalIdentity.cpp).
    const std::string& name() const;
    // Whether the run goes on in a conflict copy beside the journal.
    bool writesIntoConflictCopy() const;
    // The file as this journal last read or wrote it: another program's
    // change since shows as a difference (a merge reading it beside this
    // journal compares it so).
    const FileState& fileState() const;
    // The journal's key and its rule, which every file of the journal has.
    JournalKey key() const;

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
    std::unique_ptr<JournalRep> rep_;  // JournalRep.h
};

}  // namespace velk
