#pragma once

// The days the tests write on, in one place: three days in a row from
// Thursday, January 11, 2024; and, for the programs, a today with a day
// some weeks before it and one after.

#include "journal/DayKey.h"

namespace velk {

inline constexpr DayKey D1 = makeDayKey(2024, 10);
inline constexpr DayKey D2 = makeDayKey(2024, 11);
inline constexpr DayKey D3 = makeDayKey(2024, 12);

inline constexpr DayKey EARLIER = makeDayKey(2024, 10);
inline constexpr DayKey TODAY = makeDayKey(2024, 40);
inline constexpr DayKey LATER = makeDayKey(2024, 50);

}  // namespace velk
