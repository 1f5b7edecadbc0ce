// Opening, the sorted day index and the navigation between days.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <tuple>

#include "ErrorTexts.h"
#include "Exception.h"
#include "Journal.h"
#include "CopyChoice.h"
#include "RecordReader.h"

namespace velk {

Journal::Journal(const std::string& fileName, JournalKey key, RetryPrompt askRetry, OpenMode mode)
    : fileName(fileName),
      cipher(key.cipher),
      keyRule(key.rule),
      askRetry(std::move(askRetry)),
      mode(mode),
      openedName(fileName) {
    openScanned();
}

Journal::Journal(const std::string& fileName, JournalKey key, ExistingFile)
    : fileName(fileName), cipher(key.cipher), keyRule(key.rule), mode(OpenMode::ReadWrite), mayCreate(false) {
    openScanned();
}

void Journal::openScanned() {
    if (!file.isOpen()) openFile();
    try {
        requireKeyRule();
        if (!scan()) throw scanError();
        if (tailHidesRecords()) {
            throw Exception(damagedJournalText(fileName, "a record's size hides the records behind it."));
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
void Journal::requireKeyRule() const {
    const KeyRule fileRule = file.keyRule();  // raises for a damaged preamble
    if (file.recordsSize() == 0) return;
    if (fileRule != keyRule) throw Exception(wrongPasswordText(fileName));
}

// Every header of the file must show the signature. When the first one does,
// the key is right and a later one without it is damage, not a wrong
// password: saying "password" then would send the user the wrong way.
Exception Journal::scanError() const {
    if (damagedHeaderAt == 0 || damagedHeaderAt == NO_OFFSET) {
        return Exception(wrongPasswordText(fileName));
    }
    return Exception(damagedJournalText(fileName, "the record header at byte " + std::to_string(damagedHeaderAt) +
                                                      " does not show the journal's signature."));
}

Journal::~Journal() {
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
bool Journal::scan() {
    index_.clear();
    staleCopies.clear();
    damagedHeaderAt = NO_OFFSET;
    sizeHidesRecords = false;
    cutUnsynced = false;
    endOfRecords = 0;
    const std::uint64_t realSize = fileSize();
    index_.reserve(std::min(realSize, MAX_FILE_SIZE) / (HEADER_SIZE + GROWTH_RESERVE));
    BlockFile blocks(file, cipher, realSize, BlockFile::Decrypt::AsAsked);  // headers only
    RecordReader reader(blocks, RecordReader::Mode::Strict);
    RecordReporter reporter;
    reporter.onRecord = [this](const FoundRecord& record) {
        if (!record.bodyCutOff()) endOfRecords = record.offset + HEADER_SIZE + record.header.allocatedSize;
        if (!record.header.isLive()) return;
        const auto at = static_cast<std::uint32_t>(record.offset);
        index_.push_back({record.header.dayKey, record.header.recordType, record.header.recordNumber, at});
    };
    const ReadSummary summary = reader.run(reporter);
    if (summary.strict == StrictVerdict::WrongPassword) damagedHeaderAt = 0;
    if (summary.strict == StrictVerdict::DamagedHeader) damagedHeaderAt = summary.damagedHeaderAt;
    if (damagedHeaderAt != NO_OFFSET) return false;
    sizeHidesRecords = summary.strict == StrictVerdict::SizeHidesRecords;
    tailToCut = realSize > endOfRecords;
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
    keepShownCopies(index_, place, judge, &staleCopies);
    currentPos = index_.size();
    recordPos = index_.size();
    return true;
}

// A tail behind the last whole record is normally what an interrupted write
// left, and the first new copy cuts it off. A further header in it means
// instead that a damaged size makes one record swallow whole records behind
// it: writing would then cut them off, or hide the new copy, so the journal
// is not opened for writing and a recovery can still save every record. A
// reader cuts nothing, and its file may grow while it looks (a running velk).
bool Journal::tailHidesRecords() const {
    return sizeHidesRecords && mode != OpenMode::ReadOnly;
}

bool Journal::seekDay(DayKey day) {
    std::size_t lo = 0;
    std::size_t hi = index_.size();
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (day < index_[mid].dayKey) {
            hi = mid;
        } else if (day > index_[mid].dayKey) {
            lo = mid + 1;
        } else {
            lo = mid;
            break;
        }
    }
    std::size_t p = lo;
    const bool present = p < index_.size() && index_[p].dayKey == day;
    if (present) {
        while (p > 0 && index_[p - 1].dayKey == day) --p;
    } else {
        index_.insert(index_.begin() + static_cast<std::ptrdiff_t>(p), IndexEntry{day, 0, 0, NO_OFFSET});
    }
    currentPos = p;
    recordPos = p;
    return present;
}

bool Journal::previousDay() {
    if (!hasCurrentDay() || currentPos == 0) return false;
    std::size_t p = currentPos - 1;
    while (p > 0 && index_[p - 1].dayKey == index_[p].dayKey) --p;
    currentPos = p;
    recordPos = p;
    return true;
}

bool Journal::nextDay() {
    if (!hasCurrentDay()) return false;
    std::size_t p = currentPos + 1;
    while (p < index_.size() && index_[p].dayKey == index_[p - 1].dayKey) ++p;
    if (p >= index_.size()) return false;
    currentPos = p;
    recordPos = p;
    return true;
}

DayKey Journal::currentDay() const {
    return hasCurrentDay() ? index_[currentPos].dayKey : 0;
}

bool Journal::findRecord(std::uint32_t recordType, std::uint32_t recordNumber) {
    if (!hasCurrentDay()) return false;
    const DayKey day = index_[currentPos].dayKey;
    for (std::size_t p = currentPos; p < index_.size() && index_[p].dayKey == day; ++p) {
        const IndexEntry& entry = index_[p];
        if (!entry.isPlaceholder() && entry.recordType == recordType &&
            entry.recordNumber == recordNumber) {
            recordPos = p;
            return true;
        }
    }
    return false;
}

}  // namespace velk
