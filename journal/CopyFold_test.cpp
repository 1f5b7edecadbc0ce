// Conflict copies folded into the journal that velk holds: each sentence
// once, the copies removed once the journal is on disk, the journal going
// on in the merged file; what cannot be folded or removed is left and
// named; and a kill before any write, or any write failed, leaves every
// text in the journal or in a copy, with no plaintext anywhere.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>

#include "journal/CopyFold.h"
#include "journal/ErrorTexts.h"
#include "journal/Exception.h"
#include "testing/FaultRuns.h"
#include "testing/JournalTestFixture.h"

namespace velk {
namespace {

using namespace writefaults;
namespace fs = std::filesystem;

constexpr DayKey EARLIER = makeDayKey(2026, 300);
constexpr DayKey LAPTOP_DAY = makeDayKey(2026, 320);
constexpr DayKey TODAY = makeDayKey(2026, 355);
constexpr std::uint32_t OTHER_TYPE = 77;

using Texts = std::map<DayKey, std::string>;

const std::string BASE = "We walked to the lake.";
const std::string DESKTOP = "In the evening we read.";
const std::string LAPTOP = "Anna came too.";
const std::string PHONE = "It rained all day.";
// Every sentence above has it, so that plaintext shows in any file.
const std::string MARKER = "e";

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

class CopyFoldTest : public JournalFileTest {
protected:
    std::string syncthing_ = dir_.file("journal.sync-conflict-20261221-101010-ABCDEFG.db");
    std::string velkCopy_ = dir_.file("journal.db.conflict-20261221-101500");

    void makeJournal(const std::string& at, const Texts& texts, const char16_t* password = u"secret") {
        PasswordCipher key(password);
        Journal journal(at, key);
        for (const auto& [day, text] : texts) writeText(journal, day, text);
    }

    Texts textsIn(const std::string& at) {
        Journal journal(at, cipher_, {}, OpenMode::ReadOnly);
        std::vector<DayKey> days;
        for (const IndexEntry& entry : journal.index()) {
            if (entry.recordType == DAY_TEXT_TYPE) days.push_back(entry.dayKey);
        }
        Texts texts;
        for (const DayKey day : days) {
            journal.seekDay(day);
            texts[day] = textOf(journal);
        }
        return texts;
    }

    // The journal as the three machines left it: one base text of today
    // grown on each, and a day only the laptop has.
    void writeThreeMachines() {
        makeJournal(path_, {{EARLIER, "earlier"}, {TODAY, BASE + " " + DESKTOP}});
        makeJournal(syncthing_, {{EARLIER, "earlier"}, {LAPTOP_DAY, "from the laptop"}, {TODAY, BASE + " " + LAPTOP}});
        makeJournal(velkCopy_, {{EARLIER, "earlier"}, {TODAY, BASE + " " + PHONE}});
    }

    std::unique_ptr<Journal> openAtToday() {
        auto journal = open();
        journal->seekDay(TODAY);
        (void)textOf(*journal);
        return journal;
    }
};

TEST_F(CopyFoldTest, EverySentenceEndsInTheJournalOnceAndTheCopiesGo) {
    writeThreeMachines();
    auto journal = openAtToday();
    const FoldResult result = foldCopies(*journal, {syncthing_, velkCopy_});

    EXPECT_TRUE(result.journalWritten);
    EXPECT_EQ(result.removed, (std::vector<std::string>{syncthing_, velkCopy_}));
    EXPECT_TRUE(result.left.empty());
    EXPECT_EQ(result.totals.added, 1u);
    EXPECT_EQ(filesIn(dir_.path()), std::vector<std::string>{"journal.db"});
    const Texts texts = textsIn(path_);
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts.at(EARLIER), "earlier");
    EXPECT_EQ(texts.at(LAPTOP_DAY), "from the laptop");
    for (const std::string& sentence : {BASE, DESKTOP, LAPTOP, PHONE}) {
        EXPECT_EQ(occurrences(texts.at(TODAY), sentence), 1u) << sentence << " in " << texts.at(TODAY);
    }

    // The journal goes on in the merged file, at today, its days paged.
    EXPECT_EQ(journal->name(), path_);
    EXPECT_EQ(journal->currentDay(), TODAY);
    EXPECT_EQ(textOf(*journal), texts.at(TODAY));
    EXPECT_TRUE(journal->takeNotices().empty());
    writeText(*journal, "written after the fold");
    EXPECT_EQ(textsIn(path_).at(TODAY), "written after the fold");
    EXPECT_EQ(textsIn(path_).at(LAPTOP_DAY), "from the laptop");
    EXPECT_EQ(filesIn(dir_.path()), std::vector<std::string>{"journal.db"});
}

// Copies that hold nothing new: the journal is not written, and they go.
TEST_F(CopyFoldTest, CopiesWithNothingNewAreRemovedAndTheJournalStays) {
    makeJournal(path_, {{EARLIER, "earlier"}, {TODAY, BASE + " " + DESKTOP}});
    makeJournal(syncthing_, {{TODAY, BASE}});
    fs::copy_file(path_, velkCopy_);
    struct stat before {};
    ASSERT_EQ(::stat(path_.c_str(), &before), 0);
    auto journal = openAtToday();
    const FoldResult result = foldCopies(*journal, {syncthing_, velkCopy_});
    EXPECT_FALSE(result.journalWritten);
    EXPECT_EQ(result.removed.size(), 2u);
    struct stat after {};
    ASSERT_EQ(::stat(path_.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(filesIn(dir_.path()), std::vector<std::string>{"journal.db"});
}

// What cannot be folded in, or not removed, is left and named; the rest is
// folded in all the same.
TEST_F(CopyFoldTest, ACopyThatCannotBeFoldedOrRemovedIsLeftWithWhy) {
    const struct {
        const char* name;
        std::function<void(const std::string&)> make;
        const char* why;
        bool folded;  // its text of today is in the journal
    } cases[] = {
        {"damaged",
         [this](const std::string& at) {
             RecordFileBuilder damaged(cipher_);
             damaged.addText(TODAY, BASE + " " + PHONE);
             damaged.addText(EARLIER, "earlier");
             damaged.addText(LAPTOP_DAY, "from the laptop");
             Bytes bytes = damaged.bytes();
             // The second header of three (a torn last one would be an interrupted append).
             for (std::size_t i = HEADER_SIZE + 48 + GROWTH_RESERVE; i < 2 * HEADER_SIZE + 48 + GROWTH_RESERVE; ++i) {
                 bytes[i] ^= 0xFF;
             }
             writeFileBytes(at, bytes);
         },
         "is damaged", false},
        {"open in another velk",
         [this](const std::string& at) { makeJournal(at, {{TODAY, BASE + " " + PHONE}}); },
         "it is open in another velk or program", true},
        {"a record kept in another version",
         [this](const std::string& at) {
             makeJournal(at, {{TODAY, BASE + " " + PHONE}});
             Journal copy(at, cipher_);
             copy.seekDay(EARLIER);
             const Bytes theirs = textBytes("theirs");
             copy.writeRecord(OTHER_TYPE, 0, theirs.data(), static_cast<std::uint32_t>(theirs.size()));
         },
         "that the journal keeps in another version", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const fs::directory_entry& entry : fs::directory_iterator(dir_.path())) fs::remove_all(entry.path());
        makeJournal(path_, {{EARLIER, "earlier"}, {TODAY, BASE + " " + DESKTOP}});
        {
            Journal journal(path_, cipher_);
            journal.seekDay(EARLIER);
            const Bytes ours = textBytes("ours");
            journal.writeRecord(OTHER_TYPE, 0, ours.data(), static_cast<std::uint32_t>(ours.size()));
        }
        makeJournal(syncthing_, {{TODAY, BASE + " " + LAPTOP}});
        c.make(velkCopy_);
        const Bytes copyBytes = readFileBytes(velkCopy_);
        std::unique_ptr<Journal> holder;
        if (std::string(c.name) == "open in another velk") holder = std::make_unique<Journal>(velkCopy_, cipher_);

        auto journal = openAtToday();
        const FoldResult result = foldCopies(*journal, {syncthing_, velkCopy_});
        EXPECT_EQ(result.removed, std::vector<std::string>{syncthing_});
        ASSERT_EQ(result.left.size(), 1u);
        EXPECT_EQ(result.left[0].name, velkCopy_);
        EXPECT_NE(result.left[0].why.find(c.why), std::string::npos) << result.left[0].why;
        EXPECT_EQ(readFileBytes(velkCopy_), copyBytes);
        const std::string today = textsIn(path_).at(TODAY);
        EXPECT_EQ(occurrences(today, LAPTOP), 1u) << today;
        EXPECT_EQ(occurrences(today, PHONE), c.folded ? 1u : 0u) << today;
    }
}

// A journal of two names, or one that another program changed since velk
// read it: nothing is written, nothing removed.
TEST_F(CopyFoldTest, AJournalThatCannotBeWrittenAnewLeavesEverythingAsItWas) {
    for (const bool linked : {true, false}) {
        SCOPED_TRACE(linked ? "two names" : "changed meanwhile");
        for (const fs::directory_entry& entry : fs::directory_iterator(dir_.path())) fs::remove_all(entry.path());
        writeThreeMachines();
        auto journal = openAtToday();
        if (linked) {
            ASSERT_EQ(::link(path_.c_str(), dir_.file("second name").c_str()), 0);
        } else {
            const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            ASSERT_EQ(::write(fd, "x", 1), 1);
            ::close(fd);
        }
        const Bytes before = readFileBytes(path_);
        const std::vector<std::string> files = filesIn(dir_.path());
        try {
            foldCopies(*journal, {syncthing_, velkCopy_});
            ADD_FAILURE() << "folded";
        } catch (const Exception& failure) {
            const std::string message = toUtf8(failure.message());
            EXPECT_NE(message.find(linked ? "names (hard links)" : "changed or replaced by another program"),
                      std::string::npos)
                << message;
        }
        EXPECT_EQ(readFileBytes(path_), before);
        EXPECT_EQ(filesIn(dir_.path()), files);
    }
}

TEST_F(CopyFoldTest, CopiesUnderAnotherPasswordAreToldApart) {
    makeJournal(syncthing_, {{TODAY, BASE}});
    makeJournal(velkCopy_, {{TODAY, BASE}}, u"another one");
    writeFileBytes(dir_.file("empty"), {});
    const CopiesByKey sorted = sortByKey({syncthing_, velkCopy_, dir_.file("empty"), dir_.file("missing")}, cipher_);
    EXPECT_EQ(sorted.journalKey, (std::vector<std::string>{syncthing_, dir_.file("empty")}));
    EXPECT_EQ(sorted.otherKey, (std::vector<std::string>{velkCopy_, dir_.file("missing")}));
}

// A hardened journal folds in the copies of its own key (its preamble's
// rule and salt) and stays hardened; one of the same password under the
// legacy rule is another key, left to velk-tool merge.
TEST_F(CopyFoldTest, AHardenedJournalFoldsTheCopiesOfItsOwnKey) {
    const TestKey hardened(u"secret", JournalKind::Hardened);
    RecordFileBuilder(hardened).writeTo(path_);
    {
        Journal journal(path_, hardened);
        writeText(journal, TODAY, BASE);
    }
    fs::copy_file(path_, syncthing_);
    {
        Journal copy(syncthing_, hardened);
        writeText(copy, LAPTOP_DAY, "from the laptop");
    }
    makeJournal(velkCopy_, {{EARLIER, "legacy"}});
    auto journal = std::make_unique<Journal>(path_, hardened);
    journal->seekDay(TODAY);
    const CopiesByKey sorted = sortByKey({syncthing_, velkCopy_}, journal->key());
    EXPECT_EQ(sorted.journalKey, std::vector<std::string>{syncthing_});
    EXPECT_EQ(sorted.otherKey, std::vector<std::string>{velkCopy_});
    const FoldResult result = foldCopies(*journal, sorted.journalKey);
    EXPECT_EQ(result.removed, std::vector<std::string>{syncthing_});
    EXPECT_EQ(keyRuleOf(path_), hardened.rule());
    Journal merged(path_, hardened, {}, OpenMode::ReadOnly);
    merged.seekDay(LAPTOP_DAY);
    EXPECT_EQ(textOf(merged), "from the laptop");
    EXPECT_TRUE(fs::exists(velkCopy_));
}

// After any run, killed or failed: every sentence in the journal or in a
// copy still there, the journal each day's old text or the merged one, and
// no plaintext in any file.
class CopyFoldRunTest : public CopyFoldTest {
protected:
    void writeThreeMachinesAfresh() {
        for (const fs::directory_entry& entry : fs::directory_iterator(dir_.path())) fs::remove_all(entry.path());
        writeThreeMachines();
    }

    void checkFiles(const std::string& run, bool completed) {
        SCOPED_TRACE(run);
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir_.path())) {
            if (!entry.is_regular_file()) continue;
            const Bytes raw = readFileBytes(entry.path().string());
            EXPECT_EQ(std::search(raw.begin(), raw.end(), DESKTOP.begin(), DESKTOP.end()), raw.end())
                << "plaintext in " << entry.path();
        }
        std::string everything;
        for (const std::string& file : {path_, syncthing_, velkCopy_}) {
            if (!fs::exists(file)) continue;
            for (const auto& [day, text] : textsIn(file)) everything += text + "\n";
        }
        for (const std::string& sentence : {DESKTOP, LAPTOP, PHONE, std::string("from the laptop")}) {
            EXPECT_NE(everything.find(sentence), std::string::npos) << sentence << " is gone";
        }
        const Texts texts = textsIn(path_);
        const bool merged = texts.count(LAPTOP_DAY) > 0;
        if (completed) {
            EXPECT_TRUE(merged);
        }
        // A copy goes only once the journal holds it.
        if (!merged) {
            EXPECT_TRUE(fs::exists(syncthing_) && fs::exists(velkCopy_));
        }
        if (merged) {
            for (const std::string& sentence : {BASE, DESKTOP, LAPTOP, PHONE}) {
                EXPECT_EQ(occurrences(texts.at(TODAY), sentence), 1u) << sentence;
            }
        } else {
            EXPECT_EQ(texts.at(TODAY), BASE + " " + DESKTOP);
        }
    }
};

TEST_F(CopyFoldRunTest, AKillBeforeAnyWriteLosesNoSentence) {
    const int killed = killBeforeEachWrite(
        [&] { writeThreeMachinesAfresh(); },
        [&](const Plan& plan) {
            return runInChild(plan, [&] {
                disarm();
                auto journal = openAtToday();
                arm(plan);
                const FoldResult result = foldCopies(*journal, {syncthing_, velkCopy_});
                return static_cast<int>(result.removed.size());
            });
        },
        [&](int n, const RunResult& run) {
            checkFiles("run " + std::to_string(n), !run.killed);
            if (!run.killed) {
                EXPECT_EQ(run.exitCode, 2);
            }
        },
        countCalls(dir_.path()));
    EXPECT_GE(killed, 4);  // the new file, its sync, the rename, the folder's sync, the removals
}

TEST_F(CopyFoldRunTest, AFailedWriteLeavesEverythingAsItWasOrFolded) {
    for (const auto& [fault, error] : {std::pair{Fault::Fail, ENOSPC}, std::pair{Fault::Fail, EIO},
                                       std::pair{Fault::ShortThenFail, EIO}}) {
        SCOPED_TRACE(error == ENOSPC ? "ENOSPC" : fault == Fault::Fail ? "EIO" : "EIO part-way");
        Plan plan = countCalls(dir_.path());
        plan.fault = fault;
        plan.error = error;
        const int struck = failEachWrite(
            [&] { writeThreeMachinesAfresh(); },
            [&](const Plan& armed) {
                return runHere(armed, [&] {
                    disarm();
                    auto journal = openAtToday();
                    arm(armed);
                    try {
                        foldCopies(*journal, {syncthing_, velkCopy_});
                    } catch (const Exception&) {
                        // Told to the user; the copies wait for the next start.
                    }
                    const int calls = callsSeen();
                    disarm();
                    // Whatever happened, the journal goes on in a file at its path.
                    writeText(*journal, TODAY, textOf(*journal));
                    return calls;
                });
            },
            [&](int n, const RunResult&) { checkFiles("run " + std::to_string(n), false); }, plan);
        EXPECT_GT(struck, 0);
    }
}

}  // namespace
}  // namespace velk
