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

char* putTwoDigits(char* at, unsigned value) {
    at[0] = static_cast<char>('0' + value / 10);
    at[1] = static_cast<char>('0' + value % 10);
    return at + 2;
}

}  // namespace

bool DateTexts::locate(DayKey key) {
    const unsigned keyYear = yearOf(key);
    const unsigned dayCount = dayCountOf(key);
    if (keyYear != year) {
        year = keyYear;
        leap = isLeapYear(year);
        firstWeekday = weekdayOf(daysToNewYear(year));
        char digits[8];
        std::size_t count = 0;
        unsigned rest = year;
        do {
            digits[count++] = static_cast<char>('0' + rest % 10);
            rest /= 10;
        } while (rest > 0);
        while (count < 4) digits[count++] = '0';
        for (std::size_t i = 0; i < count; ++i) yearDigits[i] = digits[count - 1 - i];
        yearLength = count;
    }
    if (dayCount >= daysInYear(year)) return false;
    const MonthDay date = monthDaysOf(leap)[dayCount];
    month = date.month;
    dayOfMonth = date.day;
    weekday = (firstWeekday + dayCount) % 7;
    return true;
}

std::string_view DateTexts::longDate(DayKey key) {
    if (!locate(key)) {
        other = velk::longDate(key);
        return other;
    }
    char* at = put(text, WEEKDAY_NAMES[weekday]);
    at = put(at, ", ");
    at = put(at, MONTH_NAMES[month - 1]);
    *at++ = ' ';
    at = putTwoDigits(at, dayOfMonth);
    at = put(at, ", ");
    at = put(at, {yearDigits, yearLength});
    return {text, static_cast<std::size_t>(at - text)};
}

std::string_view DateTexts::isoDate(DayKey key) {
    if (!locate(key)) {
        other = velk::isoDate(key);
        return other;
    }
    char* at = put(text, {yearDigits, yearLength});
    *at++ = '-';
    at = putTwoDigits(at, month);
    *at++ = '-';
    at = putTwoDigits(at, dayOfMonth);
    return {text, static_cast<std::size_t>(at - text)};
}

}  // namespace velk
