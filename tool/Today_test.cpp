// Which day is today for velk-tool: the journal day of the moment, the same
// rule as velk's, also in the night after a clock change.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "testing/ClockChangeNights.h"
#include "testing/ToolTestSupport.h"

namespace velk {
namespace {

// Sets TZ for its lifetime.
class TimeZone {
public:
    explicit TimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) saved_ = old;
        hadZone_ = std::getenv("TZ") != nullptr;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~TimeZone() {
        if (hadZone_) ::setenv("TZ", saved_.c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }
    TimeZone(const TimeZone&) = delete;
    TimeZone& operator=(const TimeZone&) = delete;

private:
    bool hadZone_ = false;
    std::string saved_;
};

using TodayTest = ToolTest;

// The night after a spring-forward is 23 hours long: a step back of 86,400
// seconds from Monday 00:30 lands on Saturday.
TEST_F(TodayTest, ShowWithoutADateShowsTheDayBeforeTheNightAfterAClockChange) {
    for (const ClockChangeNight& night : CLOCK_CHANGE_NIGHTS) {
        SCOPED_TRACE(std::string(night.zone) + ", " + night.what);
        std::remove(path_.c_str());
        writeJournal(path_, {{night.day - 1, "the day before"}, {night.day, "the journal day"},
                            {night.day + 1, "the calendar day"}});
        const TimeZone zone(night.zone);
        clock_ = [&] { return night.moment; };
        const ToolRun result = run({"show"});
        EXPECT_EQ(result.code, 0) << result.err;
        EXPECT_EQ(result.out, "the journal day\n");
    }
}

}  // namespace
}  // namespace velk
