#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velk {

// A count and its noun in the number that fits: "1 day", "2 days", "0 days".
inline std::string counted(std::uint64_t count, std::string_view one, std::string_view many) {
    return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

}  // namespace velk
