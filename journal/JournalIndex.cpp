// Opening, the sorted day index and the navigation between days.

#include <algorithm>
#include <string>
#include <tuple>

#include "ErrorTexts.h"
#include "Exception.h"
#include "Journal.h"
#include "RecordReader.h"

namespace velk {

namespace {

bool sameRecord(const IndexEntry& a, const IndexEntry& b) {
    return a.dayKey == b.dayKey && a.recordType == b.recordType && a.recordNumber == b.recordNumber;
}

// Day, type, number; copies of one record by offset, the newest last.
bool scanOrder(const IndexEntry& a, const IndexEntry& b) {
    return std::tie(a.dayKey, a.recordType, a.recordNumber, a.offset) <
           std::tie(b.dayKey, b.recordType, b.recordNumber, b.offset);
}

}  // namespace

Journal::Journal(const std::string& fileName, BlockCipher& cipher, RetryPrompt askRetry,
                 OpenMode mode)
    : fileName(fileName), cipher(cipher), askRetry(std::move(askRetry)), mode(mode) {
    openScanned();
}

Journal::Journal(const std::string& fileName, BlockCipher& cipher, ExistingFile)
    : fileName(fileName), cipher(cipher), mode(OpenMode::ReadWrite), mayCreate(false) {
    openScanned();
}

void Journal::openScanned() {
    openFile();
    try {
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
    // A copy that a failed rewrite in place tore, and whose old bytes could
    // not go back then (the user gave up): one last try, or the day would
    // read as neither text. Otherwise closing writes nothing.
    putBackOldCopy();
    releaseScratch();
    closeFile();
}

// The strict walk: every header must show the signature, and the walk ends
// at a body that the end of the file cuts off.
bool Journal::scan() {
    index_.clear();
    staleCopies.clear();
    cutOffOffset = NO_OFFSET;
    damagedHeaderAt = NO_OFFSET;
    sizeHidesRecords = false;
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
        if (record.bodyCutOff()) cutOffOffset = at;
    };
    const ReadSummary summary = reader.run(reporter);
    if (summary.strict == StrictVerdict::WrongPassword) damagedHeaderAt = 0;
    if (summary.strict == StrictVerdict::DamagedHeader) damagedHeaderAt = summary.damagedHeaderAt;
    if (damagedHeaderAt != NO_OFFSET) return false;
    sizeHidesRecords = summary.strict == StrictVerdict::SizeHidesRecords;
    tailToCut = realSize > endOfRecords;
    if (!std::is_sorted(index_.begin(), index_.end(), scanOrder)) {
        std::sort(index_.begin(), index_.end(), scanOrder);
    }
    keepNewestCopies();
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

// An interrupted move leaves two live copies of one record. The newer, at the
// higher offset, wins unless the end of the file cuts off its body; the losers
// are remembered so that removing the record can bury them.
void Journal::keepNewestCopies() {
    std::size_t kept = 0;
    for (std::size_t first = 0; first < index_.size();) {
        std::size_t end = first + 1;
        while (end < index_.size() && sameRecord(index_[first], index_[end])) ++end;
        const std::size_t winner =
            newestWholeCopy(first, end, [&](std::size_t copy) { return index_[copy].offset != cutOffOffset; });
        if (winner != end - 1) cutOffOffset = NO_OFFSET;  // it leaves the index; the next append overwrites it
        for (std::size_t copy = first; copy < end; ++copy) {
            // A cut-off copy lies at endOfRecords: only whole copies are buried.
            if (copy != winner && index_[copy].offset < endOfRecords) {
                staleCopies.push_back(index_[copy]);
            }
        }
        index_[kept++] = index_[winner];
        first = end;
    }
    index_.resize(kept);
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
