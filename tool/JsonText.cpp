#include "JsonText.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace velk {

namespace {

// The escape for a byte, or null when it stands for itself.
const char* escapeOf(unsigned char byte, char (&spelled)[8]) {
    switch (byte) {
        case '"': return "\\\"";
        case '\\': return "\\\\";
        case '\b': return "\\b";
        case '\f': return "\\f";
        case '\n': return "\\n";
        case '\r': return "\\r";
        case '\t': return "\\t";
        default: break;
    }
    if (byte >= 0x20) return nullptr;
    std::snprintf(spelled, sizeof spelled, "\\u%04x", byte);
    return spelled;
}

struct EscapeTable {
    bool escaped[256] = {};
    constexpr EscapeTable() {
        for (int byte = 0; byte < 0x20; ++byte) escaped[byte] = true;
        escaped[static_cast<unsigned char>('"')] = true;
        escaped[static_cast<unsigned char>('\\')] = true;
    }
};

constexpr EscapeTable ESCAPES;

constexpr std::uint64_t ONES = 0x0101010101010101ULL;
constexpr std::uint64_t HIGHS = 0x8080808080808080ULL;

// Whether any of eight bytes needs an escape: one below 0x20, a quote or a
// backslash (bytes from 0x80 on never do). Bit tricks after S. E. Anderson's
// "Bit Twiddling Hacks": a byte is zero, or below n, where its high bit shows.
bool anyEscaped(const char* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    const auto zeroIn = [](std::uint64_t x) { return (x - ONES) & ~x & HIGHS; };
    const std::uint64_t control = (word - ONES * 0x20) & ~word & HIGHS;
    return (control | zeroIn(word ^ (ONES * '"')) | zeroIn(word ^ (ONES * '\\'))) != 0;
}

}  // namespace

std::size_t escapeJson(std::string_view text, char* out) {
    char* at = out;
    std::size_t runStart = 0;
    char spelled[8];
    const auto copyRun = [&](std::size_t end) {
        std::memcpy(at, text.data() + runStart, end - runStart);
        at += end - runStart;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        while (i + 8 <= text.size() && !anyEscaped(text.data() + i)) i += 8;
        if (i >= text.size()) break;
        const auto byte = static_cast<unsigned char>(text[i]);
        if (!ESCAPES.escaped[byte]) continue;
        copyRun(i);
        const char* escape = escapeOf(byte, spelled);
        const std::size_t length = std::strlen(escape);
        std::memcpy(at, escape, length);
        at += length;
        runStart = i + 1;
    }
    copyRun(text.size());
    return static_cast<std::size_t>(at - out);
}

}  // namespace velk
