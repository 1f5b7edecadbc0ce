#include "JsonText.h"

#include <cstdio>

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

}  // namespace

void writeJsonString(std::ostream& out, std::string_view text) {
    out.put('"');
    std::size_t runStart = 0;
    char spelled[8];
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (!ESCAPES.escaped[byte]) continue;
        const char* escape = escapeOf(byte, spelled);
        out.write(text.data() + runStart, static_cast<std::streamsize>(i - runStart));
        out << escape;
        runStart = i + 1;
    }
    out.write(text.data() + runStart, static_cast<std::streamsize>(text.size() - runStart));
    out.put('"');
}

}  // namespace velk
