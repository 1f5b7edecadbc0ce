/*
 * Turns a moment or a calendar date into a day key, and a key back into a date or its English
 * text. The work runs on a plain count of days, so stepping back over New Year needs no case of
 * its own. journalDayAt uses the time zone as already set; currentJournalDay sets it first.
 */
#include "DayKey.h"

#include <array>
#include <cstdint>

namespace velk {

namespace {

constexpr int JOURNAL_DAY_START_HOUR = 7;

// Pads with leading zeros: 4 with minDigits 2 gives "04". The do loop yields one digit even for 0;
// value must not be negative.
void appendNumber(std::string& out, std::int64_t value, int minDigits) {
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + value % 10));
        value /= 10;
    } while (value > 0);
    while (static_cast<int>(digits.size()) < minDigits) digits.insert(digits.begin(), '0');
    out += digits;
}

}  // namespace

DayKey journalDayAt(std::time_t now) {
    std::tm local{};
    localtime_r(&now, &local);
    std::int64_t days = daysToNewYear(local.tm_year + std::int64_t{1900}) + local.tm_yday;
    // Text written after midnight but before seven belongs to the day before:
    // one calendar day back, however long the night was (23 or 25 hours
    // across a clock change).
    if (local.tm_hour < JOURNAL_DAY_START_HOUR) --days;
    // The year comes from the stepped-back count, not from local: 00:30 on 1 January 2006 gives
    // year 2005, day 364.
    const CivilDate date = civilDate(days);
    return makeDayKey(static_cast<unsigned>(date.year), static_cast<unsigned>(days - daysToNewYear(date.year)));
}

DayKey currentJournalDay(std::time_t now) {
    // localtime_r need not read TZ itself, so a changed zone could go unnoticed without this.
    tzset();
    return journalDayAt(now);
}

std::optional<DayKey> dayKeyOf(std::int64_t year, unsigned month, unsigned day) {
    if (year < FIRST_KEY_YEAR || year > LAST_KEY_YEAR || month < 1 || month > 12) return std::nullopt;
    if (day < 1 || day > daysInMonth(year, month)) return std::nullopt;
    // For 21 December 2005: 20, plus 334 for January to November, makes 354.
    unsigned dayOfYear = day - 1;
    for (unsigned m = 1; m < month; ++m) dayOfYear += daysInMonth(year, m);
    return makeDayKey(static_cast<unsigned>(year), dayOfYear);
}

CivilDate dateOfDayKey(DayKey key) { return civilDate(daysToNewYear(yearOf(key)) + dayCountOf(key)); }

std::string longDateText(DayKey key) {
    const CivilDate date = dateOfDayKey(key);
    std::string text(WEEKDAY_NAMES[date.weekday]);
    text += ", ";
    text += MONTH_NAMES[date.month - 1];
    text += ' ';
    appendNumber(text, date.day, 2);
    text += ", ";
    appendNumber(text, date.year, 4);
    return text;
}

// The names are ASCII: each byte is one unit.
std::u16string formatDayKey(DayKey key) {
    const std::string text = longDateText(key);
    return std::u16string(text.begin(), text.end());
}

}  // namespace velk
