#include "DateTexts.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "IsoDate.h"

namespace velk {

namespace {

constexpr std::array<std::string_view, 7> WEEKDAYS = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                      "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> MONTHS = {"January", "February", "March",     "April",
                                                     "May",     "June",     "July",      "August",
                                                     "September", "October", "November", "December"};

bool isLeapYear(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Days from 1 January 1970 to 1 January of the year (proleptic Gregorian).
std::int64_t daysToNewYear(unsigned year) {
    const std::int64_t before = static_cast<std::int64_t>(year) - 1;
    const auto leapDays = [](std::int64_t y) { return y / 4 - y / 100 + y / 400; };
    // Year 0 is a leap year, so the count runs from the year -1 back to 0 too.
    return static_cast<std::int64_t>(year) * 365 + (year == 0 ? 0 : leapDays(before) + 1) -
           (1970 * 365 + leapDays(1969) + 1);
}

// For each day of the year, its month (1..12) and day of the month.
struct MonthDay {
    std::uint8_t month;
    std::uint8_t day;
};

template <bool LEAP>
constexpr std::array<MonthDay, 366> monthDays() {
    constexpr unsigned LENGTHS[12] = {31, LEAP ? 29u : 28u, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    std::array<MonthDay, 366> table{};
    unsigned at = 0;
    for (unsigned m = 0; m < 12; ++m) {
        for (unsigned d = 1; d <= LENGTHS[m]; ++d) {
            table[at++] = {static_cast<std::uint8_t>(m + 1), static_cast<std::uint8_t>(d)};
        }
    }
    return table;
}

constexpr std::array<MonthDay, 366> COMMON_YEAR = monthDays<false>();
constexpr std::array<MonthDay, 366> LEAP_YEAR = monthDays<true>();

char* put(char* at, std::string_view piece) {
    std::memcpy(at, piece.data(), piece.size());
    return at + piece.size();
}

char* putTwoDigits(char* at, unsigned value) {
    at[0] = static_cast<char>('0' + value / 10);
    at[1] = static_cast<char>('0' + value % 10);
    return at + 2;
}

}  // namespace

bool DateTexts::locate(DayKey key) {
    const unsigned keyYear = key >> 16;
    const unsigned dayCount = key & 0xFFFF;
    if (keyYear != year) {
        year = keyYear;
        leap = isLeapYear(year);
        const std::int64_t days = daysToNewYear(year);
        firstWeekday = static_cast<unsigned>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
        char digits[8];
        std::size_t count = 0;
        unsigned rest = year;
        do {
            digits[count++] = static_cast<char>('0' + rest % 10);
            rest /= 10;
        } while (rest > 0);
        while (count < 4) digits[count++] = '0';
        for (std::size_t i = 0; i < count; ++i) yearDigits[i] = digits[count - 1 - i];
        yearLength = count;
    }
    if (dayCount >= (leap ? 366u : 365u)) return false;
    const MonthDay date = (leap ? LEAP_YEAR : COMMON_YEAR)[dayCount];
    month = date.month;
    dayOfMonth = date.day;
    weekday = (firstWeekday + dayCount) % 7;
    return true;
}

std::string_view DateTexts::longDate(DayKey key) {
    if (!locate(key)) {
        other = velk::longDate(key);
        return other;
    }
    char* at = put(text, WEEKDAYS[weekday]);
    at = put(at, ", ");
    at = put(at, MONTHS[month - 1]);
    *at++ = ' ';
    at = putTwoDigits(at, dayOfMonth);
    at = put(at, ", ");
    at = put(at, {yearDigits, yearLength});
    return {text, static_cast<std::size_t>(at - text)};
}

std::string_view DateTexts::isoDate(DayKey key) {
    if (!locate(key)) {
        other = velk::isoDate(key);
        return other;
    }
    char* at = put(text, {yearDigits, yearLength});
    *at++ = '-';
    at = putTwoDigits(at, month);
    *at++ = '-';
    at = putTwoDigits(at, dayOfMonth);
    return {text, static_cast<std::size_t>(at - text)};
}

}  // namespace velk
