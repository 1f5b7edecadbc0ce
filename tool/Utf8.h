#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace velk {

inline constexpr std::size_t ALL_VALID = static_cast<std::size_t>(-1);

// The offset of the first byte that does not begin a valid UTF-8 sequence
// (overlong forms, surrogates and code points past U+10FFFF are invalid),
// or ALL_VALID. Runs of ASCII are passed over 64 bytes at a time.
std::size_t firstInvalidUtf8(const std::uint8_t* text, std::size_t length);

// A stored text as velk shows it: the bytes before the first zero byte (all
// of them when there is none), and whether those are valid UTF-8.
struct TextShape {
    std::size_t shownLength = 0;
    bool validUtf8 = true;
};

TextShape textShape(const std::uint8_t* text, std::size_t length);

// Converts valid UTF-8 to UTF-16, writing at most `capacity` units to out.
// Returns the number of units the whole text needs (possibly more than
// capacity), or -1 when the text is not valid UTF-8.
long utf8ToUtf16(const char* text, std::size_t length, char16_t* out, std::size_t capacity);

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string toUtf8(const std::u16string& text);

}  // namespace velk
