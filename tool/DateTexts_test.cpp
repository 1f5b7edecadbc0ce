#include "DateTexts.h"

#include <gtest/gtest.h>

#include <vector>

#include "IsoDate.h"

namespace velk {
namespace {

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
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isoDate(c.key), c.date);
        EXPECT_EQ(parseIsoDate(c.date), c.key) << c.date;
    }
    // Like formatDayKey, a count past the year's end runs on into the next.
    EXPECT_EQ(isoDate(makeDayKey(2005, 365)), "2006-01-01");
    EXPECT_EQ(longDate(makeDayKey(2005, 354)), "Wednesday, December 21, 2005");
}

// The export's fast date texts equal the slow ones for every key it may
// meet, in whatever order the years come.
TEST(DateTextsTest, EqualTheCalendarsOwnTexts) {
    std::vector<DayKey> keys;
    const auto everyDay = [&](unsigned first, unsigned last) {
        for (unsigned year = first; year <= last; ++year) {
            for (unsigned d = 0; d < 366; ++d) keys.push_back(makeDayKey(year, d));
        }
    };
    everyDay(0, 820);  // two 400-year cycles and a bit
    everyDay(1890, 2110);
    everyDay(9990, 10010);
    everyDay(65530, 65535);
    for (const unsigned year : {0u, 1999u, 2000u, 2100u, 65535u}) {
        for (unsigned d = 366; d <= 0xFFFF; d += 997) keys.push_back(makeDayKey(year, d));
        keys.push_back(makeDayKey(year, 0xFFFF));
    }
    DateTexts texts;
    const auto check = [&](DayKey key) {
        ASSERT_EQ(texts.longDate(key), longDate(key)) << std::hex << key;
        ASSERT_EQ(texts.isoDate(key), isoDate(key)) << std::hex << key;
    };
    for (const DayKey key : keys) check(key);
    for (std::size_t i = keys.size(); i > 7; i -= 7) check(keys[i - 1]);
    EXPECT_EQ(texts.longDate(makeDayKey(2010, 0)), "Friday, January 01, 2010");
    EXPECT_EQ(texts.longDate(makeDayKey(5, 59)), "Tuesday, March 01, 0005");
}

TEST(IsoDateTest, RejectsWhatIsNoCalendarDate) {
    for (const char* text : {"2005-02-29", "2005-13-01", "2005-00-10", "2005-1-01", "0000-01-01",
                             "2005-12-21x", "2005/12/21", "", "abcd-ef-gh"}) {
        EXPECT_FALSE(parseIsoDate(text).has_value()) << text;
    }
}

}  // namespace
}  // namespace velk
