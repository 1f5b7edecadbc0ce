#include "journal/DayKey.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <tuple>
#include <vector>

namespace velk {
namespace {

TEST(DayKeyTest, KeysCompareInDateOrder) {
    EXPECT_EQ(makeDayKey(2005, 354), 0x07D50162u);
    EXPECT_LT(makeDayKey(2005, 364), makeDayKey(2006, 0));
    EXPECT_LT(makeDayKey(2008, 59), makeDayKey(2008, 60));
}

TEST(LongDateTest, InEnglish) {
    struct Case {
        DayKey key;
        const char* text;
    };
    const Case cases[] = {
        {makeDayKey(2005, 354), "Wednesday, December 21, 2005"},
        {makeDayKey(2006, 62), "Saturday, March 04, 2006"},
        {makeDayKey(2005, 365), "Sunday, January 01, 2006"},  // runs on into the next year
        {makeDayKey(2008, 59), "Friday, February 29, 2008"},
        {makeDayKey(2008, 365), "Wednesday, December 31, 2008"},
        {makeDayKey(2026, 355), "Tuesday, December 22, 2026"},
        {makeDayKey(1970, 0), "Thursday, January 01, 1970"},
        {makeDayKey(1900, 59), "Thursday, March 01, 1900"},  // 1900 was no leap year
        {makeDayKey(2000, 59), "Tuesday, February 29, 2000"},
        {makeDayKey(5, 0), "Saturday, January 01, 0005"},
        {makeDayKey(65535, 0xFFFF), "Wednesday, June 06, 65714"},  // extreme key, no crash
    };
    for (const Case& c : cases) EXPECT_EQ(longDate(c.key), c.text) << std::hex << c.key;
}

TEST(IsoDateTest, KeysAndDatesBothWays) {
    struct Case {
        DayKey key;
        const char* date;
    };
    const Case cases[] = {
        {makeDayKey(2005, 354), "2005-12-21"},
        {makeDayKey(2008, 59), "2008-02-29"},
        {makeDayKey(2006, 0), "2006-01-01"},
        {makeDayKey(2004, 365), "2004-12-31"},
        {makeDayKey(2025, 59), "2025-03-01"},
        {makeDayKey(2026, 355), "2026-12-22"},
        {makeDayKey(5, 0), "0005-01-01"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isoDate(c.key), c.date);
        EXPECT_EQ(parseIsoDate(c.date), c.key) << c.date;
    }
    // As for the long date, a count past the year's end runs on into the next.
    EXPECT_EQ(isoDate(makeDayKey(2005, 365)), "2006-01-01");
}

TEST(IsoDateTest, RejectsWhatIsNoCalendarDate) {
    for (const char* text : {"2005-02-29", "2005-13-01", "2005-00-10", "2005-1-01", "0000-01-01",
                             "2005-12-21x", "2005/12/21", "", "abcd-ef-gh"}) {
        EXPECT_FALSE(parseIsoDate(text).has_value()) << text;
    }
}

// The calendar against the C library's own (proleptic Gregorian, as ours):
// every day of four centuries around today, and one in 97 of the years 1 to
// 9999, with the weekday and the way a day key names the day.
TEST(CalendarTest, AgreesWithTheCLibrarysCalendar) {
    const auto check = [](std::int64_t days) {
        std::time_t moment = static_cast<std::time_t>(days) * 86400;
        std::tm expected{};
        ASSERT_NE(gmtime_r(&moment, &expected), nullptr);
        const CivilDate date = civilDate(days);
        ASSERT_EQ(date.year, expected.tm_year + 1900) << days;
        ASSERT_EQ(date.month, static_cast<unsigned>(expected.tm_mon + 1)) << days;
        ASSERT_EQ(date.day, static_cast<unsigned>(expected.tm_mday)) << days;
        ASSERT_EQ(date.weekday, static_cast<unsigned>(expected.tm_wday)) << days;
        const DayKey key = makeDayKey(static_cast<unsigned>(date.year), static_cast<unsigned>(expected.tm_yday));
        ASSERT_EQ(daysToNewYear(date.year) + expected.tm_yday, days);
        ASSERT_TRUE(isValidDayKey(key)) << std::hex << key;
        ASSERT_EQ(dayKeyOf(date.year, date.month, date.day), key) << days;
        const CivilDate named = dateOfDayKey(key);
        ASSERT_EQ(std::tie(named.year, named.month, named.day), std::tie(date.year, date.month, date.day));
    };
    for (std::int64_t days = daysToNewYear(1800); days < daysToNewYear(2200); ++days) check(days);
    // Stepping a key a day on or back agrees with the calendar's count of days.
    for (std::int64_t days = daysToNewYear(1899); days < daysToNewYear(2101); ++days) {
        const CivilDate date = civilDate(days);
        const CivilDate next = civilDate(days + 1);
        const DayKey key = *dayKeyOf(date.year, date.month, date.day);
        const DayKey after = *dayKeyOf(next.year, next.month, next.day);
        ASSERT_EQ(nextDayKey(key), after) << days;
        ASSERT_EQ(previousDayKey(after), key) << days;
    }
    for (std::int64_t days = daysToNewYear(1); days < daysToNewYear(10000); days += 97) check(days);
}

// One rule decides which keys name a real date: a year from 1 to 9999 and
// a day count inside it. The same rule makes a date into a key.
TEST(DayKeyTest, OnlyRealDatesOfTheYearsOneTo9999AreValid) {
    struct Case {
        DayKey key;
        bool valid;
    };
    const Case keys[] = {
        {makeDayKey(2005, 364), true},   {makeDayKey(2005, 365), false},  // no leap year
        {makeDayKey(2004, 365), true},   {makeDayKey(2004, 366), false},
        {makeDayKey(1900, 365), false},  {makeDayKey(2000, 365), true},   // centuries
        {makeDayKey(1, 0), true},        {makeDayKey(0, 10), false},
        {makeDayKey(9999, 364), true},   {makeDayKey(10000, 0), false},
        {makeDayKey(65535, 0), false},   {makeDayKey(2024, 0xFFFF), false},
    };
    for (const Case& c : keys) EXPECT_EQ(isValidDayKey(c.key), c.valid) << std::hex << c.key;

    struct Date {
        std::int64_t year;
        unsigned month, day;
        std::optional<DayKey> key;
    };
    const Date dates[] = {
        {2005, 12, 21, makeDayKey(2005, 354)}, {2008, 2, 29, makeDayKey(2008, 59)},
        {2004, 12, 31, makeDayKey(2004, 365)}, {2005, 2, 29, std::nullopt},
        {1900, 2, 29, std::nullopt},           {2005, 4, 31, std::nullopt},
        {2005, 13, 1, std::nullopt},           {2005, 0, 1, std::nullopt},
        {2005, 1, 0, std::nullopt},            {0, 1, 1, std::nullopt},
        {10000, 1, 1, std::nullopt},           {9999, 12, 31, makeDayKey(9999, 364)},
    };
    for (const Date& d : dates) EXPECT_EQ(dayKeyOf(d.year, d.month, d.day), d.key) << d.year << "-" << d.month << "-" << d.day;
}

// Restores the process's time zone after each test.
class JournalDayTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("TZ");
        hadTz_ = old != nullptr;
        if (hadTz_) oldTz_ = old;
    }
    void TearDown() override {
        if (hadTz_) setenv("TZ", oldTz_.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
    static std::time_t utc(int year, int month, int day, int hour, int minute, int second) {
        std::tm t{};
        t.tm_year = year - 1900;
        t.tm_mon = month - 1;
        t.tm_mday = day;
        t.tm_hour = hour;
        t.tm_min = minute;
        t.tm_sec = second;
        return timegm(&t);
    }

private:
    bool hadTz_ = false;
    std::string oldTz_;
};

struct DayCase {
    const char* zone;
    const char* what;
    std::time_t moment;
    DayKey day;
};

void expectDays(const std::vector<DayCase>& cases) {
    for (const DayCase& c : cases) {
        setenv("TZ", c.zone, 1);
        tzset();
        EXPECT_EQ(journalDayAt(c.moment), c.day) << c.zone << ": " << c.what;
    }
}

TEST_F(JournalDayTest, DayStartsAtSevenLocalTime) {
    // Berlin is UTC+1 in winter and UTC+2 in summer.
    expectDays({
        {"Europe/Berlin", "06:59:59 is still yesterday", utc(2026, 12, 22, 5, 59, 59), makeDayKey(2026, 354)},
        {"Europe/Berlin", "07:00:00 is today", utc(2026, 12, 22, 6, 0, 0), makeDayKey(2026, 355)},
        {"Europe/Berlin", "23:59:59 is today", utc(2026, 12, 22, 22, 59, 59), makeDayKey(2026, 355)},
        {"Europe/Berlin", "after New Year's midnight", utc(2005, 12, 31, 23, 30, 0), makeDayKey(2005, 364)},
        {"Europe/Berlin", "after New Year's midnight, leap", utc(2008, 12, 31, 23, 30, 0), makeDayKey(2008, 365)},
        {"Europe/Berlin", "1 March at 00:30 of a leap year", utc(2008, 2, 29, 23, 30, 0), makeDayKey(2008, 59)},
        {"UTC", "no zone offset at all", utc(2026, 6, 1, 6, 59, 59), makeDayKey(2026, 150)},
    });
}

// The night after a clock change is 23 or 25 hours long: one calendar day
// back is the day before, where 86,400 seconds back may be two days before.
TEST_F(JournalDayTest, TheNightAfterAClockChangeBelongsToTheDayBefore) {
    expectDays({
        // Berlin: forward on Sunday 2026-03-29 (02:00 CET -> 03:00 CEST), back on 2026-10-25.
        {"Europe/Berlin", "spring, Monday 00:30", utc(2026, 3, 29, 22, 30, 0), makeDayKey(2026, 87)},
        {"Europe/Berlin", "spring, Monday 00:59", utc(2026, 3, 29, 22, 59, 0), makeDayKey(2026, 87)},
        {"Europe/Berlin", "spring, Monday 06:59", utc(2026, 3, 30, 4, 59, 0), makeDayKey(2026, 87)},
        {"Europe/Berlin", "spring, Sunday 01:30 before the change", utc(2026, 3, 29, 0, 30, 0), makeDayKey(2026, 86)},
        {"Europe/Berlin", "spring, Sunday 03:30 after the change", utc(2026, 3, 29, 1, 30, 0), makeDayKey(2026, 86)},
        {"Europe/Berlin", "spring, Sunday 07:00", utc(2026, 3, 29, 5, 0, 0), makeDayKey(2026, 87)},
        {"Europe/Berlin", "autumn, Sunday 02:30 the second time", utc(2026, 10, 25, 1, 30, 0), makeDayKey(2026, 296)},
        {"Europe/Berlin", "autumn, Monday 00:30", utc(2026, 10, 25, 23, 30, 0), makeDayKey(2026, 297)},
        {"Europe/Berlin", "autumn, Monday 06:59", utc(2026, 10, 26, 5, 59, 0), makeDayKey(2026, 297)},
        // New York: forward on Sunday 2026-03-08, back on Sunday 2026-11-01.
        {"America/New_York", "spring, Monday 00:30", utc(2026, 3, 9, 4, 30, 0), makeDayKey(2026, 66)},
        {"America/New_York", "spring, Sunday 03:30", utc(2026, 3, 8, 7, 30, 0), makeDayKey(2026, 65)},
        {"America/New_York", "autumn, Sunday 01:30 the second time", utc(2026, 11, 1, 6, 30, 0), makeDayKey(2026, 303)},
        {"America/New_York", "autumn, Monday 00:30", utc(2026, 11, 2, 5, 30, 0), makeDayKey(2026, 304)},
        // Dublin keeps its summer time as standard and winter as negative
        // daylight saving: the same nights, the other way round in tzdata.
        {"Europe/Dublin", "spring, Monday 00:30", utc(2026, 3, 29, 23, 30, 0), makeDayKey(2026, 87)},
        {"Europe/Dublin", "autumn, Monday 00:30", utc(2026, 10, 26, 0, 30, 0), makeDayKey(2026, 297)},
    });
}

}  // namespace
}  // namespace velk
