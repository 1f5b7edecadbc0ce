#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velk {

// Finds a pattern of ASCII in UTF-8 text without regard to ASCII case,
// sixteen bytes at a time, and with it every character past ASCII whose
// case folding is part of the pattern (ß of "ss", the Kelvin sign of "k"):
// there only an exact comparison can tell.
class AsciiScan {
public:
    // folded: the pattern folded, lower-case ASCII without '\n', not empty.
    explicit AsciiScan(std::string folded);

    enum class Found { Nothing, Pattern, FoldingCharacter };
    struct Hit {
        Found what = Found::Nothing;
        std::size_t at = 0;
    };
    // The first place at or after `from` where the pattern stands or such a
    // character begins.
    Hit next(std::string_view text, std::size_t from) const;

    std::size_t length() const { return pattern_.size(); }

private:
    bool patternAt(const char* at) const;
    bool foldingCharacterAt(std::string_view text, std::size_t at) const;

    std::string pattern_;
    // The UTF-8 forms of the characters whose folding the pattern holds, and
    // their distinct first bytes.
    std::vector<std::string> folding_;
    std::string leads_;
};

}  // namespace velk
