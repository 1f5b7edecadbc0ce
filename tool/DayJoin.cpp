/*
 * Makes one text of a day out of several: distinctVersions drops the texts that others contain,
 * and WipedTexts::join lays out what is left, with a fromLine heading before each but the first.
 * The pieces lie in a deque, which leaves its elements in place when it grows at the end, so
 * pointers given out earlier stay valid.
 */
#include "DayJoin.h"

#include <cstring>

#include "ToolError.h"
#include "journal/RecordFormat.h"

namespace velk {

namespace {

bool holds(std::string_view whole, std::string_view part) { return whole.find(part) != std::string_view::npos; }

// A file name may hold anything but '/' and zero; a line of the text may
// not hold a line break.
std::string printable(const std::string& label) {
    std::string shown = label;
    for (char& c : shown) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8
        // letters would turn into question marks.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    return shown;
}

}  // namespace

std::vector<DayVersion> distinctVersions(const std::vector<DayVersion>& versions) {
    std::vector<DayVersion> kept;
    for (const DayVersion& version : versions) {
        if (version.text.empty()) continue;
        bool known = false;
        // Equal texts hold each other, so the first of two equal ones stays and gives its label.
        for (const DayVersion& other : kept) known = known || holds(other.text, version.text);
        if (known) continue;
        std::vector<DayVersion> next;
        bool placed = false;
        for (const DayVersion& other : kept) {
            // With A, B and C kept, a version that holds A and C leaves the version, then B: it
            // takes A's place, and C is dropped.
            if (!holds(version.text, other.text)) {
                next.push_back(other);
            } else if (!placed) {
                next.push_back(version);
                placed = true;
            }
        }
        if (!placed) next.push_back(version);
        kept = std::move(next);
    }
    return kept;
}

std::string fromLine(const std::string& label) { return "--- from \"" + printable(label) + "\" ---"; }

const std::uint8_t* WipedTexts::join(const std::vector<DayVersion>& versions, std::uint32_t& length) {
    std::vector<std::string> lines;
    // Texts "a" and "b", the second labelled x, need 1 + 1 + 1 + 16 + 2 + 1 = 22 bytes: the zero
    // byte, both texts, the heading, its two line breaks and the one that "a" lacks. The writing
    // loop below must use the same conditions, or it would miss the end of the piece.
    std::uint64_t total = 1;  // the zero byte
    for (std::size_t i = 0; i < versions.size(); ++i) {
        total += versions[i].text.size();
        if (i == 0) continue;
        lines.push_back(fromLine(*versions[i].label));
        // the blank line before, the line break after
        total += lines.back().size() + 2 + (versions[i - 1].text.ends_with('\n') ? 0 : 1);
    }
    if (total > MAX_FILE_SIZE) throw ToolError{TOOL_FAILED, "The joined text of a day would not fit a journal."};
    SecureBytes& piece = pieces.emplace_back(static_cast<std::size_t>(total));
    auto* at = reinterpret_cast<char*>(piece.data());
    for (std::size_t i = 0; i < versions.size(); ++i) {
        if (i > 0) {
            if (!versions[i - 1].text.ends_with('\n')) *at++ = '\n';
            *at++ = '\n';
            std::memcpy(at, lines[i - 1].data(), lines[i - 1].size());
            at += lines[i - 1].size();
            *at++ = '\n';
        }
        std::memcpy(at, versions[i].text.data(), versions[i].text.size());
        at += versions[i].text.size();
    }
    *at = '\0';
    length = static_cast<std::uint32_t>(total);
    return piece.data();
}

const std::uint8_t* WipedTexts::copy(const std::uint8_t* data, std::uint32_t length) {
    SecureBytes& piece = pieces.emplace_back(data, data + length);
    return piece.data();
}

}  // namespace velk
