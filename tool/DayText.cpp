/*
 * Fetches a text's bytes from memory or from the journal file, and sorts texts and other records
 * into one order.
 */
#include "DayText.h"

#include <algorithm>
#include <cstring>
#include <tuple>

#include "ToolError.h"
#include "journal/RecordFormat.h"

namespace velk {

const std::uint8_t* dataOf(const DayText& text, BlockFile& file) {
    if (text.data != nullptr) return text.data;
    const std::uint8_t* data = file.view(text.offset + HEADER_SIZE, roundUp16(text.length));
    if (data == nullptr) {
        throw ToolError{TOOL_UNREADABLE, "\"" + file.name() + "\" was cut short while it was read."};
    }
    return data;
}

std::vector<DayText> inRecordOrder(std::vector<DayText> texts, const std::vector<DayText>& others) {
    // Nothing is sorted here, so the texts must already come in order.
    if (others.empty()) return texts;
    texts.insert(texts.end(), others.begin(), others.end());
    // Stable, so entries with equal day, type and number stay as they came, those of texts before
    // those of others.
    std::stable_sort(texts.begin(), texts.end(), [](const DayText& a, const DayText& b) {
        return std::tie(a.day, a.recordType, a.recordNumber) < std::tie(b.day, b.recordType, b.recordNumber);
    });
    return texts;
}

}  // namespace velk
