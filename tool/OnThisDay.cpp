#include "OnThisDay.h"

namespace velk {

bool fallsOnThisDay(DayKey day, DayKey today) {
    // By the dates the keys name, so that a key whose count runs past its
    // year's end (a damaged header) is taken for the day velk shows for it.
    const CivilDate date = dateOfDayKey(day);
    const CivilDate now = dateOfDayKey(today);
    if (date.year >= now.year) return false;
    if (date.month == now.month && date.day == now.day) return true;
    return date.month == 2 && date.day == 29 && now.month == 2 && now.day == 28 && !isLeapYear(now.year);
}

}  // namespace velk
