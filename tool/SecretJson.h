#pragma once

#include <map>
#include <vector>

#include <nlohmann/json.hpp>

#include "crypto/SecureBuffer.h"

namespace velk {

// JSON whose strings wipe themselves: what export writes a text through
// (its quoted and escaped form) lives in self-wiping buffers only.
using SecretJson = nlohmann::basic_json<std::map, std::vector, SecureString>;

}  // namespace velk
