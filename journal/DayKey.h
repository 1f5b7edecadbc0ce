#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace velk {

// Year in the high 16 bits, zero-based day of the year in the low 16 bits.
// Compared as unsigned numbers, keys are in date order.
using DayKey = std::uint32_t;

constexpr DayKey makeDayKey(unsigned year, unsigned dayOfYear) {
    return (static_cast<DayKey>(year & 0xFFFF) << 16) | (dayOfYear & 0xFFFF);
}

// The journal day of the moment `now`: a day runs from 07:00 to 07:00 local time.
DayKey journalDayAt(std::time_t now);

// journalDayAt(the current time), after bringing the time-zone settings up to date.
DayKey currentJournalDay();

// "Wednesday, December 21, 2005", independent of the user's locale.
std::u16string formatDayKey(DayKey key);

}  // namespace velk
