#pragma once

#include <string>
#include <string_view>

#include "journal/DayKey.h"

namespace velk {

// The texts that longDate and isoDate give, for day after day of an export:
// the calendar of one year is worked out once, and each text is put together
// from tables. Keys whose day count runs past the end of their year (only a
// damaged header has one) go the long way.
class DateTexts {
public:
    // Valid until the next call.
    std::string_view longDate(DayKey key);
    std::string_view isoDate(DayKey key);

private:
    // False when the key's day lies outside its own year.
    bool locate(DayKey key);

    unsigned year_ = 0x10000;  // none yet: years are 16-bit
    bool leap_ = false;
    unsigned firstWeekday_ = 0;  // of 1 January; 0 is Sunday
    char yearDigits_[8] = {};
    std::size_t yearLength_ = 0;
    unsigned month_ = 0;  // of the located day, 1..12
    unsigned dayOfMonth_ = 0;
    unsigned weekday_ = 0;
    char text_[64] = {};
    std::string other_;
};

}  // namespace velk
