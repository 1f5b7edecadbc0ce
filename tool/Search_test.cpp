/*
 * Runs the search command of velk-tool on small journals and checks its exit code, its output and
 * its error text. The fixture writes one journal of four days before each parameterized test, and
 * those tests run once for each journal kind. The test of a damaged journal stands outside the
 * fixture and builds its own records, since it needs a header that the normal writer would not
 * make. Expected outputs are compared whole where layout matters, so a change to the fixture's
 * texts or dates changes them too.
 */
#include <gtest/gtest.h>

#include "ToolError.h"
#include "testing/ToolTestSupport.h"

namespace velk {
namespace {

// The second argument counts from zero, so 0 is January 01 and D3, with 2, is Friday, January 03.
// The days ascend because the expected outputs list them in day order.
const DayKey D1 = day(2025, 0);  // Wednesday, January 01, 2025
const DayKey D2 = day(2025, 1);
const DayKey D3 = day(2025, 2);
const DayKey D4 = day(2025, 3);

class SearchTest : public ToolTest, public testing::WithParamInterface<JournalKind> {
protected:
    SearchTest() : ToolTest(GetParam()) {
        // Line numbers in the expectations come from these texts. D2 has one word in both cases on
        // a single line, which counts once because lines are counted, not hits. D4 ends in a
        // newline, which must not show as an eighth line.
        writeJournal(path_, {{D1, "Ärger im Büro\nÉCOLE fermée"},
                            {D2, "ΣΟΦΊΑΣ and σοφίας\nа потом ПРИВЕТ"},
                            {D3, "a.c is not abc\nwalked to the lake"},
                            {D4, "one\ntwo lake\nthree\nfour\nfive\nsix lake\nseven\n"}});
    }
};

// Each pattern, in either case, finds the same lines.
TEST_P(SearchTest, IgnoresCaseInEveryAlphabet) {
    const struct {
        const char* pattern;
        const char* other;
        const char* counts;
    } cases[] = {
        {"ärger", "ÄRGER", "Wednesday, January 01, 2025: 1\n"},
        {"école", "ÉCOLE", "Wednesday, January 01, 2025: 1\n"},
        {"σοφίας", "ΣΟΦΊΑΣ", "Thursday, January 02, 2025: 1\n"},  // final sigma too
        {"привет", "ПРИВЕТ", "Thursday, January 02, 2025: 1\n"},
        {"LAKE", "lake", "Friday, January 03, 2025: 1\nSaturday, January 04, 2025: 2\n"},
    };
    for (const auto& c : cases) {
        for (const char* pattern : {c.pattern, c.other}) {
            const ToolRun result = run({"search", "--count", path_, pattern});
            ASSERT_EQ(result.code, TOOL_OK) << pattern << result.err;
            // Cuts off the closing total, leaving the lines of the days. The search for a newline
            // starts at size - 2, before the final one, so it finds the newline that ends the last
            // day's line; the + 1 keeps that newline.
            EXPECT_EQ(result.out.substr(0, result.out.rfind('\n', result.out.size() - 2) + 1), c.counts)
                << pattern;
        }
    }
}

TEST_P(SearchTest, APlainPatternIsLiteralAndARegexIsNot) {
    // "(lake" is an ordinary text that occurs nowhere, so it gives no match instead of a usage
    // error. In "abc\\swalked" the \s could match a newline, but the two words stand on
    // neighbouring lines and each line is searched by itself.
    const struct {
        std::vector<std::string> arguments;
        int code;
        std::string out;
    } cases[] = {
        {{"search", path_, "a.c"}, TOOL_OK, "Friday, January 03, 2025\n1: a.c is not abc\n"},
        {{"search", path_, "A.C IS NOT ABC"}, TOOL_OK, "Friday, January 03, 2025\n1: a.c is not abc\n"},
        {{"search", path_, "(lake"}, TOOL_FAILED, ""},
        {{"search", "--regex", path_, "^WALK(S|ED)\\b"}, TOOL_OK,
         "Friday, January 03, 2025\n2: walked to the lake\n"},
        // a line stands alone: $ ends it, and no match runs into the next
        {{"search", "--regex", path_, "abc$"}, TOOL_OK, "Friday, January 03, 2025\n1: a.c is not abc\n"},
        {{"search", "--regex", path_, "abc\\swalked"}, TOOL_FAILED, ""},
        {{"search", "--regex", path_, "^s.x"}, TOOL_OK, "Saturday, January 04, 2025\n6: six lake\n"},
    };
    for (const auto& c : cases) {
        const ToolRun result = run(c.arguments);
        EXPECT_EQ(result.code, c.code) << c.arguments.back() << result.err;
        EXPECT_EQ(result.out, c.out) << c.arguments.back();
    }
}

TEST_P(SearchTest, ShowsContextAndCountsLikeGrep) {
    ToolRun result = run({"search", "--context", "1", path_, "lake"});
    ASSERT_EQ(result.code, TOOL_OK) << result.err;
    EXPECT_EQ(result.out,
              "Friday, January 03, 2025\n"
              "1- a.c is not abc\n"
              "2: walked to the lake\n"
              "\n"
              "Saturday, January 04, 2025\n"
              "1- one\n"
              "2: two lake\n"
              "3- three\n"
              "--\n"
              "5- five\n"
              "6: six lake\n"
              "7- seven\n");
    result = run({"search", "--context=2", path_, "^t", "--regex"});
    EXPECT_EQ(result.out, "Saturday, January 04, 2025\n1- one\n2: two lake\n3: three\n4- four\n5- five\n");
    result = run({"search", "--count", path_, "lake"});
    EXPECT_EQ(result.out, "Friday, January 03, 2025: 1\nSaturday, January 04, 2025: 2\n3 lines on 2 days.\n");
}

TEST_P(SearchTest, ExitCodesTellMatchNoMatchPasswordAndUsage) {
    const struct {
        std::vector<std::string> arguments;
        std::string secrets;
        int code;
        const char* message;
    } cases[] = {
        {{"search", path_, "nowhere"}, TEST_PASSWORD_LINE, TOOL_FAILED, ""},
        {{"search", path_, "lake"}, "wrong password\n", TOOL_UNREADABLE, "password"},
        {{"search", "--regex", path_, "(unclosed"}, TEST_PASSWORD_LINE, TOOL_USAGE, "is no regular expression"},
        {{"search", "--context", "x", path_, "lake"}, TEST_PASSWORD_LINE, TOOL_USAGE, "--context needs a number"},
        {{"search", path_}, TEST_PASSWORD_LINE, TOOL_USAGE, "too few arguments"},
        {{"search", path_, "\xC3("}, TEST_PASSWORD_LINE, TOOL_USAGE, "not valid UTF-8"},
        {{"search", path_, ""}, TEST_PASSWORD_LINE, TOOL_USAGE, "the pattern is empty"},
        // 1 is kept for "nothing matched": no password to be had is 2
        {{"search", path_, "lake"}, "", TOOL_UNREADABLE, "no terminal to ask for the password on"},
    };
    for (const auto& c : cases) {
        const ToolRun result = runVelkTool(c.arguments, c.secrets);
        EXPECT_EQ(result.code, c.code) << c.arguments.back();
        // An empty message is found in every text, so the case without a match asks nothing of the
        // error output.
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "") << c.arguments.back();
    }
}

// What keeps the search from reading a day is no "nothing matched".
TEST_F(ToolTest, SearchOfADamagedJournalIsNoMiss) {
    RecordFileBuilder builder(cipher_);
    builder.addText(D1, "walked to the lake");
    RecordHeader contradicting = freshHeader(D2, 273);  // more than its body of 272
    // One less than the 273 given above, so the header contradicts itself and only this day
    // becomes unreadable; the days on either side stay searchable.
    contradicting.allocatedSize = 272;
    builder.add(contradicting, textBytes("too long"));
    builder.addText(D3, "three");
    builder.writeTo(path_);
    ToolRun result = run({"search", path_, "lake"});
    EXPECT_EQ(result.code, TOOL_OK) << result.err;
    EXPECT_EQ(result.out, "Wednesday, January 01, 2025\n1: walked to the lake\n");
    EXPECT_NE(result.err.find("the text of Thursday, January 02, 2025 (offset "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(") cannot be read whole"), std::string::npos) << result.err;
    // With no day found, the unreadable day decides the code: the word might stand in it, so the
    // answer cannot be "nothing matched". Above, one match was enough for TOOL_OK despite the same
    // damage.
    result = run({"search", path_, "nowhere"});
    EXPECT_EQ(result.code, TOOL_UNREADABLE);
    EXPECT_NE(result.err.find("was not searched"), std::string::npos) << result.err;

    Bytes bytes = builder.bytes();
    damageBytes(bytes, 0, 64);
    writeFileBytes(path_, bytes);
    result = run({"search", path_, "lake"});
    EXPECT_EQ(result.code, TOOL_UNREADABLE);
    EXPECT_NE(result.err.find("velk cannot open it"), std::string::npos) << result.err;
}

TEST_P(SearchTest, WorksBesideARunningVelk) {
    // Stays open until the test ends, so the search runs while the journal is in use.
    Journal open(path_, cipher_);
    EXPECT_EQ(run({"search", path_, "lake"}).code, TOOL_OK);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SearchTest, testing::ValuesIn(BOTH_KINDS), kindTestName);

}  // namespace
}  // namespace velk
