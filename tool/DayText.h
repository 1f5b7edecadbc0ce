#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "journal/BlockFile.h"
#include "journal/DayKey.h"
#include "journal/RecordFormat.h"

namespace velk {

// A day's text on its way to an export or a new journal: its data, zero
// byte included, either in memory or still in the journal file, read only
// when needed so that no journal has to fit into memory whole. A record of
// another kind travels the same way, its data as they are.
struct DayText {
    DayKey day = 0;
    std::uint32_t length = 0;            // data bytes, zero byte included
    std::uint64_t offset = 0;            // of the record's header in the journal file
    const std::uint8_t* data = nullptr;  // null: the data lie in the file behind that header
    std::uint32_t recordType = DAY_TEXT_TYPE;
    std::uint32_t recordNumber = 0;
};

// Texts and other records together in the order of a journal written anew:
// by day, then type and number.
std::vector<DayText> inRecordOrder(std::vector<DayText> texts, const std::vector<DayText>& others);

// The text's data, valid until the next read of `file`. Raises ToolError
// when the file no longer holds them (it was cut while we read it).
const std::uint8_t* dataOf(const DayText& text, BlockFile& file);

}  // namespace velk
