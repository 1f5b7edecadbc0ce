#pragma once

#include <cstddef>

namespace velk {

// A password is 1 to 255 UTF-16 units, in velk's dialog and velk-tool alike.
inline constexpr std::size_t MIN_PASSWORD_UNITS = 1;
inline constexpr std::size_t MAX_PASSWORD_UNITS = 255;

// Below this many units a new password is warned about: its key is made of
// the first half of its characters only.
inline constexpr std::size_t STRONG_PASSWORD_UNITS = 16;

// Why a password of `units` UTF-16 units is refused, in the dialog's words;
// null when its length is accepted.
constexpr const char* passwordLengthRefusal(std::size_t units) {
    if (units < MIN_PASSWORD_UNITS) return "No characters entered.";
    if (units > MAX_PASSWORD_UNITS) return "Too many characters.";
    return nullptr;
}

}  // namespace velk
