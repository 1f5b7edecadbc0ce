// velk-tool on the backups that velk makes: listing, verify, and rekey
// writing them anew under the new password.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>

#include "ToolError.h"
#include "journal/Backups.h"
#include "journal/Exception.h"
#include "testing/FaultRuns.h"
#include "testing/ToolTestSupport.h"

namespace velk {
namespace {

constexpr DayKey D1 = day(2026, 300);
constexpr DayKey D2 = day(2026, 301);

class BackupFixture : public ToolTest {
protected:
    explicit BackupFixture(JournalKind kind) : ToolTest(kind) {
        if (const char* value = std::getenv("XDG_DATA_HOME")) saved_ = value;
        ::setenv("XDG_DATA_HOME", data_.path().c_str(), 1);
    }
    ~BackupFixture() override {
        if (saved_) ::setenv("XDG_DATA_HOME", saved_->c_str(), 1);
        else ::unsetenv("XDG_DATA_HOME");
    }

    // A backup of the journal as it is now, made as velk makes it on `on`.
    std::string backUp(DayKey on) {
        Journal journal(path_, cipher_);
        journal.backUpBeforeFirstWrite(backupRoot(), on);
        journal.seekDay(on);
        const Bytes text = textBytes("written on " + isoDate(on));
        journal.writeRecord(DAY_TEXT_TYPE, 0, text.data(), static_cast<std::uint32_t>(text.size()));
        EXPECT_TRUE(journal.takeNotices().empty());
        return folder().path() + "/" + isoDate(on) + ".db";
    }

    BackupFolder folder() const { return BackupFolder(backupRoot(), path_); }

    TempDir data_;
    std::optional<std::string> saved_;
};

class BackupToolTest : public BackupFixture, public testing::WithParamInterface<JournalKind> {
protected:
    BackupToolTest() : BackupFixture(GetParam()) {}
};

TEST_P(BackupToolTest, BackupsListsTheFolderAndEachBackup) {
    writeJournal(path_, {{D1, "one"}});
    ToolRun none = runVelkTool({"backups", path_});
    EXPECT_EQ(none.code, TOOL_OK);
    EXPECT_EQ(none.out, "No backups of \"" + path_ + "\" in " + folder().path() + " yet.\n");

    const std::string first = backUp(day(2026, 350));
    const std::string second = backUp(day(2026, 351));
    const ToolRun listed = runVelkTool({"backups", path_});
    EXPECT_EQ(listed.code, TOOL_OK) << listed.err;
    EXPECT_EQ(listed.out, "Backups of \"" + path_ + "\" in " + folder().path() + ":\n" +
                              "  2026-12-17  " + std::to_string(fileSizeOf(first)) + " bytes\n" +
                              "  2026-12-18  " + std::to_string(fileSizeOf(second)) + " bytes\n");
}

TEST_P(BackupToolTest, VerifyWorksOnABackup) {
    writeJournal(path_, {{D1, "one"}, {D2, "two"}});
    const std::string backup = backUp(day(2026, 350));
    const ToolRun result = runVelkTool({"verify", backup}, TEST_PASSWORD_LINE);
    EXPECT_EQ(result.code, TOOL_OK) << result.err;
    EXPECT_EQ(readJournal(backup).size(), 2u);
}

TEST_P(BackupToolTest, RekeyWritesEveryBackupAnewAndLeavesOneThatDoesNotOpen) {
    writeJournal(path_, {{D1, "one"}, {D2, "two"}});
    const std::string first = backUp(day(2026, 350));
    const std::string second = backUp(day(2026, 351));
    // A backup under a password of long ago.
    const std::string foreign = folder().path() + "/2026-01-05.db";
    writeJournal(foreign, {{D1, "old times"}}, u"long ago");
    const Bytes foreignBefore = readFileBytes(foreign);
    const auto textsBefore = readJournal(second);

    const ToolRun result = run({"rekey", "--new-password-fd", "{fd}", path_}, "correct horse\nnew password\n");
    EXPECT_EQ(result.code, TOOL_FAILED);
    EXPECT_NE(result.err.find("the backup " + foreign + " was left as it is: The password supplied"),
              std::string::npos)
        << result.err;
    for (const std::string& rekeyed : {path_, first, second}) {
        EXPECT_THROW(readJournal(rekeyed, TEST_PASSWORD), Exception) << rekeyed;
        EXPECT_FALSE(readJournal(rekeyed, u"new password").empty()) << rekeyed;
    }
    EXPECT_EQ(readJournal(second, u"new password"), textsBefore);
    EXPECT_EQ(readFileBytes(foreign), foreignBefore);
    EXPECT_EQ(filesIn(folder().path()), (std::vector<std::string>{"2026-01-05.db", "2026-12-17.db", "2026-12-18.db"}));
}

TEST_P(BackupToolTest, RekeyWithoutBackupsSucceedsAsBefore) {
    writeJournal(path_, {{D1, "one"}});
    const ToolRun result = run({"rekey", "--new-password-fd", "{fd}", path_}, "correct horse\nnew password\n");
    EXPECT_EQ(result.code, TOOL_OK) << result.err;
    EXPECT_EQ(readJournal(path_, u"new password").size(), 1u);
}

// rekey killed before each of its writes, and with each of them failed: the
// journal and every backup open each with the old password or the new one,
// holding the days they held; no text lies in plaintext in any of them; and
// rekey never ends well while the old password opens one of them.
INSTANTIATE_TEST_SUITE_P(Kinds, BackupToolTest, testing::ValuesIn(BOTH_KINDS), kindTestName);

// The same rekey of a legacy journal, as it is and hardening it (true):
// its backups go over to the journal's new rule too.
class BackupRekeyFaultTest : public BackupFixture, public testing::WithParamInterface<bool> {
protected:
    BackupRekeyFaultTest() : BackupFixture(JournalKind::Legacy) {}
};

TEST_P(BackupRekeyFaultTest, RekeyKilledOrFailedAtAnyWriteLeavesEachFileWholeUnderOnePassword) {
    using namespace writefaults;
    // The backups below the journal's folder, so that one folder counts every write.
    ::setenv("XDG_DATA_HOME", dir_.file("data").c_str(), 1);
    writeJournal(path_, {{D1, "secret one"}, {D2, "secret two"}});
    backUp(day(2026, 350));
    backUp(day(2026, 351));
    const std::vector<std::string> files = {path_, folder().path() + "/2026-12-17.db",
                                            folder().path() + "/2026-12-18.db"};
    std::map<std::string, Bytes> starting;
    std::map<std::string, std::map<DayKey, Bytes>> texts;
    for (const std::string& file : files) {
        starting[file] = readFileBytes(file);
        texts[file] = readJournal(file);
    }
    const auto prepare = [&] {
        for (const std::string& folderPath : {dir_.path(), folder().path()}) {
            for (const std::string& name : filesIn(folderPath)) {
                if (name.starts_with(".")) std::remove((folderPath + "/" + name).c_str());
            }
        }
        for (const auto& [file, bytes] : starting) writeFileBytes(file, bytes);
    };
    const bool harden = GetParam();
    const auto rekey = [this, harden] {
        std::vector<std::string> arguments = {"rekey", "--new-password-fd", "{fd}", path_};
        if (harden) arguments.insert(arguments.begin() + 1, "--harden");
        return run(arguments, "correct horse\nnew password\n").code;
    };
    // How many of the files the old password still opens.
    const auto check = [&](const std::string& run) {
        SCOPED_TRACE(run);
        std::size_t old = 0;
        for (const std::string& file : files) {
            std::map<DayKey, Bytes> read;
            try {
                read = readJournal(file);
                ++old;
            } catch (const Exception&) {
                read = readJournal(file, u"new password");
            }
            EXPECT_EQ(read, texts[file]) << file;
            const Bytes raw = readFileBytes(file);
            const std::string secret = "secret";
            EXPECT_EQ(std::search(raw.begin(), raw.end(), secret.begin(), secret.end()), raw.end())
                << "plaintext in " << file;
        }
        // A killed run may leave its unfinished copy under a hidden name, for
        // the next replacement to clear; it too holds no plaintext.
        std::vector<std::string> backups;
        for (const std::string& name : filesIn(folder().path())) {
            const Bytes raw = readFileBytes(folder().path() + "/" + name);
            const std::string secret = "secret";
            EXPECT_EQ(std::search(raw.begin(), raw.end(), secret.begin(), secret.end()), raw.end())
                << "plaintext in " << name;
            if (!name.starts_with(".")) backups.push_back(name);
        }
        EXPECT_EQ(backups, (std::vector<std::string>{"2026-12-17.db", "2026-12-18.db"}));
        return old;
    };

    const auto journalRekeyed = [&] {
        try {
            readJournal(path_);
            return false;
        } catch (const Exception&) {
            return true;
        }
    };
    const int killed = killBeforeEachWrite(
        prepare, [&](const Plan& plan) { return runInChild(plan, rekey); },
        [&](int n, const RunResult& result) {
            const std::string after = "killed before write " + std::to_string(n);
            const std::size_t old = check(after);
            if (!result.killed) {
                EXPECT_EQ(result.exitCode, TOOL_OK);
                EXPECT_EQ(old, 0u);
            }
            // Cut short between the journal and the backups: the listing
            // names those left under the old password, and the same rekey
            // run again finishes them.
            if (old > 0 && journalRekeyed()) {
                const ToolRun listed = runVelkTool({"backups", path_});
                EXPECT_NE(listed.out.find("(not under the journal's password)"), std::string::npos)
                    << after << "\n" << listed.out;
                EXPECT_NE(listed.out.find("run the same rekey again"), std::string::npos) << after;
            }
            // With nothing left under the old password it opens nothing, and
            // says so as for any wrong password.
            EXPECT_EQ(rekey(), old > 0 ? TOOL_OK : TOOL_UNREADABLE) << "the same rekey again, " << after;
            EXPECT_EQ(check("the same rekey again, " + after), 0u);
        },
        countCalls(dir_.path()));
    EXPECT_GT(killed, 0);

    for (const int error : {ENOSPC, EIO}) {
        const int struck = failEachWrite(
            prepare, [&](const Plan& plan) { return runHere(plan, rekey); },
            [&](int n, const RunResult& result) {
                const std::size_t old = check(std::string(std::strerror(error)) + " at write " + std::to_string(n));
                // A failed folder sync may leave every file rekeyed and still fail the run.
                if (result.exitCode == TOOL_OK) {
                    EXPECT_EQ(old, 0u) << "write " << n;
                }
            },
            failCall(0, error, dir_.path()));
        EXPECT_GT(struck, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(AsItIsOrHardened, BackupRekeyFaultTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& run) { return run.param ? "Harden" : "Rekey"; });

}  // namespace
}  // namespace velk
