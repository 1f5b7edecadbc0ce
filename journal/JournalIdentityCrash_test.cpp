// The writes that follow a journal removed or replaced under a run (put
// back, taken over, a conflict copy beside it) and the backup before the
// run's first write: killed for real before each of them, and with each one
// failed (ENOSPC, EIO, broken off part-way). After each, every file that
// holds a journal reads each day's old or new text, a file that another
// program put at the path is left byte for byte, a backup is either missing
// or the journal as it was, and no text lies in any file in plaintext.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>

#include "journal/Backups.h"
#include "journal/Exception.h"
#include "journal/JournalFile.h"
#include "testing/FaultRuns.h"
#include "testing/JournalTestFixture.h"

namespace velk {
namespace {

using namespace writefaults;
namespace fs = std::filesystem;

constexpr DayKey YESTERDAY = makeDayKey(2026, 354);
constexpr DayKey TODAY = makeDayKey(2026, 355);
const std::string OLD = "old text of yesterday";
const std::string MORNING = "morning text of today";
const std::string EVENING = "evening text of today";
const std::string LAPTOP = "laptop text of today";
const std::string MARKER = " text of ";  // in every text, and so in any plaintext

using Texts = std::map<DayKey, std::string>;

const std::string TYPED = "typed text of today";

// What another program does to the journal while the run has it open.
enum class Change {
    None,
    Removed,
    RemovedBehindLink,  // the journal a link to a file, which is removed
    ReplacedByCopy,
    ReplacedByChangedVersion,
    ReplacedByOlderCopy,
    CopiedOver,
};

const struct {
    const char* name;
    Change change;
} SCENARIOS[] = {
    {"left alone", Change::None},
    {"removed", Change::Removed},
    {"removed behind a link", Change::RemovedBehindLink},
    {"replaced by a copy", Change::ReplacedByCopy},
    {"replaced by a changed version", Change::ReplacedByChangedVersion},
    {"replaced by an older copy", Change::ReplacedByOlderCopy},
    {"written over by cp", Change::CopiedOver},
};

// The scenarios in which the file at the path stays the other program's,
// and the run goes on in a conflict copy beside it.
bool conflicts(Change change) {
    return change == Change::ReplacedByChangedVersion || change == Change::ReplacedByOlderCopy ||
           change == Change::CopiedOver;
}

// A day's text without gtest assertions, which a forked child must not use.
std::string textOrEmpty(Journal& journal) {
    const std::uint32_t length = journal.recordLength(DAY_TEXT_TYPE, 0);
    if (length == 0) return "";
    Bytes buffer(length);
    const std::uint32_t read = journal.readRecord(DAY_TEXT_TYPE, 0, buffer.data());
    return read == 0 ? "" : std::string(buffer.begin(), buffer.begin() + read - 1);
}

class IdentityRunTest : public JournalFileTest {
protected:
    std::string root_ = dir_.file("data/velk/backups");
    std::string incoming_ = dir_.file("incoming.db");
    std::string linked_ = dir_.file("linked.db");  // where a link at the path leads
    Bytes startingBytes_;
    Bytes replacementBytes_;

    void prepare(Change change) {
        for (const fs::directory_entry& entry : fs::directory_iterator(dir_.path())) fs::remove_all(entry.path());
        RecordFileBuilder start(cipher_);
        start.addText(YESTERDAY, OLD);
        start.addText(TODAY, MORNING);
        if (change == Change::RemovedBehindLink) {
            start.writeTo(linked_);
            fs::create_symlink(linked_, path_);
        } else {
            start.writeTo(path_);
        }
        startingBytes_ = readFileBytes(path_);
        if (change == Change::ReplacedByCopy) writeFileBytes(incoming_, startingBytes_);
        if (change == Change::ReplacedByChangedVersion) {
            RecordFileBuilder laptop(cipher_);
            laptop.addText(YESTERDAY, OLD);
            laptop.addText(TODAY, LAPTOP);
            laptop.writeTo(incoming_);
        }
        if (change == Change::ReplacedByOlderCopy || change == Change::CopiedOver) {
            RecordFileBuilder older(cipher_);
            older.addText(TODAY, MORNING);
            older.writeTo(incoming_);
        }
        replacementBytes_ = conflicts(change) ? readFileBytes(incoming_) : Bytes{};
    }

    // What the other program does, in the run, before the save under test;
    // a cp comes after a first save of the run, as an autosave would be.
    void change(Journal& journal, Change change) {
        if (change == Change::Removed) ::unlink(path_.c_str());
        if (change == Change::RemovedBehindLink) ::unlink(linked_.c_str());
        if (change == Change::ReplacedByCopy || change == Change::ReplacedByChangedVersion ||
            change == Change::ReplacedByOlderCopy) {
            std::rename(incoming_.c_str(), path_.c_str());
        }
        if (change == Change::CopiedOver) {
            journal.backUpBeforeFirstWrite(root_, TODAY);
            writeText(journal, TYPED);
            const Bytes bytes = readFileBytes(incoming_);
            const int fd = ::open(path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            (void)writeFullyAt(fd, 0, bytes.data(), bytes.size());
            ::close(fd);
        }
    }

    // Every day of a journal file as a fresh opening reads it.
    Texts textsIn(const std::string& at) {
        Journal journal(at, cipher_, {}, OpenMode::ReadOnly);
        std::vector<DayKey> days;
        for (const IndexEntry& entry : journal.index()) days.push_back(entry.dayKey);
        Texts texts;
        for (const DayKey day : days) {
            journal.seekDay(day);
            texts[day] = textOrEmpty(journal);
        }
        return texts;
    }

    std::vector<std::string> conflictCopies() {
        std::vector<std::string> copies;
        for (const fs::directory_entry& entry : fs::directory_iterator(dir_.path())) {
            if (entry.path().filename().string().starts_with("journal.db.conflict-")) {
                copies.push_back(entry.path().string());
            }
        }
        return copies;
    }

    // The backup is asked for as the journal opens; where the change comes
    // after a first save, it was asked for before that.
    void backUpAfterTheChange(Journal& journal, Change change) {
        if (change != Change::CopiedOver) journal.backUpBeforeFirstWrite(root_, TODAY);
    }

    // What every run must leave, killed, failed or completed.
    void checkFiles(const std::string& run, Change change, bool completed) {
        SCOPED_TRACE(run);
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir_.path())) {
            if (!entry.is_regular_file()) continue;
            const Bytes raw = readFileBytes(entry.path().string());
            EXPECT_EQ(std::search(raw.begin(), raw.end(), MARKER.begin(), MARKER.end()), raw.end())
                << "plaintext in " << entry.path();
        }
        const std::vector<BackupFile> backups = BackupFolder(root_, path_).list();
        EXPECT_LE(backups.size(), 1u);
        for (const BackupFile& backup : backups) {
            EXPECT_EQ(readFileBytes(backup.path), startingBytes_) << "a backup that is not the journal as it was";
        }

        const std::vector<std::string> copies = conflictCopies();
        if (conflicts(change)) {
            EXPECT_EQ(readFileBytes(path_), replacementBytes_) << "the other program's file was touched";
            ASSERT_LE(copies.size(), 1u);
            if (completed) {
                ASSERT_EQ(copies.size(), 1u);
                EXPECT_EQ(textsIn(copies[0]), (Texts{{YESTERDAY, OLD}, {TODAY, EVENING}}));
            } else if (!copies.empty()) {
                // A copy appears whole: every day, today's old text or the new.
                const Texts texts = textsIn(copies[0]);
                ASSERT_EQ(texts.size(), 2u);
                EXPECT_EQ(texts.at(YESTERDAY), OLD);
                EXPECT_TRUE(texts.at(TODAY) == MORNING || texts.at(TODAY) == EVENING) << texts.at(TODAY);
            }
            return;
        }
        EXPECT_TRUE(copies.empty()) << "a conflict copy where nothing conflicts";
        if ((change == Change::Removed || change == Change::RemovedBehindLink) && !completed && !fs::exists(path_)) {
            return;  // killed before the journal was back: only the removal happened
        }
        const Texts texts = textsIn(path_);
        if (completed) {
            EXPECT_EQ(texts, (Texts{{YESTERDAY, OLD}, {TODAY, EVENING}}));
        } else {
            ASSERT_EQ(texts.size(), 2u);
            EXPECT_EQ(texts.at(YESTERDAY), OLD);
            EXPECT_TRUE(texts.at(TODAY) == MORNING || texts.at(TODAY) == EVENING) << texts.at(TODAY);
        }
    }
};

TEST_F(IdentityRunTest, AKillBeforeAnyWriteLeavesEveryTextWhereItWasOrWhereItGoes) {
    for (const auto& scenario : SCENARIOS) {
        SCOPED_TRACE(scenario.name);
        const int killed = killBeforeEachWrite(
            [&] { prepare(scenario.change); },
            [&](const Plan& plan) {
                return runInChild(plan, [&] {
                    disarm();
                    Journal journal(path_, cipher_);
                    journal.seekDay(TODAY);
                    (void)textOrEmpty(journal);
                    change(journal, scenario.change);
                    // The backup's writes (its own thread) are done before the
                    // journal's first: counted in that order.
                    arm(plan);
                    backUpAfterTheChange(journal, scenario.change);
                    writeText(journal, EVENING);
                    return static_cast<int>(journal.takeNotices().size());
                });
            },
            [&](int n, const RunResult& run) {
                checkFiles("run " + std::to_string(n), scenario.change, !run.killed);
                if (!run.killed) {
                    const int notices = conflicts(scenario.change) || scenario.change == Change::RemovedBehindLink;
                    EXPECT_EQ(run.exitCode, notices) << "notices of the completed run";
                    EXPECT_EQ(BackupFolder(root_, path_).list().size(), 1u);
                }
            },
            countCalls(dir_.path()));
        EXPECT_GT(killed, 0);
    }
}

TEST_F(IdentityRunTest, AFailedWriteLeavesEveryTextWhereItWasAndTheNextSaveFinishesIt) {
    const struct {
        const char* name;
        Fault fault;
        int error;
        bool retry;
    } cases[] = {
        {"ENOSPC, Cancel", Fault::Fail, ENOSPC, false},
        {"ENOSPC, Retry", Fault::Fail, ENOSPC, true},
        {"EIO, Cancel", Fault::Fail, EIO, false},
        {"EIO, Retry", Fault::Fail, EIO, true},
        {"EIO part-way, Cancel", Fault::ShortThenFail, EIO, false},
    };
    for (const auto& scenario : SCENARIOS) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(scenario.name) + ", " + c.name);
            Plan plan = countCalls(dir_.path());
            plan.fault = c.fault;
            plan.error = c.error;
            std::vector<std::u16string> notices;
            const int struck = failEachWrite(
                [&] { prepare(scenario.change); },
                [&](const Plan& armed) {
                    return runHere(armed, [&] {
                        disarm();
                        Journal journal(path_, cipher_, [&](const std::u16string&) { return c.retry; });
                        journal.seekDay(TODAY);
                        (void)textOrEmpty(journal);
                        change(journal, scenario.change);
                        arm(armed);
                        backUpAfterTheChange(journal, scenario.change);
                        try {
                            writeText(journal, EVENING);
                        } catch (const Exception&) {
                            // Cancel: the text stays in velk, and the next autosave tries again.
                        }
                        const int calls = callsSeen();
                        disarm();
                        writeText(journal, EVENING);
                        notices = takeNoticeTexts(journal);
                        return calls;
                    });
                },
                [&](int n, const RunResult& run) {
                    checkFiles("run " + std::to_string(n), scenario.change, true);
                    // A conflict copy, or where the journal was put back.
                    int expected = conflicts(scenario.change) || scenario.change == Change::RemovedBehindLink;
                    if (BackupFolder(root_, path_).list().empty()) ++expected;  // "No backup of ..."
                    EXPECT_EQ(notices.size(), static_cast<std::size_t>(expected)) << "run " << n;
                    (void)run;
                },
                plan);
            EXPECT_GT(struck, 0);
        }
    }
}

}  // namespace
}  // namespace velk
