// Runs that rewrite a day in place, move one (grown past its reserve),
// remove one and add one, and a first write into a journal that does not
// exist yet: killed for real before each of their writes, and with each
// write failed (ENOSPC, EIO, or broken off part-way), answered with Cancel
// or Retry. After each, a fresh Journal opens the file and every day reads
// back its old or its new text, and no text lies in the file in plaintext.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "journal/Exception.h"
#include "testing/FaultRuns.h"
#include "testing/JournalTestFixture.h"

namespace velk {
namespace {

using namespace writefaults;

struct Change {
    DayKey day;
    std::string before;  // "": no text
    std::string after;
};

struct Scenario {
    const char* name;
    std::vector<Change> changes;  // in the order of the run
    std::size_t inPlace;          // the change that rewrites in place; SIZE_MAX: none
    std::vector<Change> kept;     // days the run leaves alone (before == after)
};

// Every text holds this, so that the file can be searched for plaintext.
const std::string MARKER = "text of day";

const Scenario SCENARIOS[] = {
    // The first new text is shorter than the old one, so that an old body
    // under a new header would read as a cut text.
    {"in place, move, removal, append",
     {
         {makeDayKey(2026, 10), std::string(150, 'o') + " old text of day one", "new text of day one"},
         {makeDayKey(2026, 11), "old text of day two", std::string(400, 'n') + " new text of day two"},
         {makeDayKey(2026, 12), "old text of day three", ""},
         {makeDayKey(2026, 14), "", "new text of day five"},
     },
     0,
     {{makeDayKey(2026, 13), "text of day four, left alone", "text of day four, left alone"}}},
    // No file yet: the journal creates it, and its name must become durable
    // too (the folder's sync), before the second day goes behind the first.
    // A new hardened journal is its preamble alone, which the first record's
    // new file must carry.
    {"first write into a new journal",
     {
         {makeDayKey(2026, 20), "", "first text of day one"},
         {makeDayKey(2026, 21), "", "second text of day two"},
     },
     SIZE_MAX,
     {}},
};

class WriteRunTest : public JournalKindTest {
protected:
    void writeStartingFile(const Scenario& scenario) {
        ::unlink(path_.c_str());
        RecordFileBuilder builder(cipher_);
        bool any = false;
        for (const std::vector<Change>* days : {&scenario.changes, &scenario.kept}) {
            for (const Change& change : *days) {
                if (change.before.empty()) continue;
                builder.addText(change.day, change.before);
                any = true;
            }
        }
        if (any || cipher_.rule()) builder.writeTo(path_);
    }

    // Makes every change in turn. Cancel raises; the run goes on with the
    // next change, as velk goes on with today after Cancel. `current` tells
    // a prompt which change it interrupts.
    void runChanges(const Scenario& scenario, Journal& journal) {
        for (current_ = 0; current_ < scenario.changes.size(); ++current_) {
            const Change& change = scenario.changes[current_];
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
    std::vector<bool> readBack(const Scenario& scenario, int run) {
        std::vector<bool> isNew;
        std::unique_ptr<Journal> journal;
        try {
            journal = open();
        } catch (const Exception&) {
            ADD_FAILURE() << "run " << run << ": the journal does not open";
            return isNew;
        }
        for (const std::vector<Change>* days : {&scenario.changes, &scenario.kept}) {
            for (const Change& change : *days) {
                journal->seekDay(change.day);
                const std::string text = textOf(*journal);
                EXPECT_TRUE(text == change.before || text == change.after)
                    << "run " << run << ", day " << (change.day & 0xFFFF) << " reads \"" << text.substr(0, 60)
                    << "\"";
                if (days == &scenario.changes) isNew.push_back(text == change.after);
            }
        }
        const Bytes raw = readFileBytes(path_);
        EXPECT_EQ(std::search(raw.begin(), raw.end(), MARKER.begin(), MARKER.end()), raw.end())
            << "run " << run << ": plaintext in the file";
        return isNew;
    }

    std::size_t current_ = 0;
};

TEST_P(WriteRunTest, AKillBeforeAnyWriteLeavesEveryDayOldOrNew) {
    for (const Scenario& scenario : SCENARIOS) {
        SCOPED_TRACE(scenario.name);
        const int killed = killBeforeEachWrite(
            [&] { writeStartingFile(scenario); },
            [&](const Plan& plan) {
                return runInChild(plan, [&] {
                    Journal journal(path_, cipher_);
                    runChanges(scenario, journal);
                    return 0;
                });
            },
            [&](int n, const RunResult& run) {
                const std::vector<bool> isNew = readBack(scenario, n);
                // Each change is in the file before the next begins: the new
                // texts are those of the first changes.
                EXPECT_TRUE(std::is_sorted(isNew.rbegin(), isNew.rend())) << "run " << n;
                if (!run.killed) {
                    EXPECT_EQ(run.exitCode, 0);
                    EXPECT_EQ(isNew, std::vector<bool>(scenario.changes.size(), true));
                }
            },
            countCalls(dir_.path()));
        // At least one write (and its sync) per change.
        EXPECT_GE(killed, 2 * static_cast<int>(scenario.changes.size()));
    }
}

TEST_P(WriteRunTest, AFailedWriteLeavesEveryDayOldOrNewWhateverTheAnswer) {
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
    for (const Scenario& scenario : SCENARIOS) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(scenario.name) + ": " + c.name);
            std::set<std::size_t> interrupted;  // the changes a prompt came up in
            Plan plan = countCalls(dir_.path());
            plan.fault = c.fault;
            plan.error = c.error;
            const int struck = failEachWrite(
                [&] {
                    writeStartingFile(scenario);
                    interrupted.clear();
                },
                [&](const Plan& armed) {
                    return runHere(armed, [&] {
                        Journal journal(path_, cipher_, [&](const std::u16string&) {
                            interrupted.insert(current_);
                            return c.retry;
                        });
                        runChanges(scenario, journal);
                        return 0;
                    });
                },
                [&](int n, const RunResult&) {
                    const std::vector<bool> isNew = readBack(scenario, n);
                    for (std::size_t i = 0; i < isNew.size(); ++i) {
                        // Retry ends every change; Cancel leaves only the change it came in undone.
                        if (c.retry || interrupted.count(i) == 0) {
                            EXPECT_TRUE(isNew[i]) << "run " << n << ", change " << i;
                        } else if (i == scenario.inPlace) {
                            EXPECT_FALSE(isNew[i]) << "run " << n << ": the old bytes were not put back";
                        }
                    }
                },
                plan);
            EXPECT_GE(struck, 2 * static_cast<int>(scenario.changes.size()));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, WriteRunTest, testing::ValuesIn(BOTH_KINDS), kindTestName);

}  // namespace
}  // namespace velk
