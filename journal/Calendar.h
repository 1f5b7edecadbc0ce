#pragma once

// The proleptic Gregorian calendar that day keys count in, and the English
// names that both programs give dates, whatever the user's locale.

#include <array>
#include <cstdint>
#include <string_view>

namespace velk {

inline constexpr std::array<std::string_view, 7> WEEKDAY_NAMES = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
inline constexpr std::array<std::string_view, 12> MONTH_NAMES = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};

constexpr bool isLeapYear(std::int64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

constexpr unsigned daysInYear(std::int64_t year) { return isLeapYear(year) ? 366 : 365; }

// REQUIRES: month 1..12.
constexpr unsigned daysInMonth(std::int64_t year, unsigned month) {
    constexpr unsigned LENGTHS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : LENGTHS[month - 1];
}

// A day of the year as month (1..12) and day of the month (1..31).
struct MonthDay {
    std::uint8_t month = 0;
    std::uint8_t day = 0;
};

// The calendar table: for each zero-based day of a common or a leap year,
// its month and day. The common year's entry 365 is empty.
const std::array<MonthDay, 366>& monthDaysOf(bool leapYear);

// Days from 1 January 1970 to 1 January of the year (negative before).
std::int64_t daysToNewYear(std::int64_t year);

// 0 for Sunday to 6 for Saturday, of the day `days` after 1 January 1970.
unsigned weekdayOf(std::int64_t days);

struct CivilDate {
    std::int64_t year = 0;
    unsigned month = 0;    // 1..12
    unsigned day = 0;      // 1..31
    unsigned weekday = 0;  // 0 Sunday .. 6 Saturday
};

// The date `days` after 1 January 1970 (negative before).
CivilDate civilDate(std::int64_t days);

}  // namespace velk
