#pragma once

// How merge makes one text of a day out of the texts that several copies of
// a journal hold for it.

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/SecureBuffer.h"

namespace velk {

// One copy's text of a day, as velk shows it, and the name the joined text
// gives it.
struct DayVersion {
    std::string_view text;
    const std::string* label = nullptr;
};

// The texts worth keeping, in the order given: a text that another holds
// whole (the same text, or an earlier state of it that was written on) is
// left out, and a text that holds earlier ones takes the place of the first
// of them. Empty texts are none.
std::vector<DayVersion> distinctVersions(const std::vector<DayVersion>& versions);

// Plaintext kept for the new journal, each piece allocated once at its full
// size in a buffer that is wiped when it goes.
class WipedTexts {
public:

    // The first version's text, then for each further one a blank line, a
    // line `--- from "LABEL" ---` and its text; with the zero byte a stored
    // text ends in. Valid while the store lives; `length` counts the zero.
    const std::uint8_t* join(const std::vector<DayVersion>& versions, std::uint32_t& length);
    // A copy of data[0..length), valid while the store lives.
    const std::uint8_t* copy(const std::uint8_t* data, std::uint32_t length);

private:
    std::deque<SecureBytes> pieces;
};

// "--- from \"LABEL\" ---", the line that introduces another copy's text.
std::string fromLine(const std::string& label);

}  // namespace velk
