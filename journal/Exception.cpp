/*
 * Keeps an error's text in UTF-16 beside its number; UTF-8 texts are converted once, at
 * construction, so message() can hand out a reference to the stored string.
 */
#include "Exception.h"

#include "ErrorTexts.h"

namespace velk {

Exception::Exception(std::u16string message, std::int32_t code)
    : message_(std::move(message)), code_(code) {}

Exception::Exception(std::string_view utf8Message, std::int32_t code)
    : message_(toUtf16(utf8Message)), code_(code) {}

const std::u16string& Exception::message() const { return message_; }

std::int32_t Exception::code() const { return code_; }

std::u16string systemErrorText(int error) { return toUtf16(errorDescription(error)); }

}  // namespace velk
