#pragma once

#include <cstdint>
#include <string>

namespace velk {

// The one error type. An empty message means the user has already been told.
class Exception final {
public:
    Exception(std::u16string message, std::int32_t code);

    std::u16string message() const;
    std::int32_t code() const;

private:
    std::u16string message_;
    std::int32_t code_;
};

// The C library's description of errno, as UTF-16, in one shared buffer of
// 2048 units that the next call overwrites. Callers copy it at once.
const char16_t* systemErrorText();

// Converts a path or other narrow text (UTF-8, invalid bytes as U+FFFD).
std::u16string toUtf16(const std::string& text);

}  // namespace velk
