// The journal's interface, on the workings in JournalRep.h.

#include <limits>

#include "Journal.h"
#include "JournalRep.h"

namespace velk {

Journal::Journal(const std::string& fileName, JournalKey key, RetryPrompt askRetry, OpenMode mode)
    : rep(std::make_unique<JournalRep>(fileName, key, std::move(askRetry), mode)) {}

Journal::~Journal() = default;

bool Journal::seekDay(DayKey day) { return rep->seekDay(day); }
bool Journal::previousDay() { return rep->previousDay(); }
bool Journal::nextDay() { return rep->nextDay(); }
DayKey Journal::currentDay() const { return rep->currentDay(); }

bool Journal::findRecord(std::uint32_t recordType, std::uint32_t recordNumber) {
    return rep->findRecord(recordType, recordNumber);
}

std::uint32_t Journal::recordLength(std::uint32_t recordType, std::uint32_t recordNumber) {
    return rep->recordLength(recordType, recordNumber);
}

std::uint32_t Journal::readRecord(std::uint32_t recordType, std::uint32_t recordNumber, std::uint8_t* buffer) {
    return rep->readRecord(recordType, recordNumber, buffer, std::numeric_limits<std::uint32_t>::max());
}

std::uint32_t Journal::readRecord(std::uint32_t recordType, std::uint32_t recordNumber, std::uint8_t* buffer,
                                  std::uint32_t capacity) {
    return rep->readRecord(recordType, recordNumber, buffer, capacity);
}

void Journal::writeRecord(std::uint32_t recordType, std::uint32_t recordNumber, const std::uint8_t* data,
                          std::uint32_t length) {
    rep->writeRecord(recordType, recordNumber, data, length);
}

bool Journal::removeRecord(std::uint32_t recordType, std::uint32_t recordNumber) {
    return rep->removeRecord(recordType, recordNumber);
}

const std::vector<IndexEntry>& Journal::index() const { return rep->held.index; }
const std::string& Journal::name() const { return rep->held.fileName; }
bool Journal::writesIntoConflictCopy() const { return rep->inConflictCopy; }
const FileState& Journal::fileState() const { return rep->held.leftState; }
JournalKey Journal::key() const { return {rep->cipher, rep->keyRule}; }

OutsideChange Journal::takeInOutsideChange() { return rep->takeInOutsideChange(); }

void Journal::backUpBeforeFirstWrite(const std::string& root, DayKey day) { rep->backUpBeforeFirstWrite(root, day); }
void Journal::refreshBackup() { rep->refreshBackup(); }
std::vector<Notice> Journal::takeNotices() { return rep->takeNotices(); }

}  // namespace velk
