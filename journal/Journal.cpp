// The journal's interface, on the workings in JournalRep.h.

#include <limits>

#include "Journal.h"
#include "JournalRep.h"

namespace velk {

// askRetry is taken by value and moved on, so the caller's own copy is not tied to this object.
Journal::Journal(const std::string& fileName, JournalKey key, RetryPrompt askRetry, OpenMode mode)
    : rep_(std::make_unique<JournalRep>(fileName, key, std::move(askRetry), mode)) {}

// Defined here because unique_ptr needs the complete JournalRep to delete it, and JournalRep.h is
// included above.
Journal::~Journal() = default;

// The velk:: is needed: inside the class the plain name finds this member, which hides the free
// function. currentDay and findRecord need it for the same reason.
bool Journal::seekDay(DayKey day) { return velk::seekDay(rep_->held, day); }
bool Journal::previousDay() { return stepToPreviousDay(rep_->held); }
bool Journal::nextDay() { return stepToNextDay(rep_->held); }
DayKey Journal::currentDay() const { return velk::currentDay(rep_->held); }

bool Journal::findRecord(std::uint32_t recordType, std::uint32_t recordNumber) {
    return velk::findRecord(rep_->held, recordType, recordNumber);
}

std::uint32_t Journal::recordLength(std::uint32_t recordType, std::uint32_t recordNumber) {
    return rep_->recordLength(recordType, recordNumber);
}

std::uint32_t Journal::readRecord(std::uint32_t recordType, std::uint32_t recordNumber, std::uint8_t* buffer) {
    // No capacity is known here, so the largest uint32_t is passed as the limit; the buffer must
    // have room for the whole record.
    return rep_->readRecord(recordType, recordNumber, buffer, std::numeric_limits<std::uint32_t>::max());
}

std::uint32_t Journal::readRecord(std::uint32_t recordType, std::uint32_t recordNumber, std::uint8_t* buffer,
                                  std::uint32_t capacity) {
    return rep_->readRecord(recordType, recordNumber, buffer, capacity);
}

void Journal::writeRecord(std::uint32_t recordType, std::uint32_t recordNumber, const std::uint8_t* data,
                          std::uint32_t length) {
    rep_->writeRecord(recordType, recordNumber, data, length);
}

bool Journal::removeRecord(std::uint32_t recordType, std::uint32_t recordNumber) {
    return rep_->removeRecord(recordType, recordNumber);
}

// A reference into rep_->held, not a copy: it must not outlive the journal.
const std::vector<IndexEntry>& Journal::index() const { return rep_->held.index; }
const std::string& Journal::name() const { return rep_->held.fileName; }
bool Journal::writesIntoConflictCopy() const { return rep_->inConflictCopy; }
// Also a reference; a caller who wants to compare states across later calls should keep a copy.
const FileState& Journal::fileState() const { return rep_->held.leftState; }
// Put together from its two parts at each call, so it is returned by value.
JournalKey Journal::key() const { return {rep_->cipher, rep_->keyRule}; }

OutsideChange Journal::takeInOutsideChange() { return rep_->takeInOutsideChange(); }

void Journal::backUpBeforeFirstWrite(const std::string& root, DayKey day) { rep_->backUpBeforeFirstWrite(root, day); }
void Journal::refreshBackup() { rep_->refreshBackup(); }
std::vector<Notice> Journal::takeNotices() { return rep_->takeNotices(); }

}  // namespace velk
