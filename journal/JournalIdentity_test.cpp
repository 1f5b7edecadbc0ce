// A journal replaced (renamed over), written over (cp), moved or removed
// while it is open: real files, real renames, and where every text ends up.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>

#include "journal/Backups.h"
#include "journal/ConflictCopies.h"
#include "journal/Exception.h"
#include "journal/FileIdentity.h"
#include "journal/FileNames.h"
#include "journal/JournalFile.h"
#include "testing/FaultRuns.h"
#include "testing/JournalTestFixture.h"

namespace velk {
namespace {

constexpr DayKey FIRST = makeDayKey(2026, 300);
constexpr DayKey SECOND = makeDayKey(2026, 320);
constexpr DayKey YESTERDAY = makeDayKey(2026, 354);
constexpr DayKey TODAY = makeDayKey(2026, 355);
constexpr DayKey TOMORROW = makeDayKey(2026, 356);

using Texts = std::map<DayKey, std::string>;

const Texts FIVE_DAYS = {{FIRST, "first"}, {SECOND, "second"}, {YESTERDAY, "old"}, {TODAY, "morning"},
                         {TOMORROW, "a plan"}};

mode_t modeOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

class JournalIdentityTest : public JournalKindTest {
protected:
    // A journal file holding exactly these day texts, of the test's kind
    // unless told.
    void makeJournal(const std::string& at, const Texts& texts, const char16_t* password = u"secret",
                     std::optional<JournalKind> kind = std::nullopt) {
        const TestKey key(password, kind.value_or(GetParam()));
        std::remove(at.c_str());
        if (key.rule()) RecordFileBuilder(key).writeTo(at);
        Journal journal(at, key);
        for (const auto& [day, text] : texts) {
            journal.seekDay(day);
            writeText(journal, text);
        }
    }

    // Every day text of a file, as a fresh opening reads it.
    Texts textsIn(const std::string& at) {
        const TestKey key(u"secret", GetParam());
        Journal journal(at, key, {}, OpenMode::ReadOnly);
        Texts texts;
        std::vector<DayKey> days;
        for (const IndexEntry& entry : journal.index()) days.push_back(entry.dayKey);
        for (const DayKey day : days) {
            journal.seekDay(day);
            texts[day] = textOf(journal);
        }
        return texts;
    }

    // Renames a file made beside the journal over it, as a sync client does.
    void replaceWith(const std::function<void(const std::string&)>& make) {
        const std::string incoming = dir_.file(".incoming");
        make(incoming);
        ASSERT_EQ(std::rename(incoming.c_str(), path_.c_str()), 0);
    }

    // Writes a file's bytes over the journal's, as cp does: the same inode.
    void copyOver(const Bytes& bytes) {
        const int fd = ::open(path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(writeFullyAt(fd, 0, bytes.data(), bytes.size()), 0);
        ::close(fd);
    }

    // velk's start: the journal opened and today's text read.
    std::unique_ptr<Journal> openAtToday(RetryPrompt askRetry = {}) {
        auto journal = open(std::move(askRetry));
        journal->seekDay(TODAY);
        textOf(*journal);
        return journal;
    }

    std::vector<std::string> conflictCopies() {
        std::vector<std::string> copies;
        for (const std::string& name : filesIn(dir_.path())) {
            if (name.find(".conflict-") != std::string::npos) copies.push_back(dir_.file(name));
        }
        return copies;
    }

    std::string conflictCopy() {
        const std::vector<std::string> copies = conflictCopies();
        return copies.size() == 1 ? copies[0] : "";
    }

    void clearFolder() {
        for (const std::string& name : filesIn(dir_.path())) std::filesystem::remove_all(dir_.file(name));
    }

    // Every day of `texts`, with today's text as given.
    static Texts withToday(Texts texts, const std::string& today) {
        texts[TODAY] = today;
        return texts;
    }
};

// The file at the path still holds what velk last saw of today (or nothing
// of it) and every other day velk holds: the run goes on in that file.
TEST_P(JournalIdentityTest, AReplacementWithTodaysKnownTextIsTakenOver) {
    const struct {
        const char* name;
        Texts incoming;
        Texts expected;
    } cases[] = {
        {"an identical copy", {{YESTERDAY, "old"}, {TODAY, "morning"}},
         {{YESTERDAY, "old"}, {TODAY, "evening"}}},
        {"another day changed", {{YESTERDAY, "edited elsewhere"}, {TODAY, "morning"}},
         {{YESTERDAY, "edited elsewhere"}, {TODAY, "evening"}}},
        {"today removed", {{YESTERDAY, "old"}}, {{YESTERDAY, "old"}, {TODAY, "evening"}}},
        {"a day added", {{FIRST, "from the laptop"}, {YESTERDAY, "old"}, {TODAY, "morning"}},
         {{FIRST, "from the laptop"}, {YESTERDAY, "old"}, {TODAY, "evening"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clearFolder();
        makeJournal(path_, {{YESTERDAY, "old"}, {TODAY, "morning"}});
        auto journal = openAtToday();
        replaceWith([&](const std::string& at) { makeJournal(at, c.incoming); });

        writeText(*journal, "evening");
        EXPECT_EQ(textsIn(path_), c.expected);
        EXPECT_EQ(journal->name(), path_);
        EXPECT_FALSE(journal->writesIntoConflictCopy());
        EXPECT_TRUE(journal->takeNotices().empty());
        EXPECT_EQ(filesIn(dir_.path()), std::vector<std::string>{"journal.db"});
        // The run holds the new file's lock and goes on writing there.
        EXPECT_THROW(Journal(path_, cipher_), Exception);
        writeText(*journal, "night");
        EXPECT_EQ(textsIn(path_)[TODAY], "night");
    }
}

// Both sides changed today, the file lacks days that velk holds, or it is
// not one velk can take: it stays exactly as it is, and velk goes on in a
// conflict copy beside it that holds the whole journal as velk had it.
TEST_P(JournalIdentityTest, AConflictingReplacementIsLeftAndTheWholeJournalGoesBesideIt) {
    const struct {
        const char* name;
        std::function<void(const std::string&)> make;
        const char16_t* why;
    } cases[] = {
        {"today changed elsewhere",
         [this](const std::string& at) { makeJournal(at, withToday(FIVE_DAYS, "from the laptop")); },
         u"its text of today is not the one velk had read and saved"},
        {"an older copy without two of the days",
         [this](const std::string& at) { makeJournal(at, {{FIRST, "first"}, {SECOND, "second"}, {TODAY, "morning"}}); },
         u"it lacks 2 of the days that velk holds"},
        {"an empty file", [](const std::string& at) { writeFileBytes(at, {}); }, u"it lacks 4 of the days"},
        {"another password", [this](const std::string& at) { makeJournal(at, FIVE_DAYS, u"other"); },
         u"does not open with this journal's password"},
        {"the other kind, the same password",
         [this](const std::string& at) {
             const JournalKind other = GetParam() == JournalKind::Legacy ? JournalKind::Hardened : JournalKind::Legacy;
             makeJournal(at, FIVE_DAYS, u"secret", other);
         },
         u"does not open with this journal's password"},
        {"noise", [](const std::string& at) { writeFileBytes(at, Bytes(200, 0x5A)); },
         u"does not open with this journal's password"},
        {"damaged",
         [this](const std::string& at) {
             makeJournal(at, {{FIRST, "first"}, {SECOND, "second"}, {TODAY, "morning"}});
             Bytes bytes = readFileBytes(at);
             // The second of three headers (a torn last one would be an
             // interrupted append): the first record takes 64 bytes, one
             // block of data and the reserve; behind a preamble, if any.
             const std::size_t base = cipher_.base();
             for (std::size_t i = HEADER_SIZE + 16 + GROWTH_RESERVE; i < 2 * HEADER_SIZE + 16 + GROWTH_RESERVE; ++i) {
                 bytes[base + i] ^= 0xFF;
             }
             writeFileBytes(at, bytes);
         },
         u"velk cannot use it: "},
        {"a FIFO", [](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
         u"velk cannot use it: Can't open"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clearFolder();
        makeJournal(path_, FIVE_DAYS);
        auto journal = openAtToday();
        replaceWith(c.make);
        struct stat replaced {};
        ASSERT_EQ(::lstat(path_.c_str(), &replaced), 0);
        const Bytes replacement = S_ISREG(replaced.st_mode) ? readFileBytes(path_) : Bytes{};

        writeText(*journal, "evening");
        const std::string copy = conflictCopy();
        ASSERT_FALSE(copy.empty());
        if (S_ISREG(replaced.st_mode)) {
            EXPECT_EQ(readFileBytes(path_), replacement);
        }
        EXPECT_EQ(textsIn(copy), withToday(FIVE_DAYS, "evening"));
        EXPECT_EQ(modeOf(copy), 0600u);
        EXPECT_EQ(journal->name(), copy);
        EXPECT_TRUE(journal->writesIntoConflictCopy());

        const std::vector<std::u16string> notices = takeNoticeTexts(*journal);
        ASSERT_EQ(notices.size(), 1u);
        for (const std::u16string& named : {toUtf16(path_), toUtf16(copy), std::u16string(u"velk-tool merge"),
                                            std::u16string(c.why), std::u16string(u"every day of it")}) {
            EXPECT_NE(notices[0].find(named), std::u16string::npos) << toUtf8(named) << "\n" << toUtf8(notices[0]);
        }
        // Later saves go on in the copy, without a second notice; paging
        // reaches every day there.
        writeText(*journal, "night");
        EXPECT_EQ(textsIn(copy), withToday(FIVE_DAYS, "night"));
        if (S_ISREG(replaced.st_mode)) {
            EXPECT_EQ(readFileBytes(path_), replacement);
        }
        EXPECT_TRUE(journal->takeNotices().empty());
        EXPECT_TRUE(journal->previousDay());
        EXPECT_EQ(journal->currentDay(), YESTERDAY);
        EXPECT_EQ(filesIn(dir_.path()).size(), 2u);
    }
}

// The file taken over is written as its own opening found it, never by
// what the run knew of the file it held before (whose records end further
// on, behind a dead copy): where its records end, the tail that an
// interrupted append left behind them, the older live copy that an
// interrupted save left of a day.
TEST_P(JournalIdentityTest, AFileTakenOverIsWrittenAsItsOwnOpeningFoundIt) {
    const struct {
        const char* name;
        std::function<void(RecordFileBuilder&)> build;
        std::function<void(Journal&)> save;
        Texts expected;
        std::uint64_t recordsSize;  // nothing behind the last record
    } cases[] = {
        {"a tail behind its last record",
         [](RecordFileBuilder& incoming) {
             incoming.addText(YESTERDAY, "old");
             // A long text's append cut short: its header and part of its
             // body, longer than the copy that goes there next.
             const Bytes longText = textBytes(std::string(1000, 'x'));
             incoming.add(freshHeader(TOMORROW, static_cast<std::uint32_t>(longText.size())), longText, 536);
         },
         [](Journal& journal) { writeText(journal, "evening"); }, {{YESTERDAY, "old"}, {TODAY, "evening"}}, 672},
        {"an older live copy of today",
         [](RecordFileBuilder& incoming) {
             incoming.addText(TODAY, "draft");
             incoming.addText(YESTERDAY, "old");
             incoming.addText(TODAY, "morning");
         },
         [](Journal& journal) { EXPECT_TRUE(journal.removeRecord(DAY_TEXT_TYPE, 0)); }, {{YESTERDAY, "old"}}, 1008},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clearFolder();
        RecordFileBuilder held(cipher_);
        RecordHeader dead = freshHeader(FIRST, 1000);
        dead.flags = 0;
        held.add(dead, Bytes(1000, 'd'));
        held.addText(YESTERDAY, "old");
        held.addText(TODAY, "morning");
        held.writeTo(path_);
        auto journal = openAtToday();
        replaceWith([&](const std::string& at) {
            RecordFileBuilder incoming(cipher_);
            c.build(incoming);
            incoming.writeTo(at);
        });

        c.save(*journal);
        EXPECT_EQ(journal->name(), path_);
        EXPECT_TRUE(conflictCopies().empty());
        EXPECT_EQ(textsIn(path_), c.expected);
        EXPECT_EQ(size(), c.recordsSize);
    }
}

TEST_P(JournalIdentityTest, TodaysTextWrittenElsewhereWhereVelkHadNoneConflicts) {
    makeJournal(path_, {{YESTERDAY, "old"}});
    auto journal = openAtToday();
    replaceWith([this](const std::string& at) { makeJournal(at, {{YESTERDAY, "old"}, {TODAY, "laptop"}}); });
    writeText(*journal, "desktop");
    EXPECT_EQ(textsIn(path_), (Texts{{YESTERDAY, "old"}, {TODAY, "laptop"}}));
    EXPECT_EQ(textsIn(conflictCopy()), (Texts{{YESTERDAY, "old"}, {TODAY, "desktop"}}));
}

// cp over the open journal keeps its inode: the file velk holds now holds
// other bytes. velk reads it anew before writing, never writes at an offset
// it did not find there, and goes on as for a replaced journal: in the file
// when it holds every day and the known text of today, else in a conflict
// copy made from the run's backup (the file as the run found it).
TEST_P(JournalIdentityTest, AFileCopiedOverTheOpenJournalIsReadAnewBeforeAnyWrite) {
    const std::string root = dir_.file("data/velk/backups");
    const struct {
        const char* name;
        std::function<Bytes()> copied;
        bool conflict;
        Texts atPath;  // once velk wrote "evening"
    } cases[] = {
        {"an older copy",
         [this] {
             makeJournal(dir_.file("older"), {{FIRST, "first"}, {SECOND, "second"}});
             return readFileBytes(dir_.file("older"));
         },
         true, {{FIRST, "first"}, {SECOND, "second"}}},
        {"another journal",
         [this] {
             makeJournal(dir_.file("other"), {{FIRST, "someone"}, {TODAY, "else"}}, u"other");
             return readFileBytes(dir_.file("other"));
         },
         true, {}},
        {"the same journal from another machine, one day more",
         [this] {
             Texts more = FIVE_DAYS;
             more[TODAY] = "typed";  // what velk saved before the cp
             more[makeDayKey(2026, 100)] = "from the laptop";
             makeJournal(dir_.file("laptop"), more);
             return readFileBytes(dir_.file("laptop"));
         },
         false, {}},
        {"a truncation to nothing", [] { return Bytes{}; }, true, {}},
        {"a truncation in a record",
         [this] {
             Bytes half = readFileBytes(path_);
             half.resize(half.size() / 2 + 7);
             return half;
         },
         true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clearFolder();
        makeJournal(path_, FIVE_DAYS);
        auto journal = openAtToday();
        journal->backUpBeforeFirstWrite(root, TODAY);
        writeText(*journal, "typed");  // the autosave before the cp
        const Bytes copied = c.copied();
        copyOver(copied);

        writeText(*journal, "evening");
        if (!c.conflict) {
            Texts expected = FIVE_DAYS;
            expected[makeDayKey(2026, 100)] = "from the laptop";
            expected[TODAY] = "evening";
            EXPECT_EQ(textsIn(path_), expected);
            EXPECT_TRUE(conflictCopies().empty());
            EXPECT_TRUE(journal->takeNotices().empty());
            continue;
        }
        // What cp put there stays, byte for byte.
        EXPECT_EQ(readFileBytes(path_), copied);
        const std::string copy = conflictCopy();
        ASSERT_FALSE(copy.empty());
        EXPECT_EQ(textsIn(copy), withToday(FIVE_DAYS, "evening"));
        const std::vector<std::u16string> notices = takeNoticeTexts(*journal);
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_NE(notices[0].find(u"every day of it"), std::u16string::npos) << toUtf8(notices[0]);
    }
}

// Written over before the run saved anything and with no backup to go back
// to: the conflict copy holds what velk saves from then on, and the notice
// says where the earlier days are.
TEST_P(JournalIdentityTest, WrittenOverWithNothingToCopyTheNoticeSaysSo) {
    makeJournal(path_, FIVE_DAYS);
    auto journal = openAtToday();
    copyOver({});
    writeText(*journal, "evening");
    EXPECT_EQ(fileSizeOf(path_), 0u);
    EXPECT_EQ(textsIn(conflictCopy()), (Texts{{TODAY, "evening"}}));
    const std::vector<std::u16string> notices = takeNoticeTexts(*journal);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find(u"could not be copied"), std::u16string::npos) << toUtf8(notices[0]);
    EXPECT_NE(notices[0].find(u"velk-tool backups"), std::u16string::npos);
}

// The path changes between the check and the write (a sync client renames
// its file in while the write is held up): once the write is synced, velk
// looks at the path again and handles the replacement at once.
TEST_P(JournalIdentityTest, AReplacementDuringTheWriteIsHandledAtOnce) {
    using namespace writefaults;
    const struct {
        const char* name;
        Texts incoming;
        bool conflict;
    } cases[] = {
        {"today as velk saw it", {{YESTERDAY, "old"}, {TODAY, "morning"}, {FIRST, "laptop's day"}}, false},
        {"today changed there too", {{YESTERDAY, "old"}, {TODAY, "laptop"}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clearFolder();
        makeJournal(path_, {{YESTERDAY, "old"}, {TODAY, "morning"}});
        makeJournal(dir_.file("other.db"), c.incoming);
        bool renamed = false;
        auto journal = openAtToday([&](const std::u16string&) {
            // While the write waits, the other file takes the name.
            disarm();
            renamed = std::rename(dir_.file("other.db").c_str(), path_.c_str()) == 0;
            return true;
        });
        arm(failCall(1, EIO, dir_.path()));
        writeText(*journal, "evening");
        disarm();
        ASSERT_TRUE(renamed);
        if (c.conflict) {
            EXPECT_EQ(textsIn(path_), c.incoming);
            EXPECT_EQ(textsIn(conflictCopy()), (Texts{{YESTERDAY, "old"}, {TODAY, "evening"}}));
            EXPECT_EQ(takeNoticeTexts(*journal).size(), 1u);
        } else {
            EXPECT_EQ(textsIn(path_), withToday(c.incoming, "evening"));
            EXPECT_TRUE(conflictCopies().empty());
        }
    }
}

TEST_P(JournalIdentityTest, ARemovedJournalIsPutBackWholeAndLocked) {
    makeJournal(path_, {{YESTERDAY, "old"}, {TODAY, "morning"}});
    ASSERT_EQ(::chmod(path_.c_str(), 0640), 0);
    auto journal = openAtToday();
    ASSERT_EQ(::unlink(path_.c_str()), 0);

    writeText(*journal, "evening");
    EXPECT_EQ(textsIn(path_), (Texts{{YESTERDAY, "old"}, {TODAY, "evening"}}));
    EXPECT_EQ(modeOf(path_), 0640u);
    EXPECT_EQ(filesIn(dir_.path()), std::vector<std::string>{"journal.db"});
    EXPECT_TRUE(journal->takeNotices().empty());
    EXPECT_THROW(Journal(path_, cipher_), Exception);
    // Removed again, and this time the day's text is removed too.
    ASSERT_EQ(::unlink(path_.c_str()), 0);
    EXPECT_TRUE(journal->removeRecord(DAY_TEXT_TYPE, 0));
    EXPECT_EQ(textsIn(path_), (Texts{{YESTERDAY, "old"}}));
}

TEST_P(JournalIdentityTest, AJournalThatCannotBePutBackAsksToRetry) {
    const std::string folder = dir_.file("sub");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    path_ = folder + "/journal.db";
    makeJournal(path_, {{TODAY, "morning"}});
    std::vector<std::u16string> prompts;
    auto journal = open([&](const std::u16string& prompt) {
        prompts.push_back(prompt);
        // The user makes room for it: the folder comes back.
        return ::mkdir(folder.c_str(), 0700) == 0;
    });
    journal->seekDay(TODAY);
    ASSERT_EQ(::unlink(path_.c_str()), 0);
    ASSERT_EQ(::rmdir(folder.c_str()), 0);

    writeText(*journal, "evening");
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0], u"Error while writing: No such file or directory\nRetry?");
    EXPECT_EQ(textsIn(path_), (Texts{{TODAY, "evening"}}));
}

// The journal's folder renamed under a run that was given an absolute path:
// the held file still has a name, and the run saves into it there, and
// says once where the journal is now.
TEST_P(JournalIdentityTest, AJournalWhoseFolderWasRenamedIsFollowed) {
    ASSERT_EQ(::mkdir(dir_.file("sub").c_str(), 0700), 0);
    path_ = dir_.file("sub/journal.db");
    makeJournal(path_, {{YESTERDAY, "old"}, {TODAY, "morning"}});
    auto journal = openAtToday([](const std::u16string&) { return false; });
    ASSERT_EQ(std::rename(dir_.file("sub").c_str(), dir_.file("sub2").c_str()), 0);

    writeText(*journal, "evening");
    const std::string now = dir_.file("sub2/journal.db");
    EXPECT_EQ(textsIn(now), (Texts{{YESTERDAY, "old"}, {TODAY, "evening"}}));
    EXPECT_EQ(journal->name(), now);
    const std::vector<std::u16string> notices = takeNoticeTexts(*journal);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find(u"The journal is now \"" + toUtf16(now) + u"\""), std::u16string::npos)
        << toUtf8(notices[0]);
    writeText(*journal, "night");
    EXPECT_EQ(textsIn(now)[TODAY], "night");
    EXPECT_TRUE(journal->takeNotices().empty());
    EXPECT_FALSE(std::filesystem::exists(dir_.file("sub")));
}

// Opened through a symbolic link whose target is then removed: the journal
// goes back where the link leads, or, where that folder is gone too, in the
// link's place; the user is told which.
TEST_P(JournalIdentityTest, AJournalBehindALinkWhoseTargetWasRemovedIsPutBack) {
    for (const bool folderRemains : {true, false}) {
        SCOPED_TRACE(folderRemains ? "the target's folder remains" : "the target's folder is gone");
        clearFolder();
        ASSERT_EQ(::mkdir(dir_.file("real").c_str(), 0700), 0);
        const std::string target = dir_.file("real/journal.db");
        makeJournal(target, {{YESTERDAY, "old"}, {TODAY, "morning"}});
        path_ = dir_.file("link.db");
        ASSERT_EQ(::symlink(target.c_str(), path_.c_str()), 0);
        auto journal = openAtToday([](const std::u16string&) { return false; });
        ASSERT_EQ(::unlink(target.c_str()), 0);
        if (!folderRemains) {
            ASSERT_EQ(::rmdir(dir_.file("real").c_str()), 0);
        }

        writeText(*journal, "evening");
        struct stat named {};
        ASSERT_EQ(::lstat(path_.c_str(), &named), 0);
        EXPECT_EQ(S_ISLNK(named.st_mode), folderRemains);
        EXPECT_EQ(textsIn(path_), (Texts{{YESTERDAY, "old"}, {TODAY, "evening"}}));
        if (folderRemains) {
            EXPECT_EQ(textsIn(target), (Texts{{YESTERDAY, "old"}, {TODAY, "evening"}}));
        }
        const std::vector<std::u16string> notices = takeNoticeTexts(*journal);
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_NE(notices[0].find(folderRemains ? u"put the journal back there" : u"in the link's place"),
                  std::u16string::npos)
            << toUtf8(notices[0]);
        writeText(*journal, "night");
        EXPECT_EQ(textsIn(path_)[TODAY], "night");
        EXPECT_TRUE(journal->takeNotices().empty());
        path_ = dir_.file("journal.db");
    }
}

// A path that can no longer be looked at (a link loop in its place) is
// never taken for the file velk holds.
TEST_P(JournalIdentityTest, APathThatIsALinkLoopCountsAsChanged) {
    makeJournal(path_, {{YESTERDAY, "old"}, {TODAY, "morning"}});
    auto journal = openAtToday();
    ASSERT_EQ(::unlink(path_.c_str()), 0);
    ASSERT_EQ(::symlink(path_.c_str(), path_.c_str()), 0);
    EXPECT_EQ(pathState(path_, FileIdentity{}), PathState::Replaced);

    writeText(*journal, "evening");
    EXPECT_EQ(textsIn(conflictCopy()), (Texts{{YESTERDAY, "old"}, {TODAY, "evening"}}));
    struct stat named {};
    ASSERT_EQ(::lstat(path_.c_str(), &named), 0);
    EXPECT_TRUE(S_ISLNK(named.st_mode));
}

// Between saves, with nothing unsaved: a new version that holds every day is
// taken in, one that lacks some is left and the journal goes on in a copy of
// its own; the journal's own writes are no change.
TEST_P(JournalIdentityTest, AnOutsideChangeBetweenSavesIsTakenInOrMovedAside) {
    makeJournal(path_, {{YESTERDAY, "old"}, {TODAY, "morning"}});
    auto journal = openAtToday();
    EXPECT_EQ(journal->takeInOutsideChange(), OutsideChange::None);
    writeText(*journal, "typed here");
    EXPECT_EQ(journal->takeInOutsideChange(), OutsideChange::None);

    replaceWith([this](const std::string& at) {
        makeJournal(at, {{FIRST, "laptop's day"}, {YESTERDAY, "old"}, {TODAY, "typed there"}});
    });
    EXPECT_EQ(journal->takeInOutsideChange(), OutsideChange::TakenIn);
    EXPECT_EQ(journal->currentDay(), TODAY);
    EXPECT_EQ(textOf(*journal), "typed there");
    EXPECT_EQ(journal->name(), path_);
    EXPECT_TRUE(journal->takeNotices().empty());
    EXPECT_EQ(journal->takeInOutsideChange(), OutsideChange::None);

    // Written over in place with a version that lacks a day.
    const Texts fewer = {{YESTERDAY, "old"}, {TODAY, "typed there"}};
    makeJournal(dir_.file("fewer"), fewer);
    copyOver(readFileBytes(dir_.file("fewer")));
    EXPECT_EQ(journal->takeInOutsideChange(), OutsideChange::MovedAside);
    EXPECT_EQ(textsIn(path_), fewer);
    EXPECT_TRUE(journal->writesIntoConflictCopy());
    EXPECT_EQ(takeNoticeTexts(*journal).size(), 1u);
    // Nothing of the run's to copy from: the held file was written over and
    // no backup was asked for. Today's text is written there at the next save.
    writeText(*journal, "later");
    EXPECT_EQ(textsIn(journal->name())[TODAY], "later");
}

// velk's names for a journal of any length the file system takes.
TEST_P(JournalIdentityTest, AJournalOfTheLongestNameGetsItsConflictCopy) {
    path_ = dir_.file(std::string(252, 'n') + ".db");
    makeJournal(path_, {{YESTERDAY, "old"}, {TODAY, "morning"}});
    auto journal = openAtToday();
    replaceWith([this](const std::string& at) { makeJournal(at, {{YESTERDAY, "old"}, {TODAY, "laptop"}}); });
    writeText(*journal, "evening");
    const std::string copy = conflictCopy();
    ASSERT_FALSE(copy.empty());
    EXPECT_LE(baseName(copy).size(), 255u);
    EXPECT_TRUE(isConflictCopyName(baseName(path_), baseName(copy)));
    EXPECT_EQ(findConflictCopies(path_), std::vector<std::string>{copy});
    EXPECT_EQ(textsIn(copy), (Texts{{YESTERDAY, "old"}, {TODAY, "evening"}}));
}

INSTANTIATE_TEST_SUITE_P(Kinds, JournalIdentityTest, testing::ValuesIn(BOTH_KINDS), kindTestName);

TEST(ConflictNameTest, StampsTheLocalTimeBesideTheJournal) {
    const char* saved = std::getenv("TZ");
    const std::string previous = saved != nullptr ? saved : "";
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    const std::time_t at = 1797924363;  // 2026-12-22 07:26:03 UTC
    EXPECT_EQ(conflictName("/home/me/velk.db", at), "/home/me/velk.db.conflict-20261222-072603");
    EXPECT_EQ(conflictName("velk.db", at, 3), "velk.db.conflict-20261222-072603-3");
    // What velk names a conflict copy, velk finds again at the next start.
    for (const int attempt : {1, 2, 12, 100}) {
        EXPECT_TRUE(isConflictCopyName("velk.db", conflictName("velk.db", at, attempt))) << attempt;
    }
    // A name too long to take the stamp keeps its start and a hash of it.
    for (const std::size_t length : {226u, 227u, 240u, 255u}) {
        const std::string name(length, 'v');
        const std::string copy = conflictName("/home/me/" + name, at, 100);
        EXPECT_LE(baseName(copy).size(), 255u) << length;
        EXPECT_TRUE(isConflictCopyName(name, baseName(copy))) << length;
        EXPECT_FALSE(isConflictCopyName(std::string(length, 'w'), baseName(copy))) << length;
    }
    if (saved != nullptr) ::setenv("TZ", previous.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
}

}  // namespace
}  // namespace velk
