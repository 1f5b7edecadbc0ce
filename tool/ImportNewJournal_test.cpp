// import into a journal that does not exist yet makes it as velk makes one:
// readable by its owner alone, under a password asked twice on a terminal
// (once from --password-fd); a run that fails or has nothing to add leaves
// no file behind. An empty file takes the password asked twice, too.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "ToolError.h"
#include "testing/ToolTestSupport.h"

namespace velk {
namespace {

class ImportNewJournalTest : public ToolTest {
protected:
    ImportNewJournalTest() : json_(dir_.file("days.json")) { writeDays(R"([{"date": "2024-03-01", "text": "spring"}])"); }

    void writeDays(const std::string& content) { std::ofstream(json_, std::ios::binary) << content; }
    bool exists() const { return ::access(path_.c_str(), F_OK) == 0; }
    unsigned mode() const {
        struct stat status {};
        ::stat(path_.c_str(), &status);
        return status.st_mode & 07777;
    }

    std::string json_;
};

TEST_F(ImportNewJournalTest, MakesTheJournalUnderAPasswordTypedTwice) {
    const ToolRun result = runVelkTool({"import", path_, json_}, "", {"first password", "first password"});
    ASSERT_EQ(result.code, TOOL_OK) << result.err;
    EXPECT_EQ(mode(), 0600u);
    const auto days = readJournal(path_, u"first password");
    ASSERT_EQ(days.size(), 1u);
    EXPECT_EQ(days.at(day(2024, 60)), textBytesOf(std::string("spring", 7)));
}

TEST_F(ImportNewJournalTest, FromADescriptorThePasswordIsReadOnce) {
    const ToolRun result = run({"import", "--password-fd", "{fd}", path_, json_});
    ASSERT_EQ(result.code, TOOL_OK) << result.err;
    EXPECT_EQ(mode(), 0600u);
    EXPECT_EQ(readJournal(path_).size(), 1u);
}

TEST_F(ImportNewJournalTest, WhatFailsLeavesNoFile) {
    struct Case {
        const char* what;
        std::vector<std::string> typed;
        std::string days;
        int code;
        const char* message;
    };
    const Case cases[] = {
        {"entries differ", {"one password", "another one"}, R"([{"date": "2024-03-01", "text": "x"}])",
         TOOL_FAILED, "The two entries differ; no journal was made."},
        {"no terminal", {}, R"([{"date": "2024-03-01", "text": "x"}])", TOOL_FAILED,
         "There is no terminal to ask for the password on"},
        {"bad JSON", {"pw", "pw"}, "[{", TOOL_FAILED, "days.json"},
        {"nothing to add", {"a password", "a password"}, R"([{"date": "2024-03-01", "text": ""}])", TOOL_OK,
         "Nothing to write"},
    };
    for (const Case& c : cases) {
        writeDays(c.days);
        const ToolRun result = runVelkTool({"import", path_, json_}, "", c.typed);
        EXPECT_EQ(result.code, c.code) << c.what << ": " << result.err;
        EXPECT_NE((result.err + result.out).find(c.message), std::string::npos) << c.what << ": " << result.err;
        EXPECT_FALSE(exists()) << c.what;
    }
}

// An empty file takes any password, as velk's empty journal does: the one
// that fixes its key is asked twice, and the file keeps its own mode.
TEST_F(ImportNewJournalTest, AnEmptyFileTakesThePasswordAskedTwice) {
    { std::ofstream(path_, std::ios::binary); }
    ::chmod(path_.c_str(), 0640);
    ToolRun result = runVelkTool({"import", path_, json_}, "", {"a password", "another"});
    EXPECT_EQ(result.code, TOOL_FAILED);
    EXPECT_TRUE(exists());
    result = runVelkTool({"import", path_, json_}, "", {"a password", "a password"});
    ASSERT_EQ(result.code, TOOL_OK) << result.err;
    EXPECT_EQ(readJournal(path_, u"a password").size(), 1u);
    EXPECT_EQ(mode(), 0640u);
}

// A journal that exists is asked for once, as before.
TEST_F(ImportNewJournalTest, AnExistingJournalIsAskedForOnce) {
    writeJournal(path_, {{day(2024, 1), "new year"}});
    const ToolRun result = runVelkTool({"import", path_, json_}, "", {"correct horse"});
    ASSERT_EQ(result.code, TOOL_OK) << result.err;
    EXPECT_EQ(readJournal(path_).size(), 2u);
}

}  // namespace
}  // namespace velk
