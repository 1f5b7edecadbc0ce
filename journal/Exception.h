#pragma once

#include <cstdint>
#include <string>

#include "Utf8.h"

namespace velk {

// The one error type. An empty message means the user has already been told.
class Exception final {
public:
    Exception(std::u16string message, std::int32_t code);
    // A text of ErrorTexts.h (UTF-8), as the user sees it.
    explicit Exception(std::string_view utf8Message, std::int32_t code = 0);

    const std::u16string& message() const;
    std::int32_t code() const;

private:
    std::u16string message_;
    std::int32_t code_;
};

// The C library's description of an error code, as UTF-16.
std::u16string systemErrorText(int error);

}  // namespace velk
