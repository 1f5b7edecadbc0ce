#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>

#include "journal/DayKey.h"
#include "ToolError.h"
#include "WordCount.h"
#include "WordTally.h"
#include "testing/ToolTestSupport.h"

namespace velk {
namespace {

TEST(WordCount, CountsByUnicodesWordBoundaries) {
    const struct {
        const char* text;
        std::uint64_t words;
    } cases[] = {
        {"", 0},
        {"  \n\t ", 0},
        {"one two  three\nfour", 4},
        {"Hello, world! It's 3.14 o'clock.", 5},
        {"e.g. x_y a-b", 4},  // "e.g", "x_y", "a", "b"
        {"Ärger über Σοφία", 3},
        {"naïve café", 2},
        {"it's 3.14 o'clock, a.1 1,000.50 x'y'z a..b", 9},  // joined by ' . , between like neighbours only
        {"...!?", 0},
    };
    WordCounter counter;
    for (const auto& c : cases) {
        EXPECT_EQ(counter.countByLibrary(c.text), c.words) << c.text;
        EXPECT_EQ(counter.count(c.text), c.words) << c.text;
    }
}

// The fast path must count what ICU counts, whatever stands around an ASCII
// word: every pair of characters from all of ASCII and a few that join or
// attach (a combining mark, ZWJ, an ideograph, a regional indicator, an
// ideographic space), every triple of a smaller set, and random strings.
TEST(WordCount, TheFastPathCountsWhatTheLibraryCounts) {
    std::vector<std::string> alphabet;
    for (int c = 1; c < 128; ++c) alphabet.emplace_back(1, static_cast<char>(c));
    const std::vector<std::string> joining = {"\xCC\x81", "\xE2\x80\x8D", "\xE6\x97\xA5", "\xF0\x9F\x87\xA9",
                                              "\xE3\x80\x80", "\xC3\xA9", "\xD0\x96", "\xE0\xB8\x81", "\xFF"};
    alphabet.insert(alphabet.end(), joining.begin(), joining.end());
    WordCounter counter;
    const auto check = [&](const std::string& text) {
        ASSERT_EQ(counter.count(text), counter.countByLibrary(text)) << testing::PrintToString(text);
    };
    for (const std::string& a : alphabet) {
        for (const std::string& b : alphabet) check(a + b);
    }
    std::vector<std::string> small = {"a", "Z", "7", " ", "\n", "\r", "\t", ".", ",", "'", ":", "_", "\"", "-", "@"};
    small.insert(small.end(), joining.begin(), joining.end());
    for (const std::string& a : small) {
        for (const std::string& b : small) {
            for (const std::string& c : small) check(a + b + c);
        }
    }
    std::mt19937 random(7);
    for (const std::vector<std::string>* letters : {&small, &alphabet}) {
        std::uniform_int_distribution<std::size_t> pick(0, letters->size() - 1), length(1, 16);
        for (int i = 0; i < 20000; ++i) {
            std::string text;
            for (std::size_t n = length(random); n > 0; --n) text += (*letters)[pick(random)];
            check(text);
        }
    }
    // Longer texts, mostly of letters, digits, spaces and line feeds, taken
    // sixteen bytes at a time: words across the blocks' edges, and one other
    // character anywhere.
    const std::vector<std::string> plain = {"a", "Z", "7", "q", " ", "\n"};
    std::uniform_int_distribution<std::size_t> pickPlain(0, plain.size() - 1), pickAny(0, alphabet.size() - 1),
        length(1, 100), odd(0, 60);
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        for (std::size_t n = length(random); n > 0; --n) {
            text += odd(random) == 0 ? alphabet[pickAny(random)] : plain[pickPlain(random)];
        }
        check(text);
    }
}

// Twenty-odd batches for one worker: the worker and the caller (which
// counts a batch itself while the worker is behind, and what is left at the
// end) each count some; every text is counted once, under its own key, and
// the keys come back in order although they were given out of it.
TEST(WordTally, CountsEveryTextOnceWhoeverCountsIt) {
    const std::string piece = "we walked to the lake and back again in the rain\n";
    std::vector<std::pair<std::uint64_t, std::string>> texts;
    for (std::uint64_t i = 0; i < 24'000; ++i) {
        const std::uint64_t key = i % 1000 == 999 ? i - 500 + 1'000'000 : i;  // some out of order
        std::string text;
        for (std::uint64_t k = 0; k <= i % 30; ++k) text += piece.substr(k % 7);
        texts.emplace_back(key, std::move(text));
    }
    WordTally tally(1);
    for (const auto& [key, text] : texts) tally.add(key, text);
    WordCounter counter;
    std::map<std::uint64_t, std::uint64_t> expected;
    for (const auto& [key, text] : texts) expected[key] = counter.count(text);
    const auto counted = tally.finish();
    EXPECT_EQ(counted, (std::vector<std::pair<std::uint64_t, std::uint64_t>>(expected.begin(), expected.end())));
}

// Runs: four days across a new year, three across a leap day, one alone,
// then two ending yesterday (today not yet written).
class StatsTest : public ToolTest, public testing::WithParamInterface<JournalKind> {
protected:
    StatsTest() : ToolTest(GetParam()) {
        std::map<DayKey, std::string> days;
        for (const char* date : {"2022-12-30", "2022-12-31", "2023-01-01", "2023-01-02"}) {
            days[*parseIsoDate(date)] = "one two";
        }
        for (const char* date : {"2024-02-28", "2024-02-29", "2024-03-01"}) days[*parseIsoDate(date)] = "Ärger über Σοφία";
        days[*parseIsoDate("2024-06-10")] = "a\nb\nc d";
        yesterday_ = previousDayKey(currentJournalDay());
        days[previousDayKey(yesterday_)] = "x";
        days[yesterday_] = "y";
        writeJournal(path_, days);
    }
    DayKey yesterday_ = 0;
};

TEST_P(StatsTest, TellsDaysWordsRunsAndYears) {
    const ToolRun result = run({"stats", "--json"});
    ASSERT_EQ(result.code, TOOL_OK) << result.err;
    const nlohmann::json stats = nlohmann::json::parse(result.out);
    EXPECT_EQ(stats["daysWithText"], 10);
    EXPECT_EQ(stats["firstDay"], "2022-12-30");
    EXPECT_EQ(stats["lastDay"], isoDate(yesterday_));
    EXPECT_EQ(stats["words"], 4 * 2 + 3 * 3 + 4 + 2);
    EXPECT_EQ(stats["longestRun"], (nlohmann::json{{"days", 4}, {"first", "2022-12-30"}, {"last", "2023-01-02"}}));
    EXPECT_EQ(stats["currentRun"], (nlohmann::json{{"days", 2}, {"first", isoDate(previousDayKey(yesterday_))},
                                                   {"last", isoDate(yesterday_)}}));
    EXPECT_EQ(stats["years"][0], (nlohmann::json{{"year", 2022}, {"days", 2}, {"words", 4}}));
    EXPECT_EQ(stats["years"][1], (nlohmann::json{{"year", 2023}, {"days", 2}, {"words", 4}}));
    EXPECT_EQ(stats["years"][2]["year"], 2024);

    const ToolRun text = run({"stats"});
    ASSERT_EQ(text.code, TOOL_OK) << text.err;
    EXPECT_NE(text.out.find("Days with text: 10\nFirst day: Friday, December 30, 2022\n"), std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("Longest run: 4 days, Friday, December 30, 2022 to Monday, January 02, 2023\n"),
              std::string::npos) << text.out;
    EXPECT_NE(text.out.find("\nYear        Days         Words\n2022           2             4\n"), std::string::npos)
        << text.out;
}

// A run through a leap day is one run; a day two days ago, with nothing
// since, is no current run.
TEST_P(StatsTest, ARunThroughALeapDayAndNoCurrentRun) {
    const std::string other = dir_.file("other.db");
    writeJournal(other, {{*parseIsoDate("2024-02-28"), "a"}, {*parseIsoDate("2024-02-29"), "b"},
                         {*parseIsoDate("2024-03-01"), "c"}, {previousDayKey(yesterday_), "old"}});
    const ToolRun result = runVelkTool({"stats", "--json", other}, TEST_PASSWORD_LINE);
    ASSERT_EQ(result.code, TOOL_OK) << result.err;
    const nlohmann::json stats = nlohmann::json::parse(result.out);
    EXPECT_EQ(stats["longestRun"], (nlohmann::json{{"days", 3}, {"first", "2024-02-28"}, {"last", "2024-03-01"}}));
    EXPECT_EQ(stats["currentRun"], (nlohmann::json{{"days", 0}}));
}

TEST_P(StatsTest, AnEmptyJournalAndAWrongPassword) {
    const std::string empty = dir_.file("empty.db");
    writeFileBytes(empty, {});
    const ToolRun result = runVelkTool({"stats", empty}, TEST_PASSWORD_LINE);
    EXPECT_EQ(result.code, TOOL_OK) << result.err;
    EXPECT_EQ(result.out, "Days with text: 0\nWords: 0\nLongest run: 0 days\nCurrent run: 0 days\n");
    EXPECT_EQ(runVelkTool({"stats", path_}, "wrong\n").code, TOOL_UNREADABLE);
}

INSTANTIATE_TEST_SUITE_P(Kinds, StatsTest, testing::ValuesIn(BOTH_KINDS), kindTestName);

}  // namespace
}  // namespace velk
