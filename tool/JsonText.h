#pragma once

#include <ostream>
#include <string_view>

namespace velk {

// Writes valid UTF-8 as a JSON string: quoted, with '"', '\\' and the
// control characters escaped as nlohmann::json escapes them, everything
// else as it is. REQUIRES: text is valid UTF-8.
void writeJsonString(std::ostream& out, std::string_view text);

}  // namespace velk
