#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <vector>

#include "crypto/SecureBuffer.h"

namespace velk {

// JSON whose strings wipe themselves: the texts of a parsed document, and
// the parser's buffer for the string it is reading. (Its record of the raw
// bytes of the current token, for error messages, is a vector of its own.)
using SecretJson = nlohmann::basic_json<std::map, std::vector, SecureString>;

}  // namespace velk
