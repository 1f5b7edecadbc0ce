#include "JournalSurvey.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <functional>
#include <tuple>

#include "Counted.h"
#include "IsoDate.h"
#include "journal/Utf8.h"

namespace velk {

namespace {

bool isDayText(const RecordHeader& header) {
    return header.recordType == DAY_TEXT_TYPE && header.recordNumber == 0;
}

std::string format(const char* pattern, auto... values) {
    char text[256];
    std::snprintf(text, sizeof text, pattern, values...);
    return text;
}

std::string dayName(DayKey day) { return longDate(day); }

auto identity(const RecordCopy& copy) { return std::tie(copy.day, copy.recordType, copy.recordNumber); }

std::string recordName(const RecordCopy& copy) {
    return format("record type 0x%08" PRIX32 ", number %" PRIu32 " of %s", copy.recordType, copy.recordNumber,
                  dayName(copy.day).c_str());
}

// "N live copies of WHAT, at offsets A, B, ..." for each identity that has
// more than one; `copies` sorted, offsets rising within one identity.
template <class Identity>
void listDuplicates(const std::vector<std::pair<Identity, std::uint64_t>>& copies,
                    const std::function<std::string(const Identity&)>& name,
                    const std::function<void(std::uint64_t, std::string)>& add) {
    for (std::size_t first = 0; first < copies.size();) {
        std::size_t end = first + 1;
        while (end < copies.size() && copies[end].first == copies[first].first) ++end;
        if (end - first > 1) {
            // A damaged file may hold a day a million times: name the first few.
            constexpr std::size_t NAMED = 10;
            std::string list;
            for (std::size_t i = first; i < end && i < first + NAMED; ++i) {
                list += (i == first ? "" : ", ") + std::to_string(copies[i].second);
            }
            if (end - first > NAMED) list += ", ...";
            add(copies[first].second, format("%zu live copies of %s, at offsets %s", end - first,
                                             name(copies[first].first).c_str(), list.c_str()));
        }
        first = end;
    }
}

}  // namespace

JournalSurvey::JournalSurvey(BlockFile& file, Progress& progress, const TextListener& onText,
                             const RecordListener& onRecord)
    : file(file), listener(onText ? &onText : nullptr), recordListener(onRecord ? &onRecord : nullptr) {
    // A record takes at least a header and a reserve's worth in any file velk
    // wrote; the room is only reserved, not touched, until copies fill it.
    copies_.reserve(std::min(file.size(), MAX_FILE_SIZE) / (HEADER_SIZE + GROWTH_RESERVE) + 1);
    RecordReader reader(file, RecordReader::Mode::Resync);
    RecordReporter reporter;
    reporter.onRecord = [this](const FoundRecord& record) { examine(record); };
    reporter.onProgress = [&progress](std::uint64_t offset) { progress.update(offset); };
    progress.start(std::min(file.size(), MAX_FILE_SIZE));
    summary = reader.run(reporter);
    progress.finish();
    listener = nullptr;
    recordListener = nullptr;
    if (summary.wrongPassword()) return;
    reportGaps();
    reportDuplicates();
    std::stable_sort(damage_.begin(), damage_.end(),
                     [](const Finding& a, const Finding& b) { return a.offset < b.offset; });
}

void JournalSurvey::add(std::uint64_t offset, std::string text) {
    damage_.push_back({offset, std::move(text)});
}

void JournalSurvey::examine(const FoundRecord& record) {
    const RecordHeader& header = record.header;
    examineHeader(record);
    if (header.isLive()) {
        ++live;
        if (isDayText(header)) {
            keepText(record);
        } else {
            keepOther(record);
        }
    } else {
        ++dead;
        deadBytes_ += HEADER_SIZE + record.bodyPresent;
    }
}

void JournalSurvey::examineHeader(const FoundRecord& record) {
    const RecordHeader& header = record.header;
    const std::uint64_t at = record.offset;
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

// Reads the data that the file holds, up to dataLength, in whole blocks.
const std::uint8_t* JournalSurvey::heldData(const FoundRecord& record, std::uint32_t& length) {
    const RecordHeader& header = record.header;
    const std::uint64_t present = std::min<std::uint64_t>(record.bodyPresent, header.allocatedSize);
    std::uint64_t wanted = std::min<std::uint64_t>(header.dataLength, present);
    std::uint64_t blocks = roundUp16(static_cast<std::uint32_t>(wanted));
    if (blocks > present) {
        blocks = present & ~std::uint64_t{15};
        wanted = std::min(wanted, blocks);
    }
    const std::uint8_t* data = file.view(record.offset + HEADER_SIZE, static_cast<std::uint32_t>(blocks));
    if (data == nullptr) wanted = 0;  // the file shrank while we read it
    length = static_cast<std::uint32_t>(wanted);
    return data;
}

void JournalSurvey::keepText(const FoundRecord& record) {
    const RecordHeader& header = record.header;
    TextCopy copy;
    copy.day = header.dayKey;
    copy.offset = record.offset;
    copy.dataLength = header.dataLength;
    copy.soundHeader = fieldsAsWritten(header) && !record.signatureDamaged;
    copy.bodyCutOff = record.bodyCutOff();
    copy.seenByVelk = record.strictReaches;
    std::uint32_t wanted = 0;
    const std::uint8_t* data = heldData(record, wanted);
    copy.length = wanted;
    copy.endsInZero = wanted > 0 && data[wanted - 1] == 0;
    if (wanted > 0) {
        const TextShape shape = textShape(data, wanted);
        copy.shownLength = static_cast<std::uint32_t>(shape.shownLength);
        copy.validUtf8 = shape.validUtf8;
    }
    checkText(copy, data);
    copies_.push_back(copy);
    if (listener != nullptr) (*listener)(copy, data);
}

// What such a record holds is its own business: only its size is checked,
// as for every record, and its data are carried as they are.
void JournalSurvey::keepOther(const FoundRecord& record) {
    const RecordHeader& header = record.header;
    RecordCopy copy;
    copy.offset = record.offset;
    copy.day = header.dayKey;
    copy.recordType = header.recordType;
    copy.recordNumber = header.recordNumber;
    copy.dataLength = header.dataLength;
    copy.bodyCutOff = record.bodyCutOff();
    copy.seenByVelk = record.strictReaches;
    const std::uint8_t* data = heldData(record, copy.length);
    others.push_back(copy);
    if (recordListener != nullptr) (*recordListener)(copy, data);
}

void JournalSurvey::checkText(const TextCopy& copy, const std::uint8_t* data) {
    if (copy.dataHeld() && !copy.endsInZero) {
        add(copy.offset, "text (" + dayName(copy.day) + ") has no zero byte at its end");
    } else if (copy.dataLength == 0) {
        add(copy.offset, "live text (" + dayName(copy.day) + ") with no data at all");
    }
    if (!copy.validUtf8) {
        add(copy.offset, format("text (%s) is not valid UTF-8: first bad byte at text offset %zu",
                                dayName(copy.day).c_str(), firstInvalidUtf8(data, copy.shownLength)));
    }
}

void JournalSurvey::reportGaps() {
    for (const ReadGap& gap : summary.gaps) {
        if (gap.cause == ReadGap::Cause::HiddenRecord) {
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
                       summary.scannedSize - gap.expectedAt));
        }
    }
    if (summary.trailingBytes > 0) {
        add(summary.trailingAt,
            counted(summary.trailingBytes, "byte", "bytes") +
                " at the end of the file, too short for a header (an interrupted write)");
    }
    if (summary.fileSize > summary.scannedSize) {
        add(summary.scannedSize, format("the file is %" PRIu64 " bytes long; a journal ends before 2 GiB, "
                                        "and nothing past that is read",
                                        summary.fileSize));
    }
}

bool JournalSurvey::inDayOrder() const {
    for (std::size_t i = 1; i < copies_.size(); ++i) {
        if (copies_[i - 1].day >= copies_[i].day) return false;
    }
    return true;
}

void JournalSurvey::reportDuplicates() {
    const auto report = [this](std::uint64_t offset, std::string text) { add(offset, std::move(text)); };
    if (!inDayOrder()) {
        std::vector<std::pair<DayKey, std::uint64_t>> copies;
        copies.reserve(copies_.size());
        for (const TextCopy& copy : copies_) copies.emplace_back(copy.day, copy.offset);
        std::sort(copies.begin(), copies.end());
        listDuplicates<DayKey>(copies, dayName, report);
    }
    using Identity = std::tuple<DayKey, std::uint32_t, std::uint32_t>;
    std::vector<std::pair<Identity, std::uint64_t>> records;
    for (const RecordCopy& copy : others) records.emplace_back(identity(copy), copy.offset);
    std::sort(records.begin(), records.end());
    listDuplicates<Identity>(
        records,
        [](const Identity& id) {
            RecordCopy copy;
            std::tie(copy.day, copy.recordType, copy.recordNumber) = id;
            return recordName(copy);
        },
        report);
}

std::vector<const TextCopy*> copiesVelkShows(const std::vector<TextCopy>& copies,
                                             std::vector<TextCopy>* unreadable) {
    // Copies of one day next to each other, oldest first.
    std::vector<const TextCopy*> seen;
    seen.reserve(copies.size());
    bool inDayOrder = true;
    for (const TextCopy& copy : copies) {
        if (!copy.seenByVelk) continue;
        inDayOrder = inDayOrder && (seen.empty() || seen.back()->day < copy.day);
        seen.push_back(&copy);
    }
    const auto dayOrder = [](const TextCopy* a, const TextCopy* b) {
        return std::tie(a->day, a->offset) < std::tie(b->day, b->offset);
    };
    if (!inDayOrder) std::sort(seen.begin(), seen.end(), dayOrder);
    std::size_t kept = 0;
    for (std::size_t first = 0; first < seen.size();) {
        std::size_t end = first + 1;
        while (end < seen.size() && seen[end]->day == seen[first]->day) ++end;
        const TextCopy* copy =
            seen[newestWholeCopy(first, end, [&](std::size_t c) { return !seen[c]->bodyCutOff; })];
        if (copy->readableByVelk()) {
            seen[kept++] = copy;
        } else if (unreadable != nullptr) {
            unreadable->push_back(*copy);
        }
        first = end;
    }
    seen.resize(kept);
    return seen;
}

std::vector<const TextCopy*> JournalSurvey::shownCopies(std::vector<TextCopy>* unreadable) const {
    return copiesVelkShows(copies_, unreadable);
}

std::vector<DayText> JournalSurvey::velkTexts(std::vector<TextCopy>* unreadable) const {
    std::vector<DayText> texts;
    for (const TextCopy* copy : shownCopies(unreadable)) texts.push_back(copy->held());
    return texts;
}

std::vector<DayText> JournalSurvey::keptRecords(std::vector<RecordCopy>* unreadable) const {
    std::vector<const RecordCopy*> seen;
    for (const RecordCopy& copy : others) {
        if (copy.seenByVelk) seen.push_back(&copy);
    }
    std::stable_sort(seen.begin(), seen.end(), [](const RecordCopy* a, const RecordCopy* b) {
        return identity(*a) < identity(*b);
    });
    std::vector<DayText> kept;
    for (std::size_t first = 0; first < seen.size();) {
        std::size_t end = first + 1;
        while (end < seen.size() && identity(*seen[end]) == identity(*seen[first])) ++end;
        const RecordCopy* copy =
            seen[newestWholeCopy(first, end, [&](std::size_t c) { return !seen[c]->bodyCutOff; })];
        if (copy->readable()) {
            kept.push_back(copy->held());
        } else if (unreadable != nullptr) {
            unreadable->push_back(*copy);
        }
        first = end;
    }
    return kept;
}

}  // namespace velk
