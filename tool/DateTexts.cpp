/*
 * Builds the date texts of an export's days: locate splits a key and keeps what belongs to its
 * year, so later keys of the same year skip that work, and longDate and isoDate then put the
 * pieces together in the shared text_ buffer. A key that locate rejects goes to the free functions
 * of the same names, whose result other_ holds.
 */
#include "DateTexts.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "journal/DayKey.h"

namespace velk {

namespace {

char* put(char* at, std::string_view piece) {
    std::memcpy(at, piece.data(), piece.size());
    return at + piece.size();
}

// Takes values below 100; a larger one would put a character beyond '9' in the first place.
char* putTwoDigits(char* at, unsigned value) {
    at[0] = static_cast<char>('0' + value / 10);
    at[1] = static_cast<char>('0' + value % 10);
    return at + 2;
}

}  // namespace

bool DateTexts::locate(DayKey key) {
    const unsigned keyYear = yearOf(key);
    const unsigned dayCount = dayCountOf(key);
    if (keyYear != year_) {
        year_ = keyYear;
        leap_ = isLeapYear(year_);
        firstWeekday_ = weekdayOf(daysToNewYear(year_));
        char digits[8];
        std::size_t count = 0;
        unsigned rest = year_;
        do {
            digits[count++] = static_cast<char>('0' + rest % 10);
            rest /= 10;
        } while (rest > 0);
        while (count < 4) digits[count++] = '0';
        // The digits were gathered lowest first and padded at the high end, so year 5 is "5000"
        // here and becomes "0005".
        for (std::size_t i = 0; i < count; ++i) yearDigits_[i] = digits[count - 1 - i];
        yearLength_ = count;
    }
    // Must come before the table lookup, which dayCount would otherwise overrun.
    if (dayCount >= daysInYear(year_)) return false;
    const MonthDay date = monthDaysOf(leap_)[dayCount];
    month_ = date.month;
    dayOfMonth_ = date.day;
    // 2010 begins on a Friday (5), so day count 59, 1 March, gives (5 + 59) % 7 = 1, a Monday.
    weekday_ = (firstWeekday_ + dayCount) % 7;
    return true;
}

std::string_view DateTexts::longDate(DayKey key) {
    if (!locate(key)) {
        other_ = velk::longDate(key);
        return other_;
    }
    char* at = put(text_, WEEKDAY_NAMES[weekday_]);
    at = put(at, ", ");
    at = put(at, MONTH_NAMES[month_ - 1]);
    *at++ = ' ';
    at = putTwoDigits(at, dayOfMonth_);
    at = put(at, ", ");
    at = put(at, {yearDigits_, yearLength_});
    return {text_, static_cast<std::size_t>(at - text_)};
}

std::string_view DateTexts::isoDate(DayKey key) {
    if (!locate(key)) {
        other_ = velk::isoDate(key);
        return other_;
    }
    char* at = put(text_, {yearDigits_, yearLength_});
    *at++ = '-';
    at = putTwoDigits(at, month_);
    *at++ = '-';
    at = putTwoDigits(at, dayOfMonth_);
    return {text_, static_cast<std::size_t>(at - text_)};
}

}  // namespace velk
