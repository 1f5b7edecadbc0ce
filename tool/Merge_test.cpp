#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>

#include <csignal>
#include <filesystem>

#include "DayJoin.h"
#include "ToolError.h"
#include "ToolTestSupport.h"

namespace velk {
namespace {

const DayKey D1 = day(2026, 350);
const DayKey D2 = day(2026, 351);
const DayKey D3 = day(2026, 352);
const DayKey D4 = day(2026, 353);
const DayKey D5 = day(2026, 354);
const DayKey D6 = day(2027, 0);

TEST(DayJoin, KeepsEachTextOnceAndJoinsTheRest) {
    const std::string j = "velk.db", a = "a.db", b = "b.db";
    struct Case {
        std::vector<std::pair<const std::string*, std::string>> versions;
        std::string joined;
    };
    const std::vector<Case> cases = {
        {{{&j, "one"}, {&a, "one"}}, "one"},
        {{{&j, "mine"}, {&a, "theirs"}}, "mine\n\n--- from \"a.db\" ---\ntheirs"},
        {{{&j, "mine\n"}, {&a, "theirs\n"}}, "mine\n\n--- from \"a.db\" ---\ntheirs\n"},
        // written on elsewhere: the longer text holds the shorter one
        {{{&j, "morning"}, {&a, "morning, and evening"}}, "morning, and evening"},
        {{{&j, "morning, and evening"}, {&a, "and"}}, "morning, and evening"},
        // the grown text takes the place of the one it holds
        {{{&j, "x"}, {&a, "other"}, {&b, "x grown"}}, "x grown\n\n--- from \"a.db\" ---\nother"},
        {{{&j, ""}, {&a, "theirs"}}, "theirs"},
        {{{&j, "mine"}, {&a, "theirs"}, {&b, "mine"}}, "mine\n\n--- from \"a.db\" ---\ntheirs"},
    };
    for (const Case& c : cases) {
        std::vector<DayVersion> versions;
        for (const auto& [label, text] : c.versions) versions.push_back({text, label});
        WipedTexts store;
        std::uint32_t length = 0;
        const auto* data = store.join(distinctVersions(versions), length);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), length), c.joined + '\0') << c.joined;
    }
}

TEST(DayJoin, AFileNameCannotBreakTheFromLine) {
    EXPECT_EQ(fromLine("a\nb\x7F.db"), "--- from \"a?b?.db\" ---");
}

class MergeTest : public ToolKindTest {
protected:
    MergeTest()
        : syncthing(dir.file("velk.sync-conflict-20261221-101010-ABCDEFG.db")),
          dropbox(dir.file("velk (conflicted copy 2026-12-21).db")) {}

    // Two conflict copies beside the journal: days equal, different, held in
    // another (written on), and days only one file has.
    void writeConflictCopies() {
        writeJournal(path, {{D1, "same"}, {D2, "mine\n"}, {D3, "short"}, {D5, "only mine"}});
        writeJournal(syncthing, {{D1, "same"}, {D2, "theirs"}, {D3, "short, and written on"}, {D4, "new"}});
        writeJournal(dropbox, {{D2, "third"}, {D3, "short"}, {D4, "new"}, {D6, "only here"}});
    }

    std::map<DayKey, Bytes> merged() const {
        return {{D1, textBytes("same")},
                {D2, textBytes("mine\n\n--- from \"velk.sync-conflict-20261221-101010-ABCDEFG.db\" ---\ntheirs\n\n"
                               "--- from \"velk (conflicted copy 2026-12-21).db\" ---\nthird")},
                {D3, textBytes("short, and written on")},
                {D4, textBytes("new")},
                {D5, textBytes("only mine")},
                {D6, textBytes("only here")}};
    }

    std::string syncthing;
    std::string dropbox;
};

TEST_P(MergeTest, FoldsConflictCopiesInDayByDayAndAgainChangesNothing) {
    writeConflictCopies();
    const Bytes otherBytes = readFileBytes(syncthing);
    ToolRun result = run({"merge", path, syncthing, dropbox});
    ASSERT_EQ(result.code, TOOL_OK) << result.err;
    EXPECT_EQ(result.out,
              "same    Thursday, December 17, 2026\n"
              "joined  Friday, December 18, 2026\n"
              "joined  Saturday, December 19, 2026\n"
              "added   Sunday, December 20, 2026\n"
              "same    Monday, December 21, 2026\n"
              "added   Friday, January 01, 2027\n"
              "2 copies merged into \"" + path + "\": 2 days added, 2 joined, 2 the same.\n");
    EXPECT_EQ(readJournal(path), merged());
    EXPECT_EQ(readFileBytes(syncthing), otherBytes);

    struct stat before {}, after {};
    ::stat(path.c_str(), &before);
    result = run({"merge", path, syncthing, dropbox});
    ASSERT_EQ(result.code, TOOL_OK) << result.err;
    EXPECT_NE(result.out.find(": 0 days added, 0 joined, 6 the same.\nNothing to write"), std::string::npos)
        << result.out;
    ::stat(path.c_str(), &after);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(readJournal(path), merged());
}

void writeRecord(const std::string& path, JournalKey key, DayKey day, std::uint32_t type, const Bytes& data) {
    Journal journal(path, key);
    journal.seekDay(day);
    journal.writeRecord(type, 0, data.data(), static_cast<std::uint32_t>(data.size()));
}

TEST_P(MergeTest, RecordsOfOtherKindsAreCarriedTheJournalsOwnFirst) {
    writeJournal(path, {{D1, "one"}});
    writeJournal(syncthing, {{D1, "one"}, {D2, "two"}});
    writeRecord(path, cipher, D1, 7, {1, 2, 3});
    writeRecord(syncthing, cipher, D1, 7, {1, 2, 4});
    writeRecord(syncthing, cipher, D3, 9, {0, 0xFF, 0});
    const ToolRun result = run({"merge", path, syncthing});
    ASSERT_EQ(result.code, TOOL_OK) << result.err;
    EXPECT_NE(result.out.find("1 day added, 0 joined, 1 the same; 1 record of other kinds added."),
              std::string::npos) << result.out;
    EXPECT_NE(result.err.find("record of type 7, number 0 for Thursday, December 17, 2026 that differs"),
              std::string::npos) << result.err;
    const std::map<RecordKey, Bytes> expected = {{{D1, DAY_TEXT_TYPE, 0}, textBytes("one")},
                                                 {{D1, 7, 0}, {1, 2, 3}},
                                                 {{D2, DAY_TEXT_TYPE, 0}, textBytes("two")},
                                                 {{D3, 9, 0}, {0, 0xFF, 0}}};
    EXPECT_EQ(readRecords(path), expected);
}

TEST_P(MergeTest, DryRunTellsAndWritesNothing) {
    writeConflictCopies();
    const Bytes original = readFileBytes(path);
    const ToolRun result = run({"merge", "--dry-run", "--remove-merged", path, syncthing, dropbox});
    ASSERT_EQ(result.code, TOOL_OK) << result.err;
    EXPECT_NE(result.out.find("joined  Friday, December 18, 2026\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("2 copies would be merged into"), std::string::npos) << result.out;
    EXPECT_EQ(readFileBytes(path), original);
    EXPECT_EQ(filesIn(dir.path()).size(), 3u);
}

TEST_P(MergeTest, RemoveMergedRemovesTheOthersOnceTheJournalIsWritten) {
    writeConflictCopies();
    const ToolRun result = run({"merge", "--remove-merged", path, syncthing, dropbox});
    ASSERT_EQ(result.code, TOOL_OK) << result.err;
    EXPECT_EQ(readJournal(path), merged());
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"journal.db"});

    // Nothing new in a copy: it is still removed, since the journal has it all.
    writeJournal(syncthing, {{D1, "same"}});
    ASSERT_EQ(run({"merge", "--remove-merged", path, syncthing}).code, TOOL_OK);
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"journal.db"});
}

TEST_P(MergeTest, AFileThatDoesNotOpenOrIsDamagedStopsTheMergeWithItsName) {
    writeConflictCopies();
    const std::string otherPassword = dir.file("other password.db");
    writeJournal(otherPassword, {{D6, "under another password"}}, u"another password");
    const std::string damaged = dir.file("damaged.db");
    Bytes bytes = recordBytes(syncthing);
    damageBytes(bytes, HEADER_SIZE + 16 + GROWTH_RESERVE, 8);  // the second header ("same" takes one block)
    writeRecordBytes(damaged, bytes);
    const std::string folder = dir.file("folder");
    std::filesystem::create_directory(folder);
    struct Case {
        std::vector<std::string> arguments;
        int code;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"merge", path, syncthing, otherPassword}, TOOL_UNREADABLE, "\"" + otherPassword + "\""},
        {{"merge", "--remove-merged", path, damaged}, TOOL_FAILED, "\"" + damaged + "\" is damaged"},
        {{"merge", path, dir.file("missing.db")}, TOOL_UNREADABLE, "missing.db"},
        {{"merge", path, folder}, TOOL_UNREADABLE, "folder"},
        {{"merge", path, syncthing, syncthing}, TOOL_USAGE, "is named twice"},
        {{"merge", path, path}, TOOL_USAGE, "is named twice"},
        {{"merge", path}, TOOL_USAGE, "too few arguments"},
    };
    const Bytes original = readFileBytes(path);
    const std::vector<std::string> files = filesIn(dir.path());
    for (const Case& c : cases) {
        const ToolRun result = run(c.arguments);
        EXPECT_EQ(result.code, c.code) << c.message;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_EQ(readFileBytes(path), original) << c.message;
        EXPECT_EQ(filesIn(dir.path()), files) << c.message;
    }
}

TEST_P(MergeTest, RefusesWhileVelkHasTheJournalOrACopyToBeRemovedOpen) {
    writeConflictCopies();
    const Bytes original = readFileBytes(path);
    for (const std::string& open : {path, syncthing}) {
        Journal journal(open, cipher);
        const ToolRun result = run({"merge", "--remove-merged", path, syncthing});
        EXPECT_EQ(result.code, TOOL_FAILED) << open;
        EXPECT_NE(result.err.find("Can't open \"" + open + "\": it is open in another velk or program."), std::string::npos)
            << result.err;
        EXPECT_EQ(readFileBytes(path), original);
        EXPECT_EQ(filesIn(dir.path()).size(), 3u);
    }
}

TEST_P(MergeTest, AFailedWriteLeavesEveryFileAsItWas) {
    std::map<DayKey, std::string> days;
    for (unsigned d = 0; d < 40; ++d) days[day(2024, d)] = std::string(1000, static_cast<char>('a' + d % 26));
    writeJournal(path, days);
    writeJournal(syncthing, {{day(2025, 1), "new"}});
    const Bytes original = readFileBytes(path);
    const ToolRun result = runVelkToolInChild({"merge", "--remove-merged", path, syncthing}, TEST_PASSWORD_LINE, [] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit small{8192, 8192};
        ::setrlimit(RLIMIT_FSIZE, &small);
    });
    EXPECT_EQ(result.code, TOOL_FAILED);
    EXPECT_NE(result.err.find("Error while writing: File too large"), std::string::npos) << result.err;
    EXPECT_EQ(readFileBytes(path), original);
    EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"journal.db", "velk.sync-conflict-20261221-101010-ABCDEFG.db"}));
}

// Each file's key is made by its own rule from the one password: copies of
// either kind, each hardened one with a salt of its own, fold into a
// journal of either kind, which keeps its own.
TEST_P(MergeTest, CopiesOfEitherKindAndSaltFoldInWithOnePassword) {
    writeConflictCopies();
    std::remove(syncthing.c_str());
    velk::writeJournal(syncthing, {{D1, "same"}, {D2, "theirs"}, {D3, "short, and written on"}, {D4, "new"}},
                       TEST_PASSWORD, GetParam() == JournalKind::Legacy ? JournalKind::Hardened : JournalKind::Legacy);
    ASSERT_EQ(runVelkTool({"rekey", "--harden", "--new-password-fd", "{fd}", dropbox}, "correct horse\ncorrect horse\n")
                  .code,
              TOOL_OK);
    EXPECT_NE(keyRuleOf(dropbox), keyRuleOf(path));
    const KeyRule own = keyRuleOf(path);
    const ToolRun result = run({"merge", path, syncthing, dropbox});
    ASSERT_EQ(result.code, TOOL_OK) << result.err;
    EXPECT_EQ(readJournal(path), merged());
    EXPECT_EQ(keyRuleOf(path), own);
}

INSTANTIATE_TEST_SUITE_P(Kinds, MergeTest, testing::ValuesIn(BOTH_KINDS), kindTestName);

}  // namespace
}  // namespace velk
