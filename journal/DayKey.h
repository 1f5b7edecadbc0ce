#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "Calendar.h"

namespace velk {

// Year in the high 16 bits, zero-based day of the year in the low 16 bits.
// Compared as unsigned numbers, keys are in date order.
using DayKey = std::uint32_t;

// The highest day count of a key: 365 is 31 December of a leap year.
inline constexpr unsigned LAST_DAY_OF_YEAR = 365;
// The years that a valid key names, as YYYY-MM-DD can write them.
inline constexpr unsigned FIRST_KEY_YEAR = 1;
inline constexpr unsigned LAST_KEY_YEAR = 9999;

constexpr DayKey makeDayKey(unsigned year, unsigned dayOfYear) {
    return (static_cast<DayKey>(year & 0xFFFF) << 16) | (dayOfYear & 0xFFFF);
}

constexpr unsigned yearOf(DayKey key) { return key >> 16; }
constexpr unsigned dayCountOf(DayKey key) { return key & 0xFFFF; }

// Whether the key names a real date: a year from 1 to 9999 and a day count
// inside that year. Keys that velk makes from the clock always do; a key
// from elsewhere (an import) must.
constexpr bool isValidDayKey(DayKey key) {
    const unsigned year = yearOf(key);
    return year >= FIRST_KEY_YEAR && year <= LAST_KEY_YEAR && dayCountOf(key) < daysInYear(year);
}

// The day after and the day before a real date's key, across the end of a
// year (a leap year's too).
constexpr DayKey nextDayKey(DayKey key) {
    const unsigned year = yearOf(key);
    return dayCountOf(key) + 1 < daysInYear(year) ? key + 1 : makeDayKey(year + 1, 0);
}
constexpr DayKey previousDayKey(DayKey key) {
    const unsigned year = yearOf(key);
    return dayCountOf(key) > 0 ? key - 1 : makeDayKey(year - 1, daysInYear(year - 1) - 1);
}

// The key of a real date of the years 1 to 9999; nothing for any other.
std::optional<DayKey> dayKeyOf(std::int64_t year, unsigned month, unsigned day);

// The date that a key names: 1 January of the key's year plus the key's day
// count, which may run on into later months and years (only a damaged
// header has such a key). Computed on the calendar alone, so that no time
// zone or daylight-saving rule can move it to a neighbouring day.
CivilDate dateOfDayKey(DayKey key);

// The journal day of the moment `now`: a day runs from 07:00 to 07:00 local time.
DayKey journalDayAt(std::time_t now);

// journalDayAt(now), after bringing the time-zone settings up to date: today,
// by the system's clock unless the caller hands the moment from its own.
DayKey currentJournalDay(std::time_t now = std::time(nullptr));

// "Wednesday, December 21, 2005", independent of the user's locale.
std::u16string formatDayKey(DayKey key);
// The same in UTF-8.
std::string longDateText(DayKey key);

}  // namespace velk
