#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "DayText.h"
#include "Progress.h"
#include "journal/BlockFile.h"
#include "journal/CopyChoice.h"
#include "journal/DayKey.h"
#include "journal/RecordReader.h"

namespace velk {

// One problem in the file, in plain words, at the offset it concerns.
struct Finding {
    std::uint64_t offset = 0;
    std::string text;
};

// One live day-text copy: where it lies and how much of it the file holds.
struct TextCopy {
    std::uint64_t offset = 0;     // of the header
    DayKey day = 0;
    std::uint32_t dataLength = 0; // as the header says
    std::uint32_t length = 0;     // bytes held: dataLength unless cut off or oversized
    std::uint32_t shownLength = 0;  // of those, the bytes before the first zero byte
    bool validUtf8 = true;        // the shown bytes are valid UTF-8
    std::uint32_t readable = 0;   // what a reader gets (readableLength)
    bool bodyCutOff = false;
    bool seenByVelk = false;
    bool leftover = false;        // what an interrupted append left: no record, for recover only
    bool endsInZero = false;      // the last byte held is zero
    // The file holds every data byte.
    bool dataHeld() const { return length == dataLength && dataLength > 0; }
    // velk's readRecord delivers these data.
    bool readableByVelk() const { return readable > 0; }
    // The whole text with its zero byte at the end.
    bool whole() const { return dataHeld() && endsInZero; }
    // The bytes held, to be read from the file.
    DayText held() const { return {day, length, offset, nullptr}; }
};

// One live copy of a record of another kind than a day's text. velk keeps
// such records as they are, and so does every command.
struct RecordCopy {
    std::uint64_t offset = 0;  // of the header
    DayKey day = 0;
    std::uint32_t recordType = 0;
    std::uint32_t recordNumber = 0;
    std::uint32_t dataLength = 0;  // as the header says
    std::uint32_t length = 0;      // bytes held: dataLength unless cut off or oversized
    bool bodyCutOff = false;
    bool seenByVelk = false;
    bool leftover = false;         // as TextCopy's
    bool soundHeader = false;      // the signature and every field as the journal writes them
    bool wholeBody = false;        // readableLength delivers dataLength (also when it is 0)
    // velk reads these data: the file holds them and the whole body.
    bool readable() const { return wholeBody; }
    DayText held() const { return {day, length, offset, nullptr, recordType, recordNumber}; }
};

// What a copy of either kind notes of where its record lies and how whole it is.
template <typename Copy>
void notePlace(Copy& copy, const FoundRecord& record) {
    copy.offset = record.offset;
    copy.day = record.header.dayKey;
    copy.dataLength = record.header.dataLength;
    copy.bodyCutOff = record.bodyCutOff();
    copy.seenByVelk = record.strictReaches;
    copy.leftover = record.interruptedAppend;
}

// Of a record's data, what the file holds of them in whole blocks, up to
// dataLength: what a copy's `length` counts.
std::uint32_t heldLength(const RecordHeader& header, std::uint64_t bodyPresent);

// Told of every live day-text copy as the pass meets it, with the bytes held
// (valid until the pass reads on).
using TextListener = std::function<void(const TextCopy& copy, const std::uint8_t* data)>;
// The same for the live copies of records of other kinds.
using RecordListener = std::function<void(const RecordCopy& copy, const std::uint8_t* data)>;

// One pass over a journal file that counts its records, finds every problem
// that verify reports, and notes where every live day-text copy lies.
class JournalSurvey {
public:
    JournalSurvey(BlockFile& file, Progress& progress, const TextListener& listener = {},
                  const RecordListener& recordListener = {});

    const ReadSummary& scan() const { return summary_; }
    bool wrongPassword() const { return summary_.wrongPassword(); }
    // velk, which opens its journal for writing, refuses the file.
    bool velkRefuses() const { return summary_.strict != StrictVerdict::Opens; }
    bool healthy() const { return damage_.empty(); }
    // Sorted by offset.
    const std::vector<Finding>& damage() const { return damage_; }
    // What is no damage but worth telling, sorted by offset: what an
    // interrupted write left (a tail, an older live copy beside a whole one).
    const std::vector<Finding>& notes() const { return notes_; }
    // Some record has more than one live copy (an interrupted save left
    // them): only the one that the copy rule shows is to be carried.
    bool hasExtraCopies() const { return extraCopies_; }

    std::uint64_t liveRecords() const { return live_; }
    std::uint64_t deadRecords() const { return dead_; }
    std::uint64_t deadBytes() const { return deadBytes_; }

    const std::vector<TextCopy>& copies() const { return copies_; }
    // The live copies of records of other kinds, in file order.
    const std::vector<RecordCopy>& otherCopies() const { return others_; }
    // The state of the copy whose header lies at offset, judged from the file.
    CopyState stateOf(std::uint64_t offset) const;

    // What velk shows, day by day in order: of several live copies of a day
    // the one the copy rule chooses (CopyChoice.h). The copies velk would
    // show but cannot read whole go to `unreadable`.
    std::vector<const TextCopy*> shownCopies(std::vector<TextCopy>* unreadable = nullptr) const;
    // The same as texts to be read from the file.
    std::vector<DayText> velkTexts(std::vector<TextCopy>* unreadable = nullptr) const;
    // The records of other kinds that velk keeps, by the same rule, to be
    // carried into a new journal as they are; `unreadable` as above.
    std::vector<DayText> keptRecords(std::vector<RecordCopy>* unreadable = nullptr) const;

private:
    void examine(const FoundRecord& record);
    void examineHeader(const FoundRecord& record);
    void keepText(const FoundRecord& record);
    void keepOther(const FoundRecord& record);
    // The data bytes that the file holds, up to dataLength; null when none.
    const std::uint8_t* heldData(const FoundRecord& record, std::uint32_t& length);
    void checkText(const TextCopy& copy, const std::uint8_t* data);
    // Live copies lie in strictly rising day order (the usual case): no day
    // has two, and no sorting is needed.
    bool inDayOrder() const;
    void reportGaps();
    void reportDuplicates();
    void add(std::uint64_t offset, std::string text);
    void note(std::uint64_t offset, std::string text);

    BlockFile& file_;
    const TextListener* listener_ = nullptr;  // during the pass only
    const RecordListener* recordListener_ = nullptr;
    ReadSummary summary_;
    std::vector<Finding> damage_;
    std::vector<Finding> notes_;
    bool extraCopies_ = false;
    std::uint64_t live_ = 0;
    std::uint64_t dead_ = 0;
    std::uint64_t deadBytes_ = 0;
    std::vector<TextCopy> copies_;
    std::vector<RecordCopy> others_;
};

}  // namespace velk
