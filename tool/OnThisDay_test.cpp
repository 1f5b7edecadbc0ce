#include <gtest/gtest.h>

#include "journal/DayKey.h"
#include "OnThisDay.h"
#include "ToolError.h"
#include "testing/ToolTestSupport.h"

namespace velk {
namespace {

DayKey date(const char* text) { return *parseIsoDate(text); }

// Late February and early March over two leap years (2020, 2024) and the
// common years around them, with a day of a later year and an empty day.
class OnThisDayTest : public ToolTest {
protected:
    OnThisDayTest() {
        writeJournal(path_, {{date("2019-02-28"), "2019 on the 28th"},
                            {date("2020-02-28"), "2020 on the 28th"},
                            {date("2020-02-29"), "2020 on the leap day\nsecond line\n"},
                            {date("2020-03-01"), "2020 on March 1"},
                            {date("2021-02-28"), ""},
                            {date("2023-02-28"), "2023 on the 28th"},
                            {date("2023-03-01"), "2023 on March 1"},
                            {date("2024-02-28"), "2024 on the 28th"},
                            {date("2024-02-29"), "2024 on the leap day"},
                            {date("2024-03-01"), "2024 on March 1"},
                            {date("2026-02-28"), "2026, a later year"}});
    }
};

TEST_F(OnThisDayTest, EarlierYearsNewestFirstWithLeapDaysOnTheTwentyEighth) {
    const struct {
        const char* day;
        const char* out;
    } cases[] = {
        // a common year: the leap days come back on the 28th, after their
        // year's 28th as the newer day; the later year and the empty day do not
        {"2025-02-28",
         "Thursday, February 29, 2024\n2024 on the leap day\n\n"
         "Wednesday, February 28, 2024\n2024 on the 28th\n\n"
         "Tuesday, February 28, 2023\n2023 on the 28th\n\n"
         "Saturday, February 29, 2020\n2020 on the leap day\nsecond line\n\n"
         "Friday, February 28, 2020\n2020 on the 28th\n\n"
         "Thursday, February 28, 2019\n2019 on the 28th\n"},
        // a leap year keeps its own 29th for them
        {"2024-02-28",
         "Tuesday, February 28, 2023\n2023 on the 28th\n\n"
         "Friday, February 28, 2020\n2020 on the 28th\n\n"
         "Thursday, February 28, 2019\n2019 on the 28th\n"},
        {"2024-02-29", "Saturday, February 29, 2020\n2020 on the leap day\nsecond line\n"},
        {"2028-02-29",
         "Thursday, February 29, 2024\n2024 on the leap day\n\n"
         "Saturday, February 29, 2020\n2020 on the leap day\nsecond line\n"},
        // by month and day, not by the day of the year: 1 March is day 59
        // of 2025 but day 60 of 2024, whose day 59 is the leap day
        {"2025-03-01",
         "Friday, March 01, 2024\n2024 on March 1\n\n"
         "Wednesday, March 01, 2023\n2023 on March 1\n\n"
         "Sunday, March 01, 2020\n2020 on March 1\n"},
        {"2024-03-01", "Wednesday, March 01, 2023\n2023 on March 1\n\nSunday, March 01, 2020\n2020 on March 1\n"},
    };
    for (const auto& c : cases) {
        const ToolRun result = run({"show", "--on-this-day", path_, c.day});
        EXPECT_EQ(result.code, TOOL_OK) << c.day << result.err;
        EXPECT_EQ(result.out, c.out) << c.day;
        EXPECT_EQ(result.err, "") << c.day;
    }
}

TEST_F(OnThisDayTest, NothingEarlierIsToldOnStandardError) {
    for (const char* day : {"2019-02-28", "2025-03-02", "2020-03-01"}) {
        const ToolRun result = run({"show", "--on-this-day", path_, day});
        EXPECT_EQ(result.code, TOOL_FAILED) << day;
        EXPECT_EQ(result.out, "") << day;
        EXPECT_NE(result.err.find("has no text of an earlier year on this day"), std::string::npos)
            << day << result.err;
    }
    EXPECT_EQ(run({"show", "--on-this-day", path_, "2025-02-29"}).code, TOOL_USAGE);
}

// Without a date, today by the 07:00 rule; four years back has the same date.
TEST_F(ToolTest, OnThisDayDefaultsToToday) {
    const CivilDate today = dateOfDayKey(currentJournalDay());
    const DayKey earlier = *dayKeyOf(today.year - 4, today.month, today.day);
    writeJournal(path_, {{earlier, "four years ago"}, {currentJournalDay(), "today"}});
    const ToolRun result = run({"show", "--on-this-day", path_});
    ASSERT_EQ(result.code, TOOL_OK) << result.err;
    EXPECT_EQ(result.out, longDate(earlier) + "\nfour years ago\n");
}

TEST(OnThisDay, FallsOnTheSameMonthAndDayOfAnEarlierYear) {
    const struct {
        const char* day;
        const char* today;
        bool falls;
    } cases[] = {
        {"2020-12-24", "2026-12-24", true},
        {"2026-12-24", "2026-12-24", false},  // not an earlier year
        {"2027-12-24", "2026-12-24", false},
        {"2020-12-25", "2026-12-24", false},
        {"2020-02-29", "2021-02-28", true},
        {"2020-02-29", "2100-02-28", true},   // 2100 has no leap day
        {"2020-02-29", "2000-02-28", false},  // not earlier
        {"2020-02-29", "2400-02-28", false},  // 2400 has its own
        {"2020-02-29", "2400-02-29", true},
        {"2019-02-28", "2020-02-29", false},
        {"2020-02-29", "2021-03-01", false},
        {"2024-03-01", "2025-03-01", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fallsOnThisDay(date(c.day), date(c.today)), c.falls) << c.day << " on " << c.today;
    }
}

}  // namespace
}  // namespace velk
