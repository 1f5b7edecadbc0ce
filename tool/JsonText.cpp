#include "JsonText.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>

#include "ToolError.h"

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

// Follows the parse through the top array: how many of its entries are
// complete, and whether one has begun and not ended.
struct EntryTracker {
    bool inArray = false;
    bool inEntry = false;
    std::size_t complete = 0;

    bool operator()(int depth, SecretJson::parse_event_t event, SecretJson&) {
        using Event = SecretJson::parse_event_t;
        if (depth == 0 && event == Event::array_start) inArray = true;
        if (depth != 1 || !inArray) return true;
        if (event == Event::object_start || event == Event::array_start) inEntry = true;
        if (event == Event::object_end || event == Event::array_end || event == Event::value) {
            inEntry = false;
            ++complete;
        }
        return true;
    }

    std::string where() const {
        if (!inArray) return "";
        if (inEntry) return ", in entry " + std::to_string(complete + 1);
        if (complete == 0) return ", before the first entry";
        return ", after entry " + std::to_string(complete);
    }
};

// The parser's account of what is wrong, without the bytes it last read
// (after "; last read:"), which are the text around the error.
std::string reasonOf(const SecretJson::parse_error& error) {
    const std::string what = error.what();
    const std::size_t start = what.find(" - ");
    if (start == std::string::npos) return "";
    const std::size_t end = what.find("; last read:", start);
    return " (" + what.substr(start + 3, end == std::string::npos ? std::string::npos : end - start - 3) + ")";
}

}  // namespace

}  // namespace velk

// The parser's copy of the token it stopped on goes into its error message
// ("last read: ...") and from there into strings that nothing wipes; inside
// a text that is the text. This parser's copy is never handed out.
template <>
std::string nlohmann::detail::lexer<velk::SecretJson,
                                    nlohmann::detail::iterator_input_adapter<velk::JsonBytes>>::get_token_string()
    const {
    return {};
}

namespace velk {

SecretJson parseJsonEntries(std::string_view content, const std::string& file) {
    EntryTracker tracker;
    try {
        return SecretJson::parse(JsonBytes(content.data()), JsonBytes(content.data() + content.size()),
                                 std::ref(tracker));
    } catch (const SecretJson::parse_error& error) {
        // The parser counts from 1 and stands on the byte it could not take.
        const std::size_t offset = error.byte > 0 ? error.byte - 1 : 0;
        throw ToolError{TOOL_FAILED, "\"" + file + "\" is not valid JSON at byte offset " +
                                         std::to_string(offset) + tracker.where() + reasonOf(error) +
                                         "; nothing was imported."};
    }
}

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
