// A journal replaced (renamed over) or removed while it is open: real files,
// real renames, and where every text ends up.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>

#include "journal/ConflictCopies.h"
#include "journal/Exception.h"
#include "journal/FileIdentity.h"
#include "journal/JournalTestFixture.h"

namespace velk {
namespace {

constexpr DayKey YESTERDAY = makeDayKey(2026, 354);
constexpr DayKey TODAY = makeDayKey(2026, 355);

using Texts = std::map<DayKey, std::string>;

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
        const std::string incoming = dir.file(".incoming");
        make(incoming);
        ASSERT_EQ(std::rename(incoming.c_str(), path.c_str()), 0);
    }

    // velk's start: the journal opened and today's text read.
    std::unique_ptr<Journal> openAtToday() {
        auto journal = open();
        journal->seekDay(TODAY);
        textOf(*journal);
        return journal;
    }

    std::string conflictCopy() {
        for (const std::string& name : filesIn(dir.path())) {
            if (name.starts_with("journal.db.conflict-")) return dir.file(name);
        }
        return "";
    }
};

// The file at the path still holds what velk last saw of today (or nothing
// of it): the run goes on in that file, and every day of it is kept.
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(path.c_str());
        makeJournal(path, {{YESTERDAY, "old"}, {TODAY, "morning"}});
        auto journal = openAtToday();
        replaceWith([&](const std::string& at) { makeJournal(at, c.incoming); });

        writeText(*journal, "evening");
        EXPECT_EQ(textsIn(path), c.expected);
        EXPECT_EQ(journal->name(), path);
        EXPECT_TRUE(journal->takeNotices().empty());
        EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"journal.db"});
        // The run holds the new file's lock and goes on writing there.
        EXPECT_THROW(Journal(path, cipher), Exception);
        writeText(*journal, "night");
        EXPECT_EQ(textsIn(path)[TODAY], "night");
    }
}

// Both sides changed today, or the file is not one velk can take: it stays
// exactly as it is, and today's text goes to a conflict copy beside it.
TEST_P(JournalIdentityTest, AConflictingReplacementIsLeftAndTodayGoesBesideIt) {
    const struct {
        const char* name;
        std::function<void(const std::string&)> make;
        const char* why;  // as the notice says it
    } cases[] = {
        {"today changed elsewhere",
         [this](const std::string& at) { makeJournal(at, {{YESTERDAY, "old"}, {TODAY, "from the laptop"}}); },
         "its text of today is not the one velk had read and saved"},
        {"another password", [this](const std::string& at) { makeJournal(at, {{TODAY, "morning"}}, u"other"); },
         "does not open with this journal's password"},
        {"the other kind, the same password",
         [this](const std::string& at) {
             const JournalKind other = GetParam() == JournalKind::Legacy ? JournalKind::Hardened : JournalKind::Legacy;
             makeJournal(at, {{YESTERDAY, "old"}, {TODAY, "morning"}}, u"secret", other);
         },
         "does not open with this journal's password"},
        {"noise", [](const std::string& at) { writeFileBytes(at, Bytes(200, 0x5A)); },
         "does not open with this journal's password"},
        {"damaged",
         [this](const std::string& at) {
             makeJournal(at, {{YESTERDAY - 1, "older"}, {YESTERDAY, "old"}, {TODAY, "morning"}});
             Bytes bytes = readFileBytes(at);
             // The second of three headers (a torn last one would be an
             // interrupted append): the first record takes 64 bytes, one
             // block of data and the reserve; behind a preamble, if any.
             const std::size_t base = cipher.base();
             for (std::size_t i = HEADER_SIZE + 16 + GROWTH_RESERVE; i < 2 * HEADER_SIZE + 16 + GROWTH_RESERVE; ++i) {
                 bytes[base + i] ^= 0xFF;
             }
             writeFileBytes(at, bytes);
         },
         "velk cannot open"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& name : filesIn(dir.path())) std::remove(dir.file(name).c_str());
        makeJournal(path, {{YESTERDAY, "old"}, {TODAY, "morning"}});
        auto journal = openAtToday();
        replaceWith(c.make);
        const Bytes replacement = readFileBytes(path);

        writeText(*journal, "evening");
        const std::string copy = conflictCopy();
        ASSERT_FALSE(copy.empty());
        EXPECT_EQ(readFileBytes(path), replacement);
        EXPECT_EQ(textsIn(copy), (Texts{{TODAY, "evening"}}));
        EXPECT_EQ(modeOf(copy), 0600u);
        EXPECT_EQ(journal->name(), copy);

        const std::vector<std::u16string> notices = journal->takeNotices();
        ASSERT_EQ(notices.size(), 1u);
        for (const std::string& named : {path, copy, std::string("velk-tool merge"), std::string(c.why)}) {
            EXPECT_NE(notices[0].find(toUtf16(named)), std::u16string::npos) << named;
        }
        // Later saves go on in the copy, without a second notice.
        writeText(*journal, "night");
        EXPECT_EQ(textsIn(copy), (Texts{{TODAY, "night"}}));
        EXPECT_EQ(readFileBytes(path), replacement);
        EXPECT_TRUE(journal->takeNotices().empty());
        EXPECT_EQ(filesIn(dir.path()).size(), 2u);
    }
}

TEST_P(JournalIdentityTest, TodaysTextWrittenElsewhereWhereVelkHadNoneConflicts) {
    makeJournal(path, {{YESTERDAY, "old"}});
    auto journal = openAtToday();
    replaceWith([this](const std::string& at) { makeJournal(at, {{YESTERDAY, "old"}, {TODAY, "laptop"}}); });
    writeText(*journal, "desktop");
    EXPECT_EQ(textsIn(path), (Texts{{YESTERDAY, "old"}, {TODAY, "laptop"}}));
    EXPECT_EQ(textsIn(conflictCopy()), (Texts{{TODAY, "desktop"}}));
}

TEST_P(JournalIdentityTest, ARemovedJournalIsPutBackWholeAndLocked) {
    makeJournal(path, {{YESTERDAY, "old"}, {TODAY, "morning"}});
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    auto journal = openAtToday();
    ASSERT_EQ(::unlink(path.c_str()), 0);

    writeText(*journal, "evening");
    EXPECT_EQ(textsIn(path), (Texts{{YESTERDAY, "old"}, {TODAY, "evening"}}));
    EXPECT_EQ(modeOf(path), 0640u);
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"journal.db"});
    EXPECT_TRUE(journal->takeNotices().empty());
    EXPECT_THROW(Journal(path, cipher), Exception);
    // Removed again, and this time the day's text is removed too.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    EXPECT_TRUE(journal->removeRecord(DAY_TEXT_TYPE, 0));
    EXPECT_EQ(textsIn(path), (Texts{{YESTERDAY, "old"}}));
}

TEST_P(JournalIdentityTest, AJournalThatCannotBePutBackAsksToRetry) {
    const std::string folder = dir.file("sub");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    path = folder + "/journal.db";
    makeJournal(path, {{TODAY, "morning"}});
    std::vector<std::u16string> prompts;
    auto journal = open([&](const std::u16string& prompt) {
        prompts.push_back(prompt);
        // The user makes room for it: the folder comes back.
        return ::mkdir(folder.c_str(), 0700) == 0;
    });
    journal->seekDay(TODAY);
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_EQ(::rmdir(folder.c_str()), 0);

    writeText(*journal, "evening");
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0], u"Error while writing: No such file or directory\nRetry?");
    EXPECT_EQ(textsIn(path), (Texts{{TODAY, "evening"}}));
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
    for (const int attempt : {1, 2, 12}) {
        EXPECT_TRUE(isConflictCopyName("velk.db", conflictName("velk.db", at, attempt))) << attempt;
    }
    if (saved != nullptr) ::setenv("TZ", previous.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
}

}  // namespace
}  // namespace velk
