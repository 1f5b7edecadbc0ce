// Opening, the sorted day index and the navigation between days.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <tuple>

#include "ErrorTexts.h"
#include "Exception.h"
#include "JournalRep.h"
#include "CopyChoice.h"
#include "RecordReader.h"

namespace velk {

JournalRep::JournalRep(const std::string& fileName, JournalKey key, RetryPrompt prompt, OpenMode openMode)
    : cipher(key.cipher),
      keyRule(key.rule),
      askRetry(std::move(prompt)),
      mode(openMode),
      held(fileName),
      openedName(fileName) {
    openScanned();
}

JournalRep::JournalRep(const std::string& fileName, JournalKey key, ExistingFile)
    : cipher(key.cipher), keyRule(key.rule), mode(OpenMode::ReadWrite), mayCreate(false), held(fileName) {
    openScanned();
}

void JournalRep::openScanned() {
    if (!held.file.isOpen()) openFile();
    try {
        requireKeyRule();
        if (!scan()) throw scanError();
        if (tailHidesRecords()) {
            throw Exception(damagedJournalText(held.fileName, "a record's size hides the records behind it."));
        }
    } catch (...) {
        releaseScratch();
        closeFile();
        throw;
    }
}

// A key of another rule than the file's cannot fit it: that is a wrong
// password, as a key that decrypts no header is. A file of either kind
// without records takes a key of either rule.
void JournalRep::requireKeyRule() const {
    const KeyRule fileRule = held.file.keyRule();  // raises for a damaged preamble
    if (held.file.recordsSize() == 0) return;
    if (fileRule != keyRule) throw Exception(wrongPasswordText(held.fileName));
}

// Every header of the file must show the signature. When the first one does,
// the key is right and a later one without it is damage, not a wrong
// password: saying "password" then would send the user the wrong way.
Exception JournalRep::scanError() const {
    if (held.damagedHeaderAt == 0 || held.damagedHeaderAt == NO_OFFSET) {
        return Exception(wrongPasswordText(held.fileName));
    }
    return Exception(damagedJournalText(held.fileName, "the record header at byte " +
                                                           std::to_string(held.damagedHeaderAt) +
                                                           " does not show the journal's signature."));
}

JournalRep::~JournalRep() {
    // A backup still being made is finished (its own descriptor keeps the
    // file); one deferred for want of a thread was never needed.
    if (pendingBackup.valid() && pendingBackup.wait_for(std::chrono::seconds(0)) != std::future_status::deferred) {
        pendingBackup.wait();
    }
    releaseScratch();
    closeFile();
    if (snapshotFd >= 0) ::close(snapshotFd);
}

// The strict walk: every header must show the signature, and the walk ends
// at a body that the end of the file cuts off. What an interrupted append
// left at the end is no record (RecordReader.h): the first append cuts it.
bool JournalRep::scan() {
    held.index.clear();
    held.staleCopies.clear();
    held.damagedHeaderAt = NO_OFFSET;
    held.sizeHidesRecords = false;
    held.cutUnsynced = false;
    held.endOfRecords = 0;
    const std::uint64_t realSize = fileSize();
    held.index.reserve(std::min(realSize, MAX_FILE_SIZE) / (HEADER_SIZE + GROWTH_RESERVE));
    BlockFile blocks(held.file, cipher, realSize, BlockFile::Decrypt::AsAsked);  // headers only
    RecordReader reader(blocks, RecordReader::Mode::Strict);
    RecordReporter reporter;
    reporter.onRecord = [this](const FoundRecord& record) {
        if (!record.bodyCutOff()) held.endOfRecords = record.offset + HEADER_SIZE + record.header.allocatedSize;
        if (!record.header.isLive()) return;
        const auto at = static_cast<std::uint32_t>(record.offset);
        held.index.push_back({record.header.dayKey, record.header.recordType, record.header.recordNumber, at});
    };
    const ReadSummary summary = reader.run(reporter);
    if (summary.strict == StrictVerdict::WrongPassword) held.damagedHeaderAt = 0;
    if (summary.strict == StrictVerdict::DamagedHeader) held.damagedHeaderAt = summary.damagedHeaderAt;
    if (held.damagedHeaderAt != NO_OFFSET) return false;
    held.sizeHidesRecords = summary.strict == StrictVerdict::SizeHidesRecords;
    held.tailToCut = realSize > held.endOfRecords;
    // Two live copies of one record are what an interrupted save leaves: the
    // copy rule picks the one to show, and the others are remembered so that
    // removing the record can bury them.
    const auto place = [](const IndexEntry& entry) {
        return std::pair(RecordId{entry.dayKey, entry.recordType, entry.recordNumber}, entry.offset);
    };
    const auto judge = [&blocks](const IndexEntry& entry) {
        const std::uint8_t* raw = blocks.view(entry.offset, HEADER_SIZE);
        return raw == nullptr ? CopyState::Broken : judgeCopy(blocks, entry.offset, decodeHeader(raw));
    };
    keepShownCopies(held.index, place, judge, &held.staleCopies);
    held.currentPos = held.index.size();
    held.recordPos = held.index.size();
    return true;
}

// A tail behind the last whole record is normally what an interrupted write
// left, and the first new copy cuts it off. A further header in it means
// instead that a damaged size makes one record swallow whole records behind
// it: writing would then cut them off, or hide the new copy, so the journal
// is not opened for writing and a recovery can still save every record. A
// reader cuts nothing, and its file may grow while it looks (a running velk).
bool JournalRep::tailHidesRecords() const {
    return held.sizeHidesRecords && mode != OpenMode::ReadOnly;
}

bool seekDay(HeldFile& held, DayKey day) {
    std::size_t lo = 0;
    std::size_t hi = held.index.size();
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (day < held.index[mid].dayKey) {
            hi = mid;
        } else if (day > held.index[mid].dayKey) {
            lo = mid + 1;
        } else {
            lo = mid;
            break;
        }
    }
    std::size_t p = lo;
    const bool present = p < held.index.size() && held.index[p].dayKey == day;
    if (present) {
        while (p > 0 && held.index[p - 1].dayKey == day) --p;
    } else {
        held.index.insert(held.index.begin() + static_cast<std::ptrdiff_t>(p), IndexEntry{day, 0, 0, NO_OFFSET});
    }
    held.currentPos = p;
    held.recordPos = p;
    return present;
}

bool stepToPreviousDay(HeldFile& held) {
    if (!hasCurrentDay(held) || held.currentPos == 0) return false;
    std::size_t p = held.currentPos - 1;
    while (p > 0 && held.index[p - 1].dayKey == held.index[p].dayKey) --p;
    held.currentPos = p;
    held.recordPos = p;
    return true;
}

bool stepToNextDay(HeldFile& held) {
    if (!hasCurrentDay(held)) return false;
    std::size_t p = held.currentPos + 1;
    while (p < held.index.size() && held.index[p].dayKey == held.index[p - 1].dayKey) ++p;
    if (p >= held.index.size()) return false;
    held.currentPos = p;
    held.recordPos = p;
    return true;
}

bool hasCurrentDay(const HeldFile& held) { return held.currentPos < held.index.size(); }

DayKey currentDay(const HeldFile& held) {
    return hasCurrentDay(held) ? held.index[held.currentPos].dayKey : 0;
}

bool findRecord(HeldFile& held, std::uint32_t recordType, std::uint32_t recordNumber) {
    if (!hasCurrentDay(held)) return false;
    const DayKey day = held.index[held.currentPos].dayKey;
    for (std::size_t p = held.currentPos; p < held.index.size() && held.index[p].dayKey == day; ++p) {
        const IndexEntry& entry = held.index[p];
        if (!entry.isPlaceholder() && entry.recordType == recordType &&
            entry.recordNumber == recordNumber) {
            held.recordPos = p;
            return true;
        }
    }
    return false;
}

}  // namespace velk
