#include "DayKey.h"

#include <array>
#include <cstdint>

namespace velk {

namespace {

constexpr int JOURNAL_DAY_START_HOUR = 7;

void appendNumber(std::string& out, std::int64_t value, int minDigits) {
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + value % 10));
        value /= 10;
    } while (value > 0);
    while (static_cast<int>(digits.size()) < minDigits) digits.insert(digits.begin(), '0');
    out += digits;
}

// Reads exactly `count` decimal digits.
std::optional<unsigned> digits(std::string_view text, std::size_t at, std::size_t count) {
    unsigned value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return value;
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
    const CivilDate date = civilDate(days);
    return makeDayKey(static_cast<unsigned>(date.year), static_cast<unsigned>(days - daysToNewYear(date.year)));
}

DayKey currentJournalDay(std::time_t now) {
    tzset();
    return journalDayAt(now);
}

std::optional<DayKey> dayKeyOf(std::int64_t year, unsigned month, unsigned day) {
    if (year < FIRST_KEY_YEAR || year > LAST_KEY_YEAR || month < 1 || month > 12) return std::nullopt;
    if (day < 1 || day > daysInMonth(year, month)) return std::nullopt;
    unsigned dayOfYear = day - 1;
    for (unsigned m = 1; m < month; ++m) dayOfYear += daysInMonth(year, m);
    return makeDayKey(static_cast<unsigned>(year), dayOfYear);
}

CivilDate dateOfDayKey(DayKey key) { return civilDate(daysToNewYear(yearOf(key)) + dayCountOf(key)); }

std::string longDate(DayKey key) {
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

std::string isoDate(DayKey key) {
    const CivilDate date = dateOfDayKey(key);
    std::string text;
    appendNumber(text, date.year, 4);
    text += '-';
    appendNumber(text, date.month, 2);
    text += '-';
    appendNumber(text, date.day, 2);
    return text;
}

std::optional<DayKey> parseIsoDate(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    const auto year = digits(text, 0, 4);
    const auto month = digits(text, 5, 2);
    const auto day = digits(text, 8, 2);
    if (!year || !month || !day) return std::nullopt;
    return dayKeyOf(*year, *month, *day);
}

}  // namespace velk
