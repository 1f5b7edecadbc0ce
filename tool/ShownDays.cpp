#include "ShownDays.h"

#include <algorithm>

#include "Commands.h"
#include "ToolError.h"
#include "journal/RecordFormat.h"

namespace velk {

ShownDays::ShownDays(const std::string& fileName, JournalFile opened, BlockCipher& key,
                     const std::function<bool(DayKey)>& wanted)
    : fileName_(fileName), file_(std::move(opened)), blocks_(file_, key, BlockFile::Decrypt::AsAsked) {
    if (!wanted) copies_.reserve(std::min(blocks_.size(), MAX_FILE_SIZE) / (HEADER_SIZE + GROWTH_RESERVE) + 1);
    RecordReader reader(blocks_, RecordReader::Mode::Strict);
    RecordReporter reporter;
    reporter.onRecord = [&](const FoundRecord& record) { keep(record, wanted); };
    summary_ = reader.run(reporter);
    if (summary_.wrongPassword()) {
        // No first header: a wrong password, unless a header further on
        // shows that the key fits and the file is damaged.
        RecordReader resync(blocks_, RecordReader::Mode::Resync);
        summary_ = resync.run({});
    }
    choose();
}

// What the survey notes of a live text, from its header alone: the strict
// walk reaches every record it reports.
void ShownDays::keep(const FoundRecord& record, const std::function<bool(DayKey)>& wanted) {
    const RecordHeader& header = record.header;
    if (!header.isLive() || header.recordType != DAY_TEXT_TYPE || header.recordNumber != 0) return;
    if (wanted && !wanted(header.dayKey)) return;
    TextCopy copy;
    notePlace(copy, record);
    copy.seenByVelk = true;
    copy.readable = readableLength(header, record.bodyPresent);
    copy.length = heldLength(header, record.bodyPresent);
    copies_.push_back(copy);
}

// The copy rule over the texts; only a day with more than one live copy has
// its copies' bodies read to judge them.
void ShownDays::choose() {
    std::vector<LiveCopy> live;
    live.reserve(copies_.size());
    for (std::size_t i = 0; i < copies_.size(); ++i) {
        live.push_back({RecordId{copies_[i].day, DAY_TEXT_TYPE, 0}, copies_[i].offset, i});
    }
    keepShownCopies(live, [this](const LiveCopy& copy) {
        const std::uint8_t* raw = blocks_.view(copy.offset, HEADER_SIZE);
        return raw == nullptr ? CopyState::Broken : judgeCopy(blocks_, copy.offset, decodeHeader(raw));
    });
    shown_.reserve(live.size());
    for (const LiveCopy& chosen : live) {
        const TextCopy& copy = copies_[chosen.tag];
        if (copy.readableByVelk()) {
            shown_.push_back(&copy);
        } else {
            unreadable_.push_back(copy);
        }
    }
}

void ShownDays::requireOpenable() const { requireOpenableJournal(summary_, fileName_); }

std::string_view ShownDays::shownText(const TextCopy& copy) {
    const std::uint64_t start = copy.offset + HEADER_SIZE;
    const std::uint32_t length = roundUp16(copy.length);
    const std::uint8_t* data = nullptr;
    // Just behind the last one read: texts in file order, which a window
    // serves a megabyte at a time.
    if (lastEnd_ != UINT64_MAX && start >= lastEnd_ && start - lastEnd_ < (1u << 16)) {
        data = blocks_.view(start, length);
    } else {
        // Elsewhere: read on its own, not a window's worth.
        single_.resize(length);
        int error = 0;
        const std::int64_t got = file_.readAt(start, single_.data(), length, error);
        if (got < 0) throw ToolError{TOOL_UNREADABLE, "\"" + fileName_ + "\": " + readErrorText(error)};
        if (got == length) {
            blocks_.key().decrypt(single_.data(), single_.data(), static_cast<std::int32_t>(length / CIPHER_BLOCK_SIZE));
            data = single_.data();
        }
    }
    if (data == nullptr) throw ToolError{TOOL_UNREADABLE, "\"" + fileName_ + "\" was cut short while it was read."};
    lastEnd_ = start + length;
    return velk::shownText(data, copy.length);
}

}  // namespace velk
