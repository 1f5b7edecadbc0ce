#include "Calendar.h"

namespace velk {

namespace {

template <bool LEAP>
constexpr std::array<MonthDay, 366> makeMonthDays() {
    std::array<MonthDay, 366> table{};
    unsigned at = 0;
    for (unsigned month = 1; month <= 12; ++month) {
        for (unsigned day = 1; day <= daysInMonth(LEAP ? 2000 : 2001, month); ++day) {
            table[at++] = {static_cast<std::uint8_t>(month), static_cast<std::uint8_t>(day)};
        }
    }
    return table;
}

constexpr std::array<MonthDay, 366> COMMON_YEAR = makeMonthDays<false>();
constexpr std::array<MonthDay, 366> LEAP_YEAR = makeMonthDays<true>();
static_assert(COMMON_YEAR[364].month == 12 && COMMON_YEAR[364].day == 31 && COMMON_YEAR[365].month == 0);
static_assert(LEAP_YEAR[59].month == 2 && LEAP_YEAR[59].day == 29 && LEAP_YEAR[365].day == 31);

constexpr std::int64_t DAYS_PER_400_YEARS = 146097;

// Leap days in the years 1 to year (0 for year 0 and before, counted back
// the same way): the floor divisions keep it right for negative years.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

std::int64_t leapDaysThrough(std::int64_t year) {
    return floorDiv(year, 4) - floorDiv(year, 100) + floorDiv(year, 400);
}

}  // namespace

const std::array<MonthDay, 366>& monthDaysOf(bool leapYear) { return leapYear ? LEAP_YEAR : COMMON_YEAR; }

std::int64_t daysToNewYear(std::int64_t year) {
    // Year 0 is a leap year: the days from 1 January of year 0.
    const auto fromYearZero = [](std::int64_t y) { return y * 365 + leapDaysThrough(y - 1) + 1; };
    return fromYearZero(year) - fromYearZero(1970);
}

unsigned weekdayOf(std::int64_t days) {
    // 1 January 1970 was a Thursday.
    return static_cast<unsigned>(((days % 7) + 11) % 7);
}

CivilDate civilDate(std::int64_t days) {
    // Whole 400-year cycles first, so that the year loop below runs at most 400 times.
    const std::int64_t cycles = floorDiv(days - daysToNewYear(0), DAYS_PER_400_YEARS);
    std::int64_t year = cycles * 400;
    std::int64_t dayOfYear = days - daysToNewYear(year);
    while (dayOfYear >= daysInYear(year)) dayOfYear -= daysInYear(year++);
    const MonthDay date = monthDaysOf(isLeapYear(year))[static_cast<std::size_t>(dayOfYear)];
    return {year, date.month, date.day, weekdayOf(days)};
}

}  // namespace velk
