// A record of another kind than a day's text is a valid record: velk keeps
// it, and so must every command, never calling it damage.

#include <gtest/gtest.h>

#include <filesystem>

#include "ToolError.h"
#include "testing/TestDays.h"
#include "testing/ToolTestSupport.h"

namespace velk {
namespace {

const DayKey D4 = day(2024, 13);  // holds no text, only a record of another kind

// Three days of text, a record of type 7 beside a text (written twice, so
// that a dead copy of it lies in the file), and one of type 9, number 1, on
// a day without text, its data with zero bytes and no zero byte at the end.
void writeMixedJournal(const std::string& path, JournalKind kind) {
    writeJournal(path, {{D1, "one"}, {D2, "two"}, {D3, "three"}}, TEST_PASSWORD, kind);
    const TestKey key(TEST_PASSWORD, kind);
    Journal journal(path, key);
    journal.seekDay(D2);
    const Bytes first = {1, 2, 3, 4, 5, 6, 7};
    journal.writeRecord(7, 0, first.data(), static_cast<std::uint32_t>(first.size()));
    Bytes grown(400);
    for (std::size_t i = 0; i < grown.size(); ++i) grown[i] = static_cast<std::uint8_t>(i * 7);
    journal.writeRecord(7, 0, grown.data(), static_cast<std::uint32_t>(grown.size()));  // moves
    journal.seekDay(D4);
    const Bytes other = {0, 0xFF, 0, 'x', 0x80};
    journal.writeRecord(9, 1, other.data(), static_cast<std::uint32_t>(other.size()));
}

class OtherRecordsTest : public ToolTest, public testing::WithParamInterface<JournalKind> {
protected:
    OtherRecordsTest() : ToolTest(GetParam()) {
        writeMixedJournal(path_, kind());
        before_ = readRecords(path_);
    }
    std::map<RecordKey, Bytes> before_;
};

TEST_P(OtherRecordsTest, VerifyCountsThemAndCallsNothingDamage) {
    const ToolRun result = run({"verify"});
    EXPECT_EQ(result.code, TOOL_OK) << result.out;
    EXPECT_NE(result.out.find("Records: 6 (5 live, 1 dead)"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("2 records of other kinds, kept\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("Healthy"), std::string::npos) << result.out;
}

TEST_P(OtherRecordsTest, ExportLeavesThemOutAndSaysHowMany) {
    const struct {
        const char* format;
        const char* expected;
    } cases[] = {
        {"markdown",
         "# Thursday, January 11, 2024\n\none\n\n# Friday, January 12, 2024\n\ntwo\n\n"
         "# Saturday, January 13, 2024\n\nthree\n"},
        {"text",
         "Thursday, January 11, 2024\n\none\n\nFriday, January 12, 2024\n\ntwo\n\n"
         "Saturday, January 13, 2024\n\nthree\n"},
        {"json",
         "[\n  {\"date\":\"2024-01-11\",\"dayKey\":132644874,\"text\":\"one\"},\n"
         "  {\"date\":\"2024-01-12\",\"dayKey\":132644875,\"text\":\"two\"},\n"
         "  {\"date\":\"2024-01-13\",\"dayKey\":132644876,\"text\":\"three\"}\n]\n"},
    };
    for (const auto& c : cases) {
        const ToolRun result = run({"export", "--format", c.format});
        EXPECT_EQ(result.code, TOOL_OK) << c.format << result.err;
        EXPECT_EQ(result.out, c.expected) << c.format;
        EXPECT_EQ(result.err, "velk-tool: 2 records of other kinds are not part of the export; the journal keeps them.\n")
            << c.format;
    }
    const ToolRun show = run({"show", path_, "2024-01-14"});
    EXPECT_EQ(show.code, TOOL_FAILED);
    EXPECT_NE(show.err.find("has no text for Sunday, January 14, 2024"), std::string::npos) << show.err;
}

// Whatever writes the journal anew carries every live record, data byte for
// byte; the dead copy is dropped as a dead text would be.
TEST_P(OtherRecordsTest, EveryCommandThatWritesAJournalCarriesThem) {
    const std::string json = dir_.file("days.json");
    writeFileBytes(json, textBytesOf("[{\"date\":\"2024-01-15\",\"text\":\"new\"}]"));
    const std::string recovered = dir_.file("recovered.db");
    std::map<RecordKey, Bytes> withImport = before_;
    withImport[{day(2024, 14), DAY_TEXT_TYPE, 0}] = textBytes("new");
    // Merged in from another file: they come from the copy, not the journal.
    const std::string merged = dir_.file("merged.db");
    writeJournal(merged, {{day(2024, 20), "elsewhere"}});
    std::map<RecordKey, Bytes> withMerged = before_;
    withMerged[{day(2024, 20), DAY_TEXT_TYPE, 0}] = textBytes("elsewhere");
    const struct {
        std::vector<std::string> command;
        std::string result;
        const char16_t* password;
        const std::map<RecordKey, Bytes>& expected;
    } cases[] = {
        {{"compact"}, path_, TEST_PASSWORD, before_},
        {{"recover", path_, recovered}, recovered, TEST_PASSWORD, before_},
        {{"merge", merged, path_}, merged, TEST_PASSWORD, withMerged},
        {{"import", path_, json}, path_, TEST_PASSWORD, withImport},
        {{"rekey", "--new-password-fd", "{fd}"}, path_, u"battery staple", withImport},
    };
    for (const auto& c : cases) {
        const ToolRun result = run(c.command, "correct horse\nbattery staple\n");
        ASSERT_EQ(result.code, TOOL_OK) << c.command[0] << ": " << result.out << result.err;
        EXPECT_EQ(readRecords(c.result, c.password), c.expected) << c.command[0];
        const ToolRun verified = runVelkTool({"verify", c.result}, std::string(c.password == TEST_PASSWORD ? "correct horse" : "battery staple") + "\n");
        EXPECT_EQ(verified.code, TOOL_OK) << c.command[0] << verified.out;
        EXPECT_NE(verified.out.find(" 0 dead)"), std::string::npos) << c.command[0] << verified.out;
    }
}

// Of two live copies of such a record (a move cut short), recover carries
// the newest that the file holds whole, as for a day's text.
TEST_F(ToolTest, RecoverCarriesTheNewestWholeCopyOfARecordOfAnotherKind) {
    const Bytes older = {1, 2, 3}, newer = {4, 5, 6, 7};
    const struct {
        const char* name;
        std::uint64_t newerBody;  // bytes of the newer copy's body in the file
        const Bytes& carried;
    } cases[] = {
        {"both whole", UINT64_MAX, newer},
        {"the newer cut off by the end of the file", 0, older},
    };
    const std::string target = dir_.file("recovered.db");
    for (const auto& c : cases) {
        RecordFileBuilder b(cipher_);
        b.addText(D1, "one");
        b.add(freshHeader(D1, 3, 7, 2), older);
        b.add(freshHeader(D1, 4, 7, 2), newer, c.newerBody);
        writeFileBytes(path_, b.bytes());
        std::filesystem::remove(target);
        const ToolRun result = run({"recover", path_, target});
        EXPECT_NE(result.out.find("Carried 1 record of another kind"), std::string::npos) << c.name << result.out;
        const std::map<RecordKey, Bytes> expected = {{{D1, DAY_TEXT_TYPE, 0}, textBytes("one")}, {{D1, 7, 2}, c.carried}};
        EXPECT_EQ(readRecords(target), expected) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, OtherRecordsTest, testing::ValuesIn(BOTH_KINDS), kindTestName);

}  // namespace
}  // namespace velk
