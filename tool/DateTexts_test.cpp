#include "DateTexts.h"

#include <gtest/gtest.h>

#include <vector>

#include "journal/DayKey.h"

namespace velk {
namespace {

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

}  // namespace
}  // namespace velk
