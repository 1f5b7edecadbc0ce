#include "DayText.h"

#include <cstring>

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

std::string_view shownText(const std::uint8_t* data, std::uint32_t length) {
    const auto* chars = reinterpret_cast<const char*>(data);
    const void* zero = std::memchr(chars, 0, length);
    return {chars, zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - chars) : length};
}

}  // namespace velk
