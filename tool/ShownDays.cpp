#include "ShownDays.h"

#include <algorithm>

#include "Commands.h"
#include "ToolError.h"
#include "journal/RecordFormat.h"

namespace velk {

ShownDays::ShownDays(const std::string& fileName, JournalFile opened, BlockCipher& key,
                     const std::function<bool(DayKey)>& wanted)
    : fileName(fileName), file(std::move(opened)), blocks(file, key, BlockFile::Decrypt::AsAsked) {
    if (!wanted) copies.reserve(std::min(blocks.size(), MAX_FILE_SIZE) / (HEADER_SIZE + GROWTH_RESERVE) + 1);
    RecordReader reader(blocks, RecordReader::Mode::Strict);
    RecordReporter reporter;
    reporter.onRecord = [&](const FoundRecord& record) { keep(record, wanted); };
    summary = reader.run(reporter);
    if (summary.wrongPassword()) {
        // No first header: a wrong password, unless a header further on
        // shows that the key fits and the file is damaged.
        RecordReader resync(blocks, RecordReader::Mode::Resync);
        summary = resync.run({});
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
    copies.push_back(copy);
}

// The copy rule over the texts; only a day with more than one live copy has
// its copies' bodies read to judge them.
void ShownDays::choose() {
    std::vector<LiveCopy> live;
    live.reserve(copies.size());
    for (std::size_t i = 0; i < copies.size(); ++i) {
        live.push_back({RecordId{copies[i].day, DAY_TEXT_TYPE, 0}, copies[i].offset, i});
    }
    keepShownCopies(live, [this](const LiveCopy& copy) {
        const std::uint8_t* raw = blocks.view(copy.offset, HEADER_SIZE);
        return raw == nullptr ? CopyState::Broken : judgeCopy(blocks, copy.offset, decodeHeader(raw));
    });
    shown.reserve(live.size());
    for (const LiveCopy& chosen : live) {
        const TextCopy& copy = copies[chosen.tag];
        if (copy.readableByVelk()) {
            shown.push_back(&copy);
        } else {
            unreadable_.push_back(copy);
        }
    }
}

void ShownDays::requireOpenable() const { requireOpenableJournal(summary, fileName); }

std::string_view ShownDays::shownText(const TextCopy& copy) {
    const std::uint64_t start = copy.offset + HEADER_SIZE;
    const std::uint32_t length = roundUp16(copy.length);
    const std::uint8_t* data = nullptr;
    // Just behind the last one read: texts in file order, which a window
    // serves a megabyte at a time.
    if (lastEnd != UINT64_MAX && start >= lastEnd && start - lastEnd < (1u << 16)) {
        data = blocks.view(start, length);
    } else {
        // Elsewhere: read on its own, not a window's worth.
        single.resize(length);
        int error = 0;
        const std::int64_t got = file.readAt(start, single.data(), length, error);
        if (got < 0) throw ToolError{TOOL_UNREADABLE, "\"" + fileName + "\": " + readErrorText(error)};
        if (got == length) {
            blocks.key().decrypt(single.data(), single.data(), static_cast<std::int32_t>(length / CIPHER_BLOCK_SIZE));
            data = single.data();
        }
    }
    if (data == nullptr) throw ToolError{TOOL_UNREADABLE, "\"" + fileName + "\" was cut short while it was read."};
    lastEnd = start + length;
    return velk::shownText(data, copy.length);
}

}  // namespace velk
