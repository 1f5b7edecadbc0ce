/*
 * Converts day keys to and from YYYY-MM-DD text and leaves the long form to longDateText. Parsing
 * checks the shape of the text, then its digits; month and day ranges are not tested here.
 */
#include "IsoDate.h"

#include <cstdio>

namespace velk {

namespace {

// Reads exactly `count` decimal digits.
std::optional<unsigned> digits(std::string_view text, std::size_t at, std::size_t count) {
    unsigned value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return value;
}

}  // namespace

std::string isoDate(DayKey key) {
    const CivilDate date = dateOfDayKey(key);
    char text[32];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02u", static_cast<long long>(date.year), date.month,
                  date.day);
    return text;
}

std::optional<DayKey> parseIsoDate(std::string_view text) {
    // The length test comes first: it makes text[4], text[7] and the positions passed to digits
    // valid, as digits checks no bounds.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    const auto year = digits(text, 0, 4);
    const auto month = digits(text, 5, 2);
    const auto day = digits(text, 8, 2);
    if (!year || !month || !day) return std::nullopt;
    return dayKeyOf(*year, *month, *day);
}

std::string longDate(DayKey key) { return longDateText(key); }

}  // namespace velk
