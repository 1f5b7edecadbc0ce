#pragma once

// The one UTF-8 decoder of both programs, and what velk makes of a stored text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velk {

inline constexpr std::size_t ALL_VALID = static_cast<std::size_t>(-1);

// Decodes the sequence at text[0..available) (REQUIRES: available > 0).
// Returns its length and sets codePoint, or returns 0 when the bytes there
// begin no valid sequence: overlong forms, surrogates, code points past
// U+10FFFF and sequences cut off by the end are invalid.
std::size_t decodeUtf8(const std::uint8_t* text, std::size_t available, char32_t& codePoint);

// The offset of the first byte that does not begin a valid UTF-8 sequence,
// or ALL_VALID. Runs of ASCII are passed over 64 bytes at a time.
std::size_t firstInvalidUtf8(const std::uint8_t* text, std::size_t length);

// A stored text as velk shows it: the bytes before the first zero byte (all
// of them when there is none), and whether those are valid UTF-8.
struct TextShape {
    std::size_t shownLength = 0;
    bool validUtf8 = true;
};

TextShape textShape(const std::uint8_t* text, std::size_t length);

// What a conversion does with a byte that begins no valid sequence.
enum class InvalidUtf8 {
    Replace,  // it becomes U+FFFD, and decoding goes on at the next byte: for display
    Reject,   // the conversion fails: for passwords, where a guess would make another key
};

template <typename Utf16String>
void appendCodePoint(Utf16String& out, char32_t codePoint) {
    if (codePoint < 0x10000) {
        out.push_back(static_cast<char16_t>(codePoint));
    } else {
        codePoint -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (codePoint >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF)));
    }
}

// Appends the UTF-8 form of a code point (no surrogate) to out: a
// std::string, or a SecureString for a secret.
template <typename Utf8String>
void appendUtf8(Utf8String& out, char32_t codePoint) {
    if (codePoint < 0x80) {
        out.push_back(static_cast<char>(codePoint));
    } else if (codePoint < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
}

// Appends the UTF-16 form of text to out (a std::u16string, or a
// SecureU16String for a secret). Under Reject, false for a text that is not
// valid UTF-8, and out keeps only what it held before.
template <typename Utf16String>
bool appendUtf16(std::string_view text, Utf16String& out, InvalidUtf8 policy) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t before = out.size();
    for (std::size_t i = 0; i < text.size();) {
        char32_t codePoint = 0;
        const std::size_t length = decodeUtf8(bytes + i, text.size() - i, codePoint);
        if (length == 0 && policy == InvalidUtf8::Reject) {
            out.resize(before);
            return false;
        }
        appendCodePoint(out, length == 0 ? char32_t{0xFFFD} : codePoint);
        i += length == 0 ? 1 : length;
    }
    return true;
}

// A path or other narrow text for display: invalid bytes become U+FFFD.
std::u16string toUtf16(std::string_view text);

// Appends the UTF-8 form of text to out (a std::string, or a SecureString
// for a secret); an unpaired surrogate becomes U+FFFD.
template <typename Utf8String>
void appendUtf8(std::u16string_view text, Utf8String& out) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
        if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            appendUtf8(out, 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (char32_t{text[i + 1]} - 0xDC00));
            ++i;
        } else if (high || low) {
            appendUtf8(out, 0xFFFD);
        } else {
            appendUtf8(out, unit);
        }
    }
}

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string toUtf8(std::u16string_view text);

}  // namespace velk
