/*
 * Surveys a journal in one pass and keeps the results for later questions. The constructor runs a
 * RecordReader over the file; each record it reports goes through examine, which lists header
 * damage and stores live copies, day texts in copies_ and other records in others_, handing each
 * to a listener if one was given. Gaps and duplicates are reported after the reading, because they
 * need the reader's summary and the full lists. velkTexts and keptRecords then choose among the
 * stored copies, reading headers from the file again where rivals must be judged.
 */
#include "JournalSurvey.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <functional>
#include <tuple>

#include "Counted.h"
#include "journal/DayKey.h"
#include "journal/Utf8.h"

namespace velk {

namespace {

bool isDayText(const RecordHeader& header) {
    return header.recordType == DAY_TEXT_TYPE && header.recordNumber == 0;
}

// Cuts the text at 255 characters, so strings passed for %s have to stay short; reportDuplicates
// keeps its list to 10 offsets.
std::string format(const char* pattern, auto... values) {
    char text[256];
    std::snprintf(text, sizeof text, pattern, values...);
    return text;
}

std::string recordName(const RecordId& id) {
    return format("record type 0x%08" PRIX32 ", number %" PRIu32 " of %s", id.recordType, id.recordNumber,
                  longDate(id.dayKey).c_str());
}

}  // namespace

JournalSurvey::JournalSurvey(BlockFile& file, Progress& progress, const TextListener& onText,
                             const RecordListener& onRecord)
    : file_(file), listener_(onText ? &onText : nullptr), recordListener_(onRecord ? &onRecord : nullptr) {
    // A record takes at least a header and a reserve's worth in any file velk
    // wrote; the room is only reserved, not touched, until copies fill it.
    copies_.reserve(std::min(file.size(), MAX_FILE_SIZE) / (HEADER_SIZE + GROWTH_RESERVE) + 1);
    RecordReader reader(file, RecordReader::Mode::Resync);
    RecordReporter reporter;
    reporter.onRecord = [this](const FoundRecord& record) { examine(record); };
    reporter.onProgress = [&progress](std::uint64_t offset) { progress.update(offset); };
    progress.start(std::min(file.size(), MAX_FILE_SIZE));
    summary_ = reader.run(reporter);
    progress.finish();
    // The listeners belong to the caller and are held by address only, so the pointers are dropped
    // as soon as the reading that uses them is over.
    listener_ = nullptr;
    recordListener_ = nullptr;
    if (summary_.wrongPassword()) return;
    reportGaps();
    reportDuplicates();
    const auto byOffset = [](const Finding& a, const Finding& b) { return a.offset < b.offset; };
    // reportGaps and reportDuplicates append behind what examine found, so both lists are put in
    // file order here. The sort is stable: several findings at one offset stay in the order they
    // were added.
    std::stable_sort(damage_.begin(), damage_.end(), byOffset);
    std::stable_sort(notes_.begin(), notes_.end(), byOffset);
}

void JournalSurvey::add(std::uint64_t offset, std::string text) {
    damage_.push_back({offset, std::move(text)});
}

void JournalSurvey::note(std::uint64_t offset, std::string text) {
    notes_.push_back({offset, std::move(text)});
}

// Judges a copy from its header in the file, since the stored lists keep no raw header.
// shownCopies and keptRecords get here after the constructor is done, so the file must still be
// readable then. A header that can't be viewed counts as Broken.
CopyState JournalSurvey::stateOf(std::uint64_t offset) const {
    const std::uint8_t* raw = file_.view(offset, HEADER_SIZE);
    return raw == nullptr ? CopyState::Broken : judgeCopy(file_, offset, decodeHeader(raw));
}

void JournalSurvey::examine(const FoundRecord& record) {
    const RecordHeader& header = record.header;
    // A live leftover is stored and handed to the listener like other copies, but it is counted
    // neither as live nor as dead, and its header adds no findings.
    if (record.interruptedAppend) {
        // No record, no damage: only a recovery looks at what it holds.
        if (!header.isLive()) return;
        if (isDayText(header)) {
            keepText(record);
        } else {
            keepOther(record);
        }
        return;
    }
    examineHeader(record);
    if (header.isLive()) {
        ++live_;
        if (isDayText(header)) {
            keepText(record);
        } else {
            keepOther(record);
        }
    } else {
        ++dead_;
        // Counts the body bytes present, not allocatedSize, so a body cut off by the end of the
        // file adds only what is there.
        deadBytes_ += HEADER_SIZE + record.bodyPresent;
    }
}

void JournalSurvey::examineHeader(const FoundRecord& record) {
    const RecordHeader& header = record.header;
    const std::uint64_t at = record.offset;
    // The tests are independent of one another, so one header can add several findings, all at the
    // record's offset.
    if (record.signatureDamaged) {
        add(at, "the header's signature is damaged (the rest of the header is sound)");
    }
    if (!reservedClear(header)) add(at, "reserved header bytes are not zero (damaged header?)");
    if (dayCountOf(header.dayKey) > LAST_DAY_OF_YEAR) {
        add(at, format("day key 0x%08" PRIX32 " names no day of a year", header.dayKey));
    }
    if (header.allocatedSize % CIPHER_BLOCK_SIZE != 0) {
        add(at, format("allocatedSize %" PRIu32 " is not a multiple of 16", header.allocatedSize));
    }
    if (header.dataLength > header.allocatedSize) {
        add(at, format("dataLength %" PRIu32 " is more than allocatedSize %" PRIu32, header.dataLength,
                       header.allocatedSize));
    }
    if (record.bodyCutOff()) {
        add(at, format("body cut off by the end of the file: %" PRIu64 " of %" PRIu32 " bytes present",
                       record.bodyPresent, header.allocatedSize));
    }
}

// Gives how much of a record's data can be read in whole blocks. The result is never more than
// dataLength, allocatedSize or the body bytes present, so damaged sizes can't lead heldData past
// the body.
std::uint32_t heldLength(const RecordHeader& header, std::uint64_t bodyPresent) {
    const std::uint64_t present = std::min<std::uint64_t>(bodyPresent, header.allocatedSize);
    std::uint64_t held = std::min<std::uint64_t>(header.dataLength, present);
    // Data that ends inside an incomplete block is cut back to the last complete one. With 40
    // bytes present and dataLength 38, rounding up gives 48, more than 40, so 32 are held; with
    // dataLength 30 it gives 32, which fits, and all 30 are held.
    if (roundUp16(static_cast<std::uint32_t>(held)) > present) held = std::min(held, present & ~std::uint64_t{15});
    return static_cast<std::uint32_t>(held);
}

// Reads the data that the file holds, up to dataLength, in whole blocks.
const std::uint8_t* JournalSurvey::heldData(const FoundRecord& record, std::uint32_t& length) {
    const std::uint32_t wanted = heldLength(record.header, record.bodyPresent);
    const std::uint8_t* data = file_.view(record.offset + HEADER_SIZE, roundUp16(wanted));
    length = data == nullptr ? 0 : wanted;  // null: the file shrank while we read it
    return data;
}

void JournalSurvey::keepText(const FoundRecord& record) {
    const RecordHeader& header = record.header;
    TextCopy copy;
    notePlace(copy, record);
    copy.readable = readableLength(header, record.bodyPresent);
    std::uint32_t wanted = 0;
    const std::uint8_t* data = heldData(record, wanted);
    copy.length = wanted;
    copy.endsInZero = wanted > 0 && data[wanted - 1] == 0;
    // data may be null when nothing is held, so the shape is taken only from a length above 0;
    // otherwise shownLength and validUtf8 keep their initial values.
    if (wanted > 0) {
        const TextShape shape = textShape(data, wanted);
        copy.shownLength = static_cast<std::uint32_t>(shape.shownLength);
        copy.validUtf8 = shape.validUtf8;
    }
    if (!record.interruptedAppend) checkText(copy, data);
    copies_.push_back(copy);
    // The listener gets the bytes during the reading, as the stored copy has no pointer to them.
    // data can be null here, and copy.length is then 0.
    if (listener_ != nullptr) (*listener_)(copy, data);
}

// What such a record holds is its own business: only its size is checked,
// as for every record, and its data are carried as they are.
void JournalSurvey::keepOther(const FoundRecord& record) {
    const RecordHeader& header = record.header;
    RecordCopy copy;
    notePlace(copy, record);
    copy.recordType = header.recordType;
    copy.recordNumber = header.recordNumber;
    copy.soundHeader = !record.signatureDamaged && fieldsAsWritten(header);
    copy.wholeBody = dataReadable(header, record.bodyPresent);
    const std::uint8_t* data = heldData(record, copy.length);
    others_.push_back(copy);
    if (recordListener_ != nullptr) (*recordListener_)(copy, data);
}

void JournalSurvey::checkText(const TextCopy& copy, const std::uint8_t* data) {
    // The missing zero is reported only when dataHeld is true: if less than dataLength was held,
    // the last byte at hand is not the end of the text.
    if (copy.dataHeld() && !copy.endsInZero) {
        add(copy.offset, "text (" + longDate(copy.day) + ") has no zero byte at its end");
    } else if (copy.dataLength == 0) {
        add(copy.offset, "live text (" + longDate(copy.day) + ") with no data at all");
    }
    if (!copy.validUtf8) {
        // The offset counts from the start of the text, not of the file, and the search goes no
        // further than shownLength.
        add(copy.offset, format("text (%s) is not valid UTF-8: first bad byte at text offset %zu",
                                longDate(copy.day).c_str(), firstInvalidUtf8(data, copy.shownLength)));
    }
}

void JournalSurvey::reportGaps() {
    for (const ReadGap& gap : summary_.gaps) {
        if (gap.cause == ReadGap::Cause::HiddenRecord) {
            // For this cause and the next, the search began right behind the record's header, so
            // stepping back HEADER_SIZE gives the record whose size is wrong, and the finding is
            // filed there.
            const std::uint64_t record = gap.searchedFrom - HEADER_SIZE;
            add(record, format("a record's size hides the record at offset %" PRIu64, gap.resumedAt));
        } else if (gap.cause == ReadGap::Cause::CutOffBodyEnds) {
            const std::uint64_t record = gap.searchedFrom - HEADER_SIZE;
            add(record, format("its body would run past the end of the file, yet a header follows at "
                               "offset %" PRIu64 ": its size is damaged",
                               gap.resumedAt));
        } else if (gap.foundHeader) {
            add(gap.expectedAt,
                format("no header where one should be; searched on from offset %" PRIu64
                       ", next header at offset %" PRIu64,
                       gap.searchedFrom, gap.resumedAt));
        } else {
            add(gap.expectedAt,
                format("no header where one should be, and none further on: the last %" PRIu64
                       " bytes hold nothing readable",
                       summary_.scannedSize - gap.expectedAt));
        }
    }
    if (summary_.trailingBytes > 0) {
        // These bytes become a note rather than damage, because the next record overwrites them.
        note(summary_.trailingAt, counted(summary_.trailingBytes, "byte", "bytes") +
                                     " at the end of the file that an interrupted write left; velk leaves them "
                                     "out, and its next record goes there");
    }
    if (summary_.fileSize > summary_.scannedSize) {
        add(summary_.scannedSize, format("the file is %" PRIu64 " bytes long; a journal ends before 2 GiB, "
                                        "and nothing past that is read",
                                        summary_.fileSize));
    }
}

// Days must rise strictly, so true also means that no day occurs twice, and callers may then skip
// choosing between copies. Equal neighbours give false; an empty list or a single copy gives true.
// Leftovers count too, so one of them can send callers the longer way.
bool JournalSurvey::inDayOrder() const {
    for (std::size_t i = 1; i < copies_.size(); ++i) {
        if (copies_[i - 1].day >= copies_[i].day) return false;
    }
    return true;
}

// A record with more than one live copy is what an interrupted save leaves.
// While the copy it shows is whole that is worth telling, no damage.
void JournalSurvey::reportDuplicates() {
    std::vector<LiveCopy> live;
    // Day texts in strict day order can't hold duplicates, so only the other records are gathered
    // in that case.
    live.reserve(inDayOrder() ? others_.size() : copies_.size() + others_.size());
    if (!inDayOrder()) {
        for (const TextCopy& copy : copies_) {
            if (!copy.leftover) live.push_back({RecordId{copy.day, DAY_TEXT_TYPE, 0}, copy.offset, 0});
        }
    }
    for (const RecordCopy& copy : others_) {
        if (!copy.leftover) live.push_back({RecordId{copy.day, copy.recordType, copy.recordNumber}, copy.offset, 0});
    }
    std::vector<LiveCopy> losers;
    const auto judge = [this](const LiveCopy& copy) { return stateOf(copy.offset); };
    keepShownCopies(live, judge, &losers);
    if (losers.empty()) return;
    extraCopies_ = true;
    // A damaged file may hold a day a million times: name the first few.
    constexpr std::size_t NAMED = 10;
    // live and losers are walked side by side, which relies on both being in rising id order.
    // loser never moves back, so each losing copy is passed once.
    std::size_t loser = 0;
    for (const LiveCopy& shown : live) {
        std::vector<std::uint64_t> offsets;
        while (loser < losers.size() && losers[loser].id < shown.id) ++loser;
        while (loser < losers.size() && losers[loser].id == shown.id) offsets.push_back(losers[loser++].offset);
        if (offsets.empty()) continue;
        // The shown copy joins the losers, so the count covers all of them and the finding goes
        // under the lowest offset. Losers at 4096 and 512 with the shown copy at 9000 give 3 live
        // copies, listed as 512, 4096, 9000 and filed at 512.
        offsets.push_back(shown.offset);
        std::sort(offsets.begin(), offsets.end());
        std::string list;
        for (std::size_t i = 0; i < offsets.size() && i < NAMED; ++i) {
            list += (i == 0 ? "" : ", ") + std::to_string(offsets[i]);
        }
        if (offsets.size() > NAMED) list += ", ...";
        const std::string what = shown.id.isDayText() ? longDate(shown.id.dayKey) : recordName(shown.id);
        const std::string text = format("%zu live copies of %s, at offsets %s", offsets.size(), what.c_str(),
                                        list.c_str());
        if (stateOf(shown.offset) == CopyState::Whole) {
            note(offsets.front(), text + format(": an interrupted save left them; the whole one at offset %" PRIu64
                                                " is the one read",
                                                shown.offset));
        } else {
            add(offsets.front(), text);
        }
    }
}

// Of each record's live copies that velk reaches, the one it shows.
std::vector<const TextCopy*> JournalSurvey::shownCopies(std::vector<TextCopy>* unreadable) const {
    // The pointers lead into copies_, so they hold only as long as that vector is left unchanged.
    std::vector<const TextCopy*> seen;
    const auto keep = [&](const TextCopy& copy) {
        if (copy.readableByVelk()) {
            seen.push_back(&copy);
        } else if (unreadable != nullptr) {
            unreadable->push_back(copy);
        }
    };
    // The usual file: one copy a day, in day order, and nothing to choose.
    if (inDayOrder()) {
        seen.reserve(copies_.size());
        for (const TextCopy& copy : copies_) {
            if (copy.seenByVelk) keep(copy);
        }
        return seen;
    }
    std::vector<LiveCopy> live;
    live.reserve(copies_.size());
    for (std::size_t i = 0; i < copies_.size(); ++i) {
        const TextCopy& copy = copies_[i];
        // The tag carries the index into copies_, which leads back to the full copy after
        // keepShownCopies has thinned out the list.
        if (copy.seenByVelk) live.push_back({RecordId{copy.day, DAY_TEXT_TYPE, 0}, copy.offset, i});
    }
    keepShownCopies(live, [this](const LiveCopy& copy) { return stateOf(copy.offset); });
    seen.reserve(live.size());
    // Readability is tested only after the choice. If the chosen copy can't be read, it goes to
    // unreadable and no other copy of that day takes its place.
    for (const LiveCopy& chosen : live) keep(copies_[chosen.tag]);
    return seen;
}

std::vector<DayText> JournalSurvey::velkTexts(std::vector<TextCopy>* unreadable) const {
    std::vector<DayText> texts;
    for (const TextCopy* copy : shownCopies(unreadable)) texts.push_back(copy->held());
    return texts;
}

std::vector<DayText> JournalSurvey::keptRecords(std::vector<RecordCopy>* unreadable) const {
    std::vector<LiveCopy> live;
    for (std::size_t i = 0; i < others_.size(); ++i) {
        const RecordCopy& copy = others_[i];
        if (copy.seenByVelk) live.push_back({RecordId{copy.day, copy.recordType, copy.recordNumber}, copy.offset, i});
    }
    // others_ has no shortcut for files in order, so the choice is made each time. As with day
    // texts, an unreadable chosen copy is reported, not replaced by a rival.
    keepShownCopies(live, [this](const LiveCopy& copy) { return stateOf(copy.offset); });
    std::vector<DayText> kept;
    for (const LiveCopy& chosen : live) {
        const RecordCopy& copy = others_[chosen.tag];
        if (copy.readable()) {
            kept.push_back(copy.held());
        } else if (unreadable != nullptr) {
            unreadable->push_back(copy);
        }
    }
    return kept;
}

}  // namespace velk
