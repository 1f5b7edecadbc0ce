#include "Exception.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace velk {

Exception::Exception(std::u16string message, std::int32_t code)
    : message_(std::move(message)), code_(code) {}

std::u16string Exception::message() const { return message_; }

std::int32_t Exception::code() const { return code_; }

namespace {

constexpr std::size_t SYSTEM_TEXT_UNITS = 2048;
char16_t systemText[SYSTEM_TEXT_UNITS];

// Appends the UTF-16 form of one code point.
void appendCodePoint(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

// Length of the UTF-8 sequence that starts with `lead`, 0 if it cannot start one.
int sequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

}  // namespace

std::u16string toUtf16(const std::string& text) {
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const int length = sequenceLength(lead);
        if (length == 0 || i + length > text.size()) {
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
        bool valid = true;
        for (int k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = valid && (next & 0xC0) == 0x80;
            cp = (cp << 6) | (next & 0x3F);
        }
        const bool overlong = (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
        const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
        if (!valid || overlong || surrogate || cp > 0x10FFFF) {
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        appendCodePoint(out, cp);
        i += length;
    }
    return out;
}

const char16_t* systemErrorText() {
    const int error = errno;
    char narrow[SYSTEM_TEXT_UNITS];
    // GNU strerror_r may return a static string instead of filling the buffer.
    const char* description = strerror_r(error, narrow, sizeof narrow);
    const std::u16string wide = toUtf16(description);
    const std::size_t units = std::min(wide.size(), SYSTEM_TEXT_UNITS - 1);
    std::copy_n(wide.data(), units, systemText);
    systemText[units] = u'\0';
    return systemText;
}

}  // namespace velk
