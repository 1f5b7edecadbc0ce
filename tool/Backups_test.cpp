// velk-tool on the backups that velk makes: listing, verify, and rekey
// writing them anew under the new password.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "ToolError.h"
#include "ToolTestSupport.h"
#include "journal/Backups.h"
#include "journal/Exception.h"

namespace velk {
namespace {

constexpr DayKey D1 = day(2026, 300);
constexpr DayKey D2 = day(2026, 301);

class BackupToolTest : public ToolTest {
protected:
    BackupToolTest() {
        if (const char* value = std::getenv("XDG_DATA_HOME")) saved = value;
        ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    }
    ~BackupToolTest() override {
        if (saved) ::setenv("XDG_DATA_HOME", saved->c_str(), 1);
        else ::unsetenv("XDG_DATA_HOME");
    }

    // A backup of the journal as it is now, made as velk makes it on `on`.
    std::string backUp(DayKey on) {
        PasswordCipher key(TEST_PASSWORD);
        Journal journal(path, key);
        journal.backUpBeforeFirstWrite(backupRoot(), on);
        journal.seekDay(on);
        const Bytes text = textBytes("written on " + backupDate(on));
        journal.writeRecord(DAY_TEXT_TYPE, 0, text.data(), static_cast<std::uint32_t>(text.size()));
        EXPECT_TRUE(journal.takeNotices().empty());
        return folder().path() + "/" + backupDate(on) + ".db";
    }

    BackupFolder folder() const { return BackupFolder(backupRoot(), path); }

    TempDir data;
    std::optional<std::string> saved;
};

TEST_F(BackupToolTest, BackupsListsTheFolderAndEachBackup) {
    writeJournal(path, {{D1, "one"}});
    ToolRun none = runVelkTool({"backups", path});
    EXPECT_EQ(none.code, TOOL_OK);
    EXPECT_EQ(none.out, "No backups of \"" + path + "\" in " + folder().path() + " yet.\n");

    const std::string first = backUp(day(2026, 350));
    const std::string second = backUp(day(2026, 351));
    const ToolRun listed = runVelkTool({"backups", path});
    EXPECT_EQ(listed.code, TOOL_OK) << listed.err;
    EXPECT_EQ(listed.out, "Backups of \"" + path + "\" in " + folder().path() + ":\n" +
                              "  2026-12-17  " + std::to_string(fileSizeOf(first)) + " bytes\n" +
                              "  2026-12-18  " + std::to_string(fileSizeOf(second)) + " bytes\n");
}

TEST_F(BackupToolTest, VerifyWorksOnABackup) {
    writeJournal(path, {{D1, "one"}, {D2, "two"}});
    const std::string backup = backUp(day(2026, 350));
    const ToolRun result = runVelkTool({"verify", backup}, TEST_PASSWORD_LINE);
    EXPECT_EQ(result.code, TOOL_OK) << result.err;
    EXPECT_EQ(readJournal(backup).size(), 2u);
}

TEST_F(BackupToolTest, RekeyWritesEveryBackupAnewAndLeavesOneThatDoesNotOpen) {
    writeJournal(path, {{D1, "one"}, {D2, "two"}});
    const std::string first = backUp(day(2026, 350));
    const std::string second = backUp(day(2026, 351));
    // A backup under a password of long ago.
    const std::string foreign = folder().path() + "/2026-01-05.db";
    writeJournal(foreign, {{D1, "old times"}}, u"long ago");
    const Bytes foreignBefore = readFileBytes(foreign);
    const auto textsBefore = readJournal(second);

    const ToolRun result = run({"rekey", "--new-password-fd", "{fd}", path}, "correct horse\nnew password\n");
    EXPECT_EQ(result.code, TOOL_FAILED);
    EXPECT_NE(result.err.find("the backup " + foreign + " was left as it is: The password supplied"),
              std::string::npos)
        << result.err;
    for (const std::string& rekeyed : {path, first, second}) {
        EXPECT_THROW(readJournal(rekeyed, TEST_PASSWORD), Exception) << rekeyed;
        EXPECT_FALSE(readJournal(rekeyed, u"new password").empty()) << rekeyed;
    }
    EXPECT_EQ(readJournal(second, u"new password"), textsBefore);
    EXPECT_EQ(readFileBytes(foreign), foreignBefore);
    EXPECT_EQ(filesIn(folder().path()), (std::vector<std::string>{"2026-01-05.db", "2026-12-17.db", "2026-12-18.db"}));
}

TEST_F(BackupToolTest, RekeyWithoutBackupsSucceedsAsBefore) {
    writeJournal(path, {{D1, "one"}});
    const ToolRun result = run({"rekey", "--new-password-fd", "{fd}", path}, "correct horse\nnew password\n");
    EXPECT_EQ(result.code, TOOL_OK) << result.err;
    EXPECT_EQ(readJournal(path, u"new password").size(), 1u);
}

}  // namespace
}  // namespace velk
