#pragma once

#include <cstddef>
#include <string_view>

namespace velk {

// The most bytes that escapeJson writes for one byte of text ("\u001f").
inline constexpr std::size_t JSON_ESCAPE_GROWTH = 6;

// Writes valid UTF-8 as the inside of a JSON string, without the quotes:
// '"', '\\' and the control characters escaped as nlohmann::json escapes
// them, everything else as it is. `out` has room for JSON_ESCAPE_GROWTH
// bytes per byte of text. Returns the bytes written. REQUIRES: text is
// valid UTF-8.
std::size_t escapeJson(std::string_view text, char* out);

}  // namespace velk
