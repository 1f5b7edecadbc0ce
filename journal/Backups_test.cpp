// Rolling backups: where they go, that one journal day gets one, what the
// retention keeps, and that a backup that cannot be written never stops a save.

#include "journal/Backups.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>

#include "journal/Exception.h"
#include "journal/FileNames.h"
#include "journal/ReplacementFile.h"
#include "journal/Utf8.h"
#include "testing/FaultRuns.h"
#include "testing/JournalTestFixture.h"

namespace velk {
namespace {

constexpr DayKey TODAY = makeDayKey(2026, 355);  // 2026-12-22

mode_t modeOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

std::vector<std::string> datesOf(const std::vector<BackupFile>& backups) {
    std::vector<std::string> dates;
    for (const BackupFile& backup : backups) dates.push_back(isoDate(backup.day));
    return dates;
}

class BackupsTest : public JournalFileTest {
protected:
    TempDir data_;
    std::string root_ = data_.file("velk/backups");

    std::string storedTextIn(const std::string& at, DayKey day) {
        Journal stored(at, cipher_, {}, OpenMode::ReadOnly);
        stored.seekDay(day);
        return textOf(stored);
    }

    // A journal with one text, written before any backup was asked for.
    void makeJournal(const std::string& text) {
        auto journal = open();
        journal->seekDay(makeDayKey(2026, 300));
        writeText(*journal, text);
    }
};

TEST_F(BackupsTest, TheFirstWriteOfARunBacksUpTheJournalAsItWas) {
    makeJournal("before the run");
    const Bytes before = readFileBytes(path_);
    {
        auto journal = open();
        journal->backUpBeforeFirstWrite(root_, TODAY);
        journal->seekDay(TODAY);
        writeText(*journal, "first");
        writeText(*journal, "second");
        EXPECT_TRUE(journal->takeNotices().empty());
    }
    const BackupFolder folder(root_, path_);
    const std::vector<BackupFile> backups = folder.list();
    ASSERT_EQ(datesOf(backups), std::vector<std::string>{"2026-12-22"});
    EXPECT_EQ(readFileBytes(backups[0].path), before);
    EXPECT_EQ(backups[0].size, before.size());
    EXPECT_EQ(modeOf(backups[0].path), 0600u);
    for (const std::string& folderPath : {data_.file("velk"), root_, folder.path()}) {
        EXPECT_EQ(modeOf(folderPath), 0700u) << folderPath;
    }

    // A second run on the same journal day adds none and keeps the first.
    {
        auto journal = open();
        journal->backUpBeforeFirstWrite(root_, TODAY);
        journal->seekDay(TODAY);
        writeText(*journal, "third");
    }
    ASSERT_EQ(folder.list().size(), 1u);
    EXPECT_EQ(readFileBytes(backups[0].path), before);
}

// When velk closes after saving, the day's backup is brought up to date, so
// that a journal lost afterwards loses nothing saved: also for a new
// journal, whose first backup is made so. A run that saved nothing leaves
// the backup as it was.
TEST_F(BackupsTest, ARefreshAfterTheRunsSavesHoldsThem) {
    const BackupFolder folder(root_, path_);
    {
        auto journal = open();
        journal->backUpBeforeFirstWrite(root_, TODAY);
        journal->seekDay(TODAY);
        writeText(*journal, "first of a new journal");
        journal->refreshBackup();
        EXPECT_TRUE(journal->takeNotices().empty());
    }
    ASSERT_EQ(datesOf(folder.list()), std::vector<std::string>{"2026-12-22"});
    EXPECT_EQ(readFileBytes(folder.list()[0].path), readFileBytes(path_));
    for (const bool saves : {true, false}) {
        const Bytes backupBefore = readFileBytes(folder.list()[0].path);
        {
            auto journal = open();
            journal->backUpBeforeFirstWrite(root_, TODAY);
            journal->seekDay(TODAY);
            if (saves) writeText(*journal, "second");
            journal->refreshBackup();
        }
        ASSERT_EQ(folder.list().size(), 1u);
        EXPECT_EQ(readFileBytes(folder.list()[0].path), saves ? readFileBytes(path_) : backupBefore);
        EXPECT_EQ(modeOf(folder.list()[0].path), 0600u);
    }
}

// The backup is made as the journal opens, on a thread of its own, whether
// or not the run then writes; a journal opened for reading makes none.
TEST_F(BackupsTest, TheBackupIsMadeAsTheJournalOpens) {
    makeJournal("only read");
    const Bytes before = readFileBytes(path_);
    {
        Journal reader(path_, cipher_, {}, OpenMode::ReadOnly);
        reader.backUpBeforeFirstWrite(root_, TODAY);
    }
    EXPECT_TRUE(BackupFolder(root_, path_).list().empty());
    {
        auto journal = open();
        journal->backUpBeforeFirstWrite(root_, TODAY);
        journal->seekDay(TODAY);
        textOf(*journal);
    }
    const std::vector<BackupFile> backups = BackupFolder(root_, path_).list();
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(readFileBytes(backups[0].path), before);
}

// Two journals of one name in different folders never share backups; a
// journal in a folder reached through a link shares them with its real
// folder. A journal that is itself a link has them under the name given,
// by which velk-tool backups looks them up, and those made under the
// link's target before are listed too.
TEST_F(BackupsTest, TheFolderIsNamedFromTheJournalsAbsolutePath) {
    ASSERT_EQ(::mkdir(dir_.file("a").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(dir_.file("b").c_str(), 0700), 0);
    BackupFolder first(root_, dir_.file("a/velk.db"));
    const BackupFolder second(root_, dir_.file("b/velk.db"));
    EXPECT_NE(first.path(), second.path());
    EXPECT_EQ(first.path().rfind(root_ + "/velk.db-", 0), 0u) << first.path();
    ASSERT_EQ(::symlink(dir_.file("a").c_str(), dir_.file("link").c_str()), 0);
    EXPECT_EQ(BackupFolder(root_, dir_.file("link/velk.db")).path(), first.path());

    path_ = dir_.file("a/velk.db");
    makeJournal("linked");
    ASSERT_EQ(::symlink(path_.c_str(), dir_.file("diary.db").c_str()), 0);
    BackupFolder linked(root_, dir_.file("diary.db"));
    EXPECT_EQ(linked.path().rfind(root_ + "/diary.db-", 0), 0u) << linked.path();
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_TRUE(first.backUp(fd, TODAY - 1));
    ASSERT_TRUE(linked.backUp(fd, TODAY));
    ::close(fd);
    std::vector<std::string> dates;
    for (const BackupFile& backup : linked.list()) dates.push_back(isoDate(backup.day));
    EXPECT_EQ(dates, (std::vector<std::string>{"2026-12-21", "2026-12-22"}));
}

// A journal name of any length the file system allows: the folder takes
// its start, the hash still tells it from any other.
TEST_F(BackupsTest, AJournalNameTooLongForAFolderNameIsCut) {
    const std::string name(250, 'j');
    const std::string journal = dir_.file(name);
    writeFileBytes(journal, Bytes(64, 7));
    BackupFolder folder(root_, journal);
    const std::string folderName = folder.path().substr(root_.size() + 1);
    EXPECT_LE(folderName.size(), 255u);
    EXPECT_EQ(folderName.substr(0, 200), name.substr(0, 200));
    EXPECT_NE(folder.path(), BackupFolder(root_, dir_.file(name.substr(1) + "k")).path());
    const int source = ::open(journal.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(source, 0);
    EXPECT_TRUE(folder.backUp(source, TODAY));
    ::close(source);
    EXPECT_EQ(datesOf(folder.list()), std::vector<std::string>{"2026-12-22"});
}

TEST_F(BackupsTest, ABackupThatCannotBeWrittenLeavesTheSaveWorkingAndIsToldOnce) {
    makeJournal("before");
    // A file where the backup folder would go: no folder can be made, not
    // even by root.
    writeFileBytes(data_.file("velk"), textBytes("in the way"));
    auto journal = open();
    journal->backUpBeforeFirstWrite(root_, TODAY);
    journal->seekDay(TODAY);
    writeText(*journal, "saved anyway");
    writeText(*journal, "and again");
    EXPECT_EQ(textOf(*journal), "and again");
    const std::vector<std::u16string> notices = takeNoticeTexts(*journal);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find(u"No backup of \"" + toUtf16(path_) + u"\" could be written"), std::u16string::npos);
    EXPECT_NE(notices[0].find(u"Not a directory"), std::u16string::npos);
    EXPECT_TRUE(journal->takeNotices().empty());
}

// A read-only, full or failing backup folder: each write of the backup fails
// in turn. The save never asks and never fails, and when no backup came of
// it, one notice says why.
TEST_F(BackupsTest, AReadOnlyOrFullBackupFolderLeavesTheSaveWorkingWithOneNotice) {
    const struct {
        const char* name;
        int error;
        const char16_t* reason;
    } cases[] = {
        {"read-only", EROFS, u"Read-only file system"},
        {"full", ENOSPC, u"No space left on device"},
        {"failing", EIO, u"Input/output error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int prompts = 0;
        std::string saved;
        std::vector<std::u16string> notices;
        Bytes before;
        const int struck = writefaults::failEachWrite(
            [&] {
                std::filesystem::remove_all(data_.file("velk"));
                std::remove(path_.c_str());
                makeJournal("before");
                before = readFileBytes(path_);
            },
            [&](const writefaults::Plan& plan) {
                return writefaults::runHere(plan, [&] {
                    auto journal = open([&](const std::u16string&) {
                        ++prompts;
                        return false;
                    });
                    journal->backUpBeforeFirstWrite(root_, TODAY);
                    journal->seekDay(TODAY);
                    writeText(*journal, "saved anyway");
                    saved = textOf(*journal);
                    notices = takeNoticeTexts(*journal);
                    return 0;
                });
            },
            [&](int n, const writefaults::RunResult& run) {
                SCOPED_TRACE("backup write " + std::to_string(n) + " failed");
                EXPECT_EQ(run.exitCode, 0);
                EXPECT_EQ(prompts, 0);
                EXPECT_EQ(saved, "saved anyway");
                const std::vector<BackupFile> backups = BackupFolder(root_, path_).list();
                if (backups.empty()) {
                    ASSERT_EQ(notices.size(), 1u);
                    EXPECT_NE(notices[0].find(u"No backup of \"" + toUtf16(path_) + u"\" could be written"),
                              std::u16string::npos);
                    EXPECT_NE(notices[0].find(c.reason), std::u16string::npos) << toUtf8(notices[0]);
                } else {
                    // Only the last steps failed (a folder sync): the backup is whole.
                    ASSERT_EQ(backups.size(), 1u);
                    EXPECT_EQ(readFileBytes(backups[0].path), before);
                }
                std::vector<std::string> left;
                if (std::filesystem::exists(BackupFolder(root_, path_).path())) {
                    for (const auto& entry : std::filesystem::directory_iterator(BackupFolder(root_, path_).path())) {
                        left.push_back(entry.path().filename().string());
                    }
                }
                EXPECT_LE(left.size(), 1u) << "a leftover beside the backup";
            },
            writefaults::failCall(0, c.error, data_.path()));
        EXPECT_GT(struck, 0);
    }
}

// Made-up dates: the 14 newest that have a backup, and the oldest of each of
// the last 12 months, today's included.
// The days of `dates`, and back.
std::vector<DayKey> daysOf(const std::vector<std::string>& dates) {
    std::vector<DayKey> days;
    for (const std::string& date : dates) days.push_back(parseIsoDate(date).value());
    return days;
}

std::vector<std::string> expiredOf(const std::vector<std::string>& dates, const char* today) {
    std::vector<std::string> expired;
    for (const DayKey day : expiredBackups(daysOf(dates), parseIsoDate(today).value())) expired.push_back(isoDate(day));
    return expired;
}

TEST(BackupRetentionTest, KeepsTheLastFourteenDaysAndTheOldestOfTwelveMonths) {
    std::vector<std::string> dates;
    // Every day from 2025-10-01 to 2026-12-22, with gaps in December.
    for (int month = 10; month <= 24; ++month) {
        const int year = 2025 + (month - 1) / 12;
        const int inYear = (month - 1) % 12 + 1;
        for (int day = 1; day <= 28; ++day) {
            if (month == 24 && (day > 22 || day % 2 == 0)) continue;
            char date[16];
            std::snprintf(date, sizeof date, "%04d-%02d-%02d", year, inYear, day);
            dates.push_back(date);
        }
    }
    const std::vector<std::string> expired = expiredOf(dates, "2026-12-22");
    std::vector<std::string> kept;
    for (const std::string& date : dates) {
        if (std::find(expired.begin(), expired.end(), date) == expired.end()) kept.push_back(date);
    }
    const std::vector<std::string> expected = {
        // the oldest of each month from 2026-01 to 2026-11
        "2026-01-01", "2026-02-01", "2026-03-01", "2026-04-01", "2026-05-01", "2026-06-01",
        "2026-07-01", "2026-08-01", "2026-09-01", "2026-10-01", "2026-11-01",
        // the 14 newest: three of November, the eleven of December (also its oldest)
        "2026-11-26", "2026-11-27", "2026-11-28", "2026-12-01", "2026-12-03", "2026-12-05",
        "2026-12-07", "2026-12-09", "2026-12-11", "2026-12-13", "2026-12-15", "2026-12-17",
        "2026-12-19", "2026-12-21"};
    EXPECT_EQ(kept, expected);
}

TEST(BackupRetentionTest, FewBackupsAreAllKept) {
    EXPECT_TRUE(expiredOf({}, "2026-12-22").empty());
    EXPECT_TRUE(expiredOf({"2019-05-04", "2026-12-20", "2026-12-22"}, "2026-12-22").empty());
}

// The folders velk would make itself: each 0700.
void makeOwnFolders(const std::string& path) {
    ASSERT_EQ(std::system(("mkdir -p '" + path + "'").c_str()), 0);
    for (std::string part = path; part.find("/velk") != std::string::npos; part = folderOf(part)) {
        ASSERT_EQ(::chmod(part.c_str(), 0700), 0) << part;
    }
}

// Of the backup-like names beside a new backup, only those that velk made
// (regular files under the journal's key) go when retention drops them;
// the user's own files, files under another key and links stay.
TEST_F(BackupsTest, ANewBackupRemovesWhatRetentionDropsAndNothingElse) {
    makeJournal("x");
    const Bytes journalBytes = readFileBytes(path_);
    const BackupFolder folder(root_, path_);
    makeOwnFolders(folder.path());
    for (int day = 1; day <= 20; ++day) {
        char name[32];
        std::snprintf(name, sizeof name, "2026-11-%02d.db", day);
        writeFileBytes(folder.path() + "/" + name, journalBytes);
    }
    writeFileBytes(folder.path() + "/notes.txt", textBytes("the user's"));
    // Named as backups, but not velk's: under another key, and a link.
    PasswordCipher other(u"another password");
    RecordFileBuilder foreign(other);
    foreign.addText(TODAY, "someone else's");
    foreign.writeTo(folder.path() + "/2026-10-01.db");
    writeFileBytes(dir_.file("elsewhere.db"), journalBytes);
    ASSERT_EQ(::symlink(dir_.file("elsewhere.db").c_str(), (folder.path() + "/2026-10-02.db").c_str()), 0);

    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_TRUE(BackupFolder(root_, path_).backUp(fd, TODAY));
    ::close(fd);
    // Kept: 2026-11-01 (oldest of November) and the 14 newest, today's
    // included; 2026-10-01 and 2026-10-02 fall out of the rule but are not velk's.
    std::vector<std::string> dates;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        dates.push_back(entry.path().filename().string());
    }
    std::sort(dates.begin(), dates.end());
    ASSERT_EQ(dates.size(), 18u);
    EXPECT_EQ(dates[0], "2026-10-01.db");
    EXPECT_EQ(dates[1], "2026-10-02.db");
    EXPECT_EQ(dates[2], "2026-11-01.db");
    EXPECT_EQ(dates[3], "2026-11-08.db");
    EXPECT_EQ(dates[16], "2026-12-22.db");
    EXPECT_EQ(dates[17], "notes.txt");
    EXPECT_EQ(readFileBytes(dir_.file("elsewhere.db")), journalBytes);
}

// Retention's removals under a kill before any write or a failed write
// (ENOSPC, EIO): the journal is untouched, a backup left is whole, nothing
// that retention keeps or that is not velk's goes, and nothing is left
// beside them.
TEST_F(BackupsTest, RotationKilledOrFailedAtAnyWriteKeepsEveryBackupItKeepsWhole) {
    makeJournal("x");
    const Bytes journalBytes = readFileBytes(path_);
    const std::string folder = BackupFolder(root_, path_).path();
    const Bytes foreignBytes = [&] {
        PasswordCipher other(u"another password");
        RecordFileBuilder foreign(other);
        foreign.addText(TODAY, "someone else's");
        return foreign.bytes();
    }();
    const auto prepare = [&] {
        std::filesystem::remove_all(root_);
        makeOwnFolders(folder);
        for (int day = 1; day <= 20; ++day) {
            char name[32];
            std::snprintf(name, sizeof name, "2026-11-%02d.db", day);
            writeFileBytes(folder + "/" + name, journalBytes);
        }
        writeFileBytes(folder + "/2026-11-02.db", foreignBytes);  // a day that retention drops
    };
    const auto backUp = [&] {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        try {
            (void)BackupFolder(root_, path_).backUp(fd, TODAY);
        } catch (const Exception&) {
            // Told to the user by the journal; the save goes on.
        }
        ::close(fd);
    };
    // Kept by a run that completes: 2026-11-01 and 2026-11-08 on, today's new.
    std::set<std::string> kept = {"2026-11-01.db", "2026-11-02.db", "2026-12-22.db"};
    for (int day = 8; day <= 20; ++day) {
        char name[32];
        std::snprintf(name, sizeof name, "2026-11-%02d.db", day);
        kept.insert(name);
    }
    const auto check = [&](const std::string& run, bool completed) {
        EXPECT_EQ(readFileBytes(path_), journalBytes) << run;
        std::set<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            left.insert(name);
            const Bytes bytes = readFileBytes(entry.path().string());
            EXPECT_EQ(bytes, name == "2026-11-02.db" ? foreignBytes : journalBytes) << run << ": " << name;
            EXPECT_TRUE(name.starts_with("2026-1")) << run << ": a leftover " << name;
        }
        for (const std::string& name : kept) {
            if (name != "2026-12-22.db" || completed) {
                EXPECT_TRUE(left.count(name)) << run << ": " << name;
            }
        }
        if (completed) {
            EXPECT_EQ(left, kept) << run;
        }
    };

    using namespace writefaults;
    const int killed = killBeforeEachWrite(
        prepare,
        [&](const Plan& plan) {
            return runInChild(plan, [&] {
                disarm();
                arm(plan);
                backUp();
                return 0;
            });
        },
        [&](int n, const RunResult& run) { check("kill " + std::to_string(n), !run.killed); },
        countCalls(data_.path()));
    EXPECT_GE(killed, 8);  // the copy and its syncs, the rename, six removals, the folder's sync

    for (const int error : {ENOSPC, EIO}) {
        const int struck = failEachWrite(
            prepare,
            [&](const Plan& armed) {
                return runHere(armed, [&] {
                    disarm();
                    arm(armed);
                    backUp();
                    const int calls = callsSeen();
                    disarm();
                    return calls;
                });
            },
            [&](int n, const RunResult&) { check("fail " + std::to_string(n), false); },
            failCall(0, error, data_.path()));
        EXPECT_GT(struck, 0);
    }
}

// Every hardened file begins with the same preamble: a backup under another
// hardened key is told apart by its first record, and stays.
TEST_F(BackupsTest, RetentionLeavesABackupUnderAnotherHardenedKeyAlone) {
    const TestKey own(u"own password", JournalKind::Hardened);
    const TestKey other(u"another password", JournalKind::Hardened);
    RecordFileBuilder journal(own);
    journal.addText(TODAY, "mine");
    journal.writeTo(path_);
    const BackupFolder folder(root_, path_);
    makeOwnFolders(folder.path());
    for (int day = 1; day <= 20; ++day) {
        char name[32];
        std::snprintf(name, sizeof name, "2026-11-%02d.db", day);
        journal.writeTo(folder.path() + "/" + name);
    }
    // On a day that retention drops.
    RecordFileBuilder foreign(other);
    foreign.addText(TODAY, "someone else's");
    foreign.writeTo(folder.path() + "/2026-11-02.db");

    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_TRUE(BackupFolder(root_, path_).backUp(fd, TODAY));
    ::close(fd);
    EXPECT_TRUE(std::filesystem::exists(folder.path() + "/2026-11-02.db"));
    EXPECT_FALSE(std::filesystem::exists(folder.path() + "/2026-11-03.db"));  // its own still rotate
}

// A backup folder (or one above it) that is a link, another user's, or open
// to others is not used: nothing is written or removed through it, a notice
// says why, and the save goes on.
TEST_F(BackupsTest, AFolderThatIsALinkOrNotTheUsersOwnIsRefused) {
    struct Case {
        const char* name;
        std::function<void(const std::string& folder)> spoil;
        const char16_t* why;
    };
    const std::string elsewhere = dir_.file("elsewhere");
    const Case cases[] = {
        {"the journal's folder a link",
         [&](const std::string& folder) {
             std::filesystem::remove_all(folder);
             ASSERT_EQ(::symlink(elsewhere.c_str(), folder.c_str()), 0);
         },
         u"it is a symbolic link"},
        {"the backups folder a link",
         [&](const std::string&) {
             std::filesystem::remove_all(root_);
             ASSERT_EQ(::symlink(elsewhere.c_str(), root_.c_str()), 0);
         },
         u"it is a symbolic link"},
        {"open to others", [](const std::string& folder) { ASSERT_EQ(::chmod(folder.c_str(), 0755), 0); },
         u"its mode is 0755"},
        {"another user's",
         [](const std::string& folder) {
             if (::geteuid() == 0) {
                 ASSERT_EQ(::chown(folder.c_str(), 12345, 12345), 0);
             }
         },
         u"belongs to another user"},
    };
    for (const Case& c : cases) {
        if (std::u16string(c.why) == u"belongs to another user" && ::geteuid() != 0) continue;
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(data_.file("velk"));
        std::filesystem::remove_all(elsewhere);
        std::remove(path_.c_str());
        makeJournal("before");
        const BackupFolder folder(root_, path_);
        makeOwnFolders(folder.path());
        // What lies where the link leads: backup-like names, the journal's own bytes.
        makeOwnFolders(elsewhere + "/velk");
        std::vector<std::string> planted;
        for (int day = 1; day <= 28; ++day) {
            char name[32];
            std::snprintf(name, sizeof name, "/2025-%02d-01.db", day % 12 + 1);
            writeFileBytes(elsewhere + name, readFileBytes(path_));
        }
        const std::vector<std::string> before = filesIn(elsewhere);
        c.spoil(folder.path());

        auto journal = open();
        journal->backUpBeforeFirstWrite(root_, TODAY);
        journal->seekDay(TODAY);
        writeText(*journal, "saved anyway");
        EXPECT_EQ(textOf(*journal), "saved anyway");
        EXPECT_EQ(filesIn(elsewhere), before);
        const std::vector<std::u16string> notices = takeNoticeTexts(*journal);
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_NE(notices[0].find(u"No backup of"), std::u16string::npos) << toUtf8(notices[0]);
        EXPECT_NE(notices[0].find(c.why), std::u16string::npos) << toUtf8(notices[0]);
    }
}

// A journal name as long as the file system allows still gets its backup
// folder: the name's start and a hash.
TEST_F(BackupsTest, ALongJournalNameStillGetsItsBackups) {
    for (const std::size_t length : {240u, 255u}) {
        path_ = dir_.file(std::string(length - 3, 'j') + ".db");
        makeJournal("long");
        auto journal = open();
        journal->backUpBeforeFirstWrite(root_, TODAY);
        journal->seekDay(TODAY);
        writeText(*journal, "later");
        EXPECT_TRUE(takeNoticeTexts(*journal).empty()) << length;
        const BackupFolder folder(root_, path_);
        EXPECT_LE(baseName(folder.path()).size(), 255u);
        ASSERT_EQ(folder.list().size(), 1u) << length;
        EXPECT_EQ(storedTextIn(folder.list()[0].path, makeDayKey(2026, 300)), "long");
        // Two long names alike at the start do not share a folder.
        EXPECT_NE(BackupFolder(root_, dir_.file(std::string(length - 3, 'j') + ".dx")).path(), folder.path());
    }
}

TEST(BackupRootTest, FollowsXdgDataHomeElseTheHomeFolder) {
    const char* savedData = std::getenv("XDG_DATA_HOME");
    const char* savedHome = std::getenv("HOME");
    const std::string data = savedData ? savedData : "";
    const std::string home = savedHome ? savedHome : "";
    ::setenv("XDG_DATA_HOME", "/data/me", 1);
    EXPECT_EQ(backupRoot(), "/data/me/velk/backups");
    ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
    ::setenv("HOME", "/home/me", 1);
    EXPECT_EQ(backupRoot(), "/home/me/.local/share/velk/backups");
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(backupRoot(), "/home/me/.local/share/velk/backups");
    savedData ? ::setenv("XDG_DATA_HOME", data.c_str(), 1) : ::unsetenv("XDG_DATA_HOME");
    savedHome ? ::setenv("HOME", home.c_str(), 1) : ::unsetenv("HOME");
}

}  // namespace
}  // namespace velk
