#pragma once

// Moments of the nights after the clock changes of 2026 in two zones, for
// the tests of both programs' today: the night after a spring-forward is 23
// hours long, the night after a fall-back 25, and text written before seven
// belongs to the calendar day before either way.

#include <ctime>

#include "journal/DayKey.h"

namespace velk {

struct ClockChangeNight {
    const char* zone;  // for TZ
    const char* what;
    std::time_t moment;  // seconds since the epoch
    DayKey day;          // the journal day it belongs to
};

inline constexpr ClockChangeNight CLOCK_CHANGE_NIGHTS[] = {
    // Berlin: forward on Sunday 2026-03-29 (02:00 CET -> 03:00 CEST), back on Sunday 2026-10-25.
    {"Europe/Berlin", "Monday 00:30 after the spring-forward", 1774823400, makeDayKey(2026, 87)},  // 03-29 22:30 UTC
    {"Europe/Berlin", "Monday 06:59 after the spring-forward", 1774846740, makeDayKey(2026, 87)},  // 03-30 04:59 UTC
    {"Europe/Berlin", "Monday 00:30 after the fall-back", 1792971000, makeDayKey(2026, 297)},      // 10-25 23:30 UTC
    // New York: forward on Sunday 2026-03-08, back on Sunday 2026-11-01.
    {"America/New_York", "Monday 00:30 after the spring-forward", 1773030600, makeDayKey(2026, 66)},  // 03-09 04:30 UTC
    {"America/New_York", "Monday 06:59 after the spring-forward", 1773053940, makeDayKey(2026, 66)},  // 03-09 10:59 UTC
    {"America/New_York", "Monday 00:30 after the fall-back", 1793597400, makeDayKey(2026, 304)},      // 11-02 05:30 UTC
};

}  // namespace velk
