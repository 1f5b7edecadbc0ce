#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "journal/DayKey.h"

namespace velk {

// "2005-12-21" for (2005 << 16) | 354. Like formatDayKey, the date is
// 1 January of the key's year plus the key's day count, so a count past the
// year's last day runs on into the next year.
std::string isoDate(DayKey key);

// The key of a date written YYYY-MM-DD (a real calendar date, years 0001 to
// 9999); nothing for any other text.
std::optional<DayKey> parseIsoDate(std::string_view text);

// The UTF-8 form of formatDayKey(key).
std::string longDate(DayKey key);

}  // namespace velk
