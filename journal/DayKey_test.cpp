#include "journal/DayKey.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace velk {
namespace {

TEST(DayKeyTest, KeysCompareInDateOrder) {
    EXPECT_EQ(makeDayKey(2005, 354), 0x07D50162u);
    EXPECT_LT(makeDayKey(2005, 364), makeDayKey(2006, 0));
    EXPECT_LT(makeDayKey(2008, 59), makeDayKey(2008, 60));
}

TEST(FormatDayKeyTest, LongDateInEnglish) {
    struct Case {
        DayKey key;
        std::u16string text;
    };
    const Case cases[] = {
        {makeDayKey(2005, 354), u"Wednesday, December 21, 2005"},
        {makeDayKey(2006, 62), u"Saturday, March 04, 2006"},
        {makeDayKey(2005, 365), u"Sunday, January 01, 2006"},  // runs on into the next year
        {makeDayKey(2008, 59), u"Friday, February 29, 2008"},
        {makeDayKey(2008, 365), u"Wednesday, December 31, 2008"},
        {makeDayKey(2026, 355), u"Tuesday, December 22, 2026"},
        {makeDayKey(1970, 0), u"Thursday, January 01, 1970"},
        {makeDayKey(1900, 59), u"Thursday, March 01, 1900"},  // 1900 was no leap year
        {makeDayKey(2000, 59), u"Tuesday, February 29, 2000"},
        {makeDayKey(5, 0), u"Saturday, January 01, 0005"},
        {makeDayKey(65535, 0xFFFF), u"Wednesday, June 06, 65714"},  // extreme key, no crash
    };
    for (const Case& c : cases) EXPECT_EQ(formatDayKey(c.key), c.text) << std::hex << c.key;
}

// Fixes the process's time zone for one test and restores it afterwards.
class JournalDayTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("TZ");
        hadTz = old != nullptr;
        if (hadTz) oldTz = old;
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
    }
    void TearDown() override {
        if (hadTz) setenv("TZ", oldTz.c_str(), 1);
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
    bool hadTz = false;
    std::string oldTz;
};

TEST_F(JournalDayTest, DayStartsAtSevenLocalTime) {
    struct Case {
        const char* what;
        std::time_t moment;
        DayKey day;
    };
    // Berlin is UTC+1 in winter and UTC+2 in summer.
    const Case cases[] = {
        {"06:59:59 is still yesterday", utc(2026, 12, 22, 5, 59, 59), makeDayKey(2026, 354)},
        {"07:00:00 is today", utc(2026, 12, 22, 6, 0, 0), makeDayKey(2026, 355)},
        {"23:59:59 is today", utc(2026, 12, 22, 22, 59, 59), makeDayKey(2026, 355)},
        {"after New Year's midnight", utc(2005, 12, 31, 23, 30, 0), makeDayKey(2005, 364)},
        {"after New Year's midnight, leap", utc(2008, 12, 31, 23, 30, 0), makeDayKey(2008, 365)},
        // Clocks went forward on Sunday 2026-03-29: on Monday at 00:30 one day
        // of seconds earlier is Saturday 23:30; from 01:00 it is Sunday.
        {"spring forward, Monday 00:30", utc(2026, 3, 29, 22, 30, 0), makeDayKey(2026, 86)},
        {"spring forward, Monday 01:00", utc(2026, 3, 29, 23, 0, 0), makeDayKey(2026, 87)},
    };
    for (const Case& c : cases) EXPECT_EQ(journalDayAt(c.moment), c.day) << c.what;
}

}  // namespace
}  // namespace velk
