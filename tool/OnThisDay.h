#pragma once

// Which days of earlier years a day recalls: "what did I write a year ago today".

#include "journal/DayKey.h"

namespace velk {

// Whether `day` lies in a year before `today`'s and on the same month and
// day. A February 29 falls on February 28 of a year that has none, so that
// it comes back every year; in a leap year it waits for the 29th.
bool fallsOnThisDay(DayKey day, DayKey today);

}  // namespace velk
