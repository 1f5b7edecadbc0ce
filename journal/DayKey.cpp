#include "DayKey.h"

#include <array>
#include <cstdint>

namespace velk {

namespace {

constexpr int JOURNAL_DAY_START_HOUR = 7;
constexpr std::time_t SECONDS_PER_DAY = 86400;

constexpr std::array<const char16_t*, 7> WEEKDAY_NAMES = {
    u"Sunday", u"Monday", u"Tuesday", u"Wednesday", u"Thursday", u"Friday", u"Saturday"};
constexpr std::array<const char16_t*, 12> MONTH_NAMES = {
    u"January", u"February", u"March",     u"April",   u"May",      u"June",
    u"July",    u"August",   u"September", u"October", u"November", u"December"};

struct CivilDate {
    std::int64_t year;
    unsigned month;  // 1..12
    unsigned day;    // 1..31
};

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    year -= month <= 2;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

CivilDate civilFromDays(std::int64_t days) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;
    const unsigned day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    const unsigned month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    const std::int64_t year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2);
    return {year, month, day};
}

void appendNumber(std::u16string& out, std::int64_t value, int minDigits) {
    std::u16string digits;
    do {
        digits.insert(digits.begin(), static_cast<char16_t>(u'0' + value % 10));
        value /= 10;
    } while (value > 0);
    while (static_cast<int>(digits.size()) < minDigits) digits.insert(digits.begin(), u'0');
    out += digits;
}

}  // namespace

DayKey journalDayAt(std::time_t now) {
    std::tm local{};
    localtime_r(&now, &local);
    // Text written after midnight but before seven belongs to the day before.
    // The step back is exactly one day of seconds, not one calendar day.
    if (local.tm_hour < JOURNAL_DAY_START_HOUR) {
        const std::time_t earlier = now - SECONDS_PER_DAY;
        localtime_r(&earlier, &local);
    }
    return makeDayKey(static_cast<unsigned>(local.tm_year + 1900),
                      static_cast<unsigned>(local.tm_yday));
}

DayKey currentJournalDay() {
    tzset();
    return journalDayAt(std::time(nullptr));
}

// The date is 1 January of the key's year plus the key's day count, which may
// run on into later months and years. Computed on the calendar alone, so that
// no time zone or daylight-saving rule can move it to a neighbouring day.
std::u16string formatDayKey(DayKey key) {
    const std::int64_t year = key >> 16;
    const std::int64_t days = daysFromCivil(year, 1, 1) + (key & 0xFFFF);
    const CivilDate date = civilFromDays(days);
    // 1970-01-01 was a Thursday.
    const auto weekday = static_cast<std::size_t>(((days % 7) + 11) % 7);

    std::u16string text = WEEKDAY_NAMES[weekday];
    text += u", ";
    text += MONTH_NAMES[date.month - 1];
    text += u' ';
    appendNumber(text, date.day, 2);
    text += u", ";
    appendNumber(text, date.year, 4);
    return text;
}

}  // namespace velk
