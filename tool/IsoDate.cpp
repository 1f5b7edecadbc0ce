#include "IsoDate.h"

#include <cstdint>
#include <cstdio>

#include "journal/Utf8.h"

namespace velk {

namespace {

bool isLeapYear(unsigned year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

unsigned daysInMonth(unsigned year, unsigned month) {
    static constexpr unsigned DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : DAYS[month - 1];
}

unsigned daysInYear(unsigned year) { return isLeapYear(year) ? 366 : 365; }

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
    unsigned year = key >> 16;
    unsigned dayCount = key & 0xFFFF;
    while (dayCount >= daysInYear(year)) {
        dayCount -= daysInYear(year);
        ++year;
    }
    unsigned month = 1;
    while (dayCount >= daysInMonth(year, month)) {
        dayCount -= daysInMonth(year, month);
        ++month;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u", year, month, dayCount + 1);
    return text;
}

std::optional<DayKey> parseIsoDate(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    const auto year = digits(text, 0, 4);
    const auto month = digits(text, 5, 2);
    const auto day = digits(text, 8, 2);
    if (!year || !month || !day || *year == 0 || *month < 1 || *month > 12) return std::nullopt;
    if (*day < 1 || *day > daysInMonth(*year, *month)) return std::nullopt;
    unsigned dayOfYear = *day - 1;
    for (unsigned m = 1; m < *month; ++m) dayOfYear += daysInMonth(*year, m);
    return makeDayKey(*year, dayOfYear);
}

std::string longDate(DayKey key) { return toUtf8(formatDayKey(key)); }

}  // namespace velk
