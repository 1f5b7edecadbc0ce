// A run that rewrites a day in place, moves one (grown past its reserve),
// removes one and adds one: killed for real before each of its writes, and
// with each write failed (ENOSPC, EIO, or broken off part-way), answered
// with Cancel or Retry. After each, a fresh Journal opens the file and every
// day reads back its old or its new text, and no text lies in the file in
// plaintext.

#include <algorithm>
#include <cerrno>
#include <set>

#include "journal/Exception.h"
#include "journal/FaultRuns.h"
#include "journal/JournalTestFixture.h"

namespace velk {
namespace {

using namespace writefaults;

constexpr DayKey KEPT = makeDayKey(2026, 13);
const std::string KEPT_TEXT = "text of day four, left alone";

struct Change {
    DayKey day;
    std::string before;  // "": no text
    std::string after;
};

// In the order of the run. The first new text is shorter than the old one,
// so that an old body under a new header would read as a cut text.
const Change CHANGES[] = {
    {makeDayKey(2026, 10), std::string(150, 'o') + " old text of day one", "new text of day one"},
    {makeDayKey(2026, 11), "old text of day two", std::string(400, 'n') + " new text of day two"},
    {makeDayKey(2026, 12), "old text of day three", ""},
    {makeDayKey(2026, 14), "", "new text of day five"},
};
constexpr std::size_t IN_PLACE = 0;

class WriteRunTest : public JournalFileTest {
protected:
    void writeStartingFile() {
        RecordFileBuilder builder(cipher);
        for (const Change& change : CHANGES) {
            if (!change.before.empty()) builder.addText(change.day, change.before);
        }
        builder.addText(KEPT, KEPT_TEXT);
        builder.writeTo(path);
    }

    // Makes every change in turn. Cancel raises; the run goes on with the
    // next change, as velk goes on with today after Cancel. `current` tells
    // a prompt which change it interrupts.
    void runChanges(Journal& journal) {
        for (current = 0; current < std::size(CHANGES); ++current) {
            const Change& change = CHANGES[current];
            try {
                journal.seekDay(change.day);
                if (change.after.empty()) {
                    journal.removeRecord(DAY_TEXT_TYPE, 0);
                } else {
                    writeText(journal, change.after);
                }
            } catch (const Exception&) {
            }
        }
    }

    // For each change, whether its day reads the new text; a text that is
    // neither old nor new fails the test.
    std::vector<bool> readBack(int run) {
        std::vector<bool> isNew;
        std::unique_ptr<Journal> journal;
        try {
            journal = open();
        } catch (const Exception&) {
            ADD_FAILURE() << "run " << run << ": the journal does not open";
            return isNew;
        }
        for (const Change& change : CHANGES) {
            journal->seekDay(change.day);
            const std::string text = textOf(*journal);
            EXPECT_TRUE(text == change.before || text == change.after)
                << "run " << run << ", day " << (change.day & 0xFFFF) << " reads \"" << text.substr(0, 60) << "\"";
            isNew.push_back(text == change.after);
        }
        journal->seekDay(KEPT);
        EXPECT_EQ(textOf(*journal), KEPT_TEXT) << "run " << run;
        const Bytes raw = readFileBytes(path);
        const std::string marker = "text of day";
        EXPECT_EQ(std::search(raw.begin(), raw.end(), marker.begin(), marker.end()), raw.end())
            << "run " << run << ": plaintext in the file";
        return isNew;
    }

    std::size_t current = 0;
};

TEST_F(WriteRunTest, AKillBeforeAnyWriteLeavesEveryDayOldOrNew) {
    const int killed = killBeforeEachWrite(
        [&] { writeStartingFile(); },
        [&](const Plan& plan) {
            return runInChild(plan, [&] {
                Journal journal(path, cipher);
                runChanges(journal);
                return 0;
            });
        },
        [&](int n, const RunResult& run) {
            const std::vector<bool> isNew = readBack(n);
            // Each change is in the file before the next begins: the new
            // texts are those of the first changes.
            EXPECT_TRUE(std::is_sorted(isNew.rbegin(), isNew.rend())) << "run " << n;
            if (!run.killed) {
                EXPECT_EQ(run.exitCode, 0);
                EXPECT_EQ(isNew, std::vector<bool>(std::size(CHANGES), true));
            }
        },
        countCalls(dir.path()));
    EXPECT_GT(killed, 0);
}

TEST_F(WriteRunTest, AFailedWriteLeavesEveryDayOldOrNewWhateverTheAnswer) {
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
        {"EIO part-way, Retry", Fault::ShortThenFail, EIO, true},
        {"ENOSPC part-way, Cancel", Fault::ShortThenFail, ENOSPC, false},
        {"ENOSPC part-way, Retry", Fault::ShortThenFail, ENOSPC, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::set<std::size_t> interrupted;  // the changes a prompt came up in
        Plan plan = countCalls(dir.path());
        plan.fault = c.fault;
        plan.error = c.error;
        const int struck = failEachWrite(
            [&] {
                writeStartingFile();
                interrupted.clear();
            },
            [&](const Plan& armed) {
                return runHere(armed, [&] {
                    Journal journal(path, cipher, [&](const std::u16string&) {
                        interrupted.insert(current);
                        return c.retry;
                    });
                    runChanges(journal);
                    return 0;
                });
            },
            [&](int n, const RunResult&) {
                const std::vector<bool> isNew = readBack(n);
                for (std::size_t i = 0; i < isNew.size(); ++i) {
                    // Retry ends every change; Cancel leaves only the change it came in undone.
                    if (c.retry || interrupted.count(i) == 0) {
                        EXPECT_TRUE(isNew[i]) << "run " << n << ", change " << i;
                    }
                }
                if (!c.retry && interrupted.count(IN_PLACE) != 0) {
                    EXPECT_FALSE(isNew[IN_PLACE]) << "run " << n << ": the old bytes were not put back";
                }
            },
            plan);
        EXPECT_GT(struck, 0);
    }
}

}  // namespace
}  // namespace velk
