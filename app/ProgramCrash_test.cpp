// The program's own saves, killed and failed from outside: velk (the
// harness that plays a user) types into today and quits with Esc, killed
// for real before each write of that save, or with each write failed
// (ENOSPC, EIO, broken off part-way) and the prompt answered Retry, or
// Cancel and then "Quit and lose it?" Yes. After each run a fresh opening reads today as its old
// text or its new one, every other day as it was, and no typed text lies
// in the file in plaintext.

#include <QtTest>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "testing/AppFixture.h"
#include "testing/FaultRuns.h"

using namespace velk;
using namespace velk::testing;
using namespace velk::writefaults;

namespace {

// Today is fixed through the harness's clock: Monday, June 15, 2026 at noon.
constexpr std::time_t NOON = 1781524800;
constexpr DayKey TODAY_FIXED = makeDayKey(2026, 165);

// Every typed text holds this, so that the file can be searched for plaintext.
const std::string MARKER = "typed in the run";

struct Save {
    const char* name;
    std::string before;  // today's text at the start; "": none
    std::string typed;
};

// In place, the new text reaches past the middle of the copy, so that a
// write broken off part-way leaves neither text there; the move grows the
// text past its reserve of 256 bytes.
const Save SAVES[] = {
    {"first text of today", "", MARKER},
    {"rewritten in place", std::string(150, 'o') + " old words", " " + MARKER + " " + std::string(100, 'p')},
    {"moved, grown past its reserve", "old words", " " + MARKER + " " + std::string(300, 'm')},
};

class Run {
public:
    Run(const TempDir& dir, const Save& save) : dir_(dir), save_(save), path_(dir.file("j.db")) {}

    void prepare() const {
        std::remove(path_.c_str());
        PasswordCipher cipher(PASSWORD);
        Journal journal(path_, cipher);
        writeText(journal, EARLIER, "kept");
        if (!save_.before.empty()) writeText(journal, TODAY_FIXED, save_.before);
    }

    RunResult play(const Plan& plan, const QStringList& answers) const {
        Program program;
        program.argv = {VELK_PROGRAM_HARNESS, "secret", path_, "type:" + save_.typed, "key:Esc"};
        for (const QString& answer : answers) program.argv.push_back("answer:" + answer.toStdString());
        // Backups go outside the folder whose writes are counted: these runs are about the journal's.
        program.environment = {"TZ=UTC", "VELK_FIXED_CLOCK=" + std::to_string(NOON),
                               "XDG_DATA_HOME=" + dataHome_.path()};
        return runProgram(program, plan);
    }

    // Today's text, which must be the old or the new one; the other day and
    // the file's bytes are checked too.
    std::string check(int n) const {
        const std::string old = save_.before.empty() ? "<none>" : save_.before;
        const std::string text = storedText(path_, TODAY_FIXED);
        if (text != old && text != save_.before + save_.typed) {
            qWarning("%s, run %d: today reads \"%s\"", save_.name, n, text.substr(0, 60).c_str());
            failed = true;
        }
        if (storedText(path_, EARLIER) != "kept") {
            qWarning("%s, run %d: the other day changed", save_.name, n);
            failed = true;
        }
        const Bytes raw = readFileBytes(path_);
        if (std::search(raw.begin(), raw.end(), MARKER.begin(), MARKER.end()) != raw.end()) {
            qWarning("%s, run %d: plaintext in the file", save_.name, n);
            failed = true;
        }
        return text;
    }

    std::string newText() const { return save_.before + save_.typed; }
    std::string folder() const { return dir_.path(); }

    mutable bool failed = false;

private:
    const TempDir& dir_;
    TempDir dataHome_;
    const Save& save_;
    std::string path_;
};

// A conflict copy folded in as the window shows (Yes), then Esc: after
// each run every text is in the journal or in the copy still beside it,
// the copy gone only once the journal holds it.
class FoldRun {
public:
    explicit FoldRun(const TempDir& dir)
        : dir_(dir), path_(dir.file("j.db")), copy_(dir.file("j.sync-conflict-20260615-110000-ABCDEFG.db")) {}

    void prepare() const {
        std::remove(path_.c_str());
        std::remove(copy_.c_str());
        PasswordCipher cipher(PASSWORD);
        Journal journal(path_, cipher);
        writeText(journal, EARLIER, "kept");
        writeText(journal, TODAY_FIXED, OURS);
        Journal copy(copy_, cipher);
        writeText(copy, LAPTOP_DAY, THEIR_DAY);
        writeText(copy, TODAY_FIXED, OURS + THEIRS);
    }

    RunResult play(const Plan& plan) const {
        Program program;
        program.argv = {VELK_PROGRAM_HARNESS, "secret", path_, "answer:Yes", "boxes:1", "key:Esc"};
        program.environment = {"TZ=UTC", "VELK_FIXED_CLOCK=" + std::to_string(NOON),
                               "XDG_DATA_HOME=" + dataHome_.path()};
        return runProgram(program, plan);
    }

    // True when the journal holds what the copy held.
    bool check(int n) const {
        const std::string today = storedText(path_, TODAY_FIXED);
        const bool folded = today == OURS + THEIRS;
        if (today != OURS && !folded) fail(n, "today reads \"" + today.substr(0, 60) + "\"");
        if (folded != (storedText(path_, LAPTOP_DAY) == THEIR_DAY)) fail(n, "half a fold");
        if (storedText(path_, EARLIER) != "kept") fail(n, "the other day changed");
        const bool copyThere = QFile::exists(QString::fromStdString(copy_));
        if (!folded && !copyThere) fail(n, "the copy went before the journal held it");
        if (copyThere && (storedText(copy_, TODAY_FIXED) != OURS + THEIRS || storedText(copy_, LAPTOP_DAY) != THEIR_DAY)) {
            fail(n, "the copy changed");
        }
        for (const std::string& file : {path_, copy_}) {
            if (!QFile::exists(QString::fromStdString(file))) continue;
            const Bytes raw = readFileBytes(file);
            if (std::search(raw.begin(), raw.end(), MARKER.begin(), MARKER.end()) != raw.end()) fail(n, "plaintext");
        }
        return folded && !copyThere;
    }

    std::string folder() const { return dir_.path(); }
    mutable bool failed = false;

private:
    static constexpr DayKey LAPTOP_DAY = makeDayKey(2026, 160);
    inline static const std::string OURS = "old words " + MARKER;
    inline static const std::string THEIRS = " and more from the laptop";
    inline static const std::string THEIR_DAY = "a day on the laptop, " + MARKER;

    void fail(int n, const std::string& what) const {
        qWarning("fold, run %d: %s", n, what.c_str());
        failed = true;
    }

    const TempDir& dir_;
    TempDir dataHome_;
    std::string path_;
    std::string copy_;
};

}  // namespace

class ProgramCrashTest : public QObject {
    Q_OBJECT

private slots:
    void aKillBeforeAnyWriteOfASaveLeavesTodayOldOrNew_data();
    void aKillBeforeAnyWriteOfASaveLeavesTodayOldOrNew();
    void aFailedWriteOfASaveLeavesTodayOldOrNewWhateverTheAnswer_data();
    void aFailedWriteOfASaveLeavesTodayOldOrNewWhateverTheAnswer();
    void aKillBeforeAnyWriteOfAFoldLosesNoText();
    void aFailedWriteOfAFoldLosesNoText();
};

void ProgramCrashTest::aKillBeforeAnyWriteOfASaveLeavesTodayOldOrNew_data() {
    QTest::addColumn<int>("save");
    for (int i = 0; i < static_cast<int>(std::size(SAVES)); ++i) QTest::newRow(SAVES[i].name) << i;
}

void ProgramCrashTest::aKillBeforeAnyWriteOfASaveLeavesTodayOldOrNew() {
    QFETCH(int, save);
    TempDir dir;
    const Run run(dir, SAVES[save]);
    std::string last;
    int exitCode = -1;
    const int killed = killBeforeEachWrite(
        [&] { run.prepare(); }, [&](const Plan& plan) { return run.play(plan, {}); },
        [&](int n, const RunResult& result) {
            last = run.check(n);
            exitCode = result.exitCode;
        },
        countCalls(run.folder()));
    QVERIFY(!run.failed);
    QVERIFY(killed >= 2);  // the copy and its sync, at least
    QCOMPARE(exitCode, 0);
    QCOMPARE(last, run.newText());
}

namespace {

struct SaveFault {
    const char* name;
    int error;
    bool partWay;  // the call writes half, then `times` calls after it fail
    int times;
};

// The last one fails the rest of the copy and both tries to put the old
// bytes back: only closing the journal, as velk quits, puts them back.
const SaveFault FAULTS[] = {
    {"ENOSPC", ENOSPC, false, 1},
    {"EIO", EIO, false, 1},
    {"EIO part-way", EIO, true, 1},
    {"EIO part-way, the old bytes not put back either", EIO, true, 3},
};

}  // namespace

void ProgramCrashTest::aFailedWriteOfASaveLeavesTodayOldOrNewWhateverTheAnswer_data() {
    QTest::addColumn<int>("save");
    QTest::addColumn<int>("fault");
    QTest::addColumn<bool>("retry");
    for (int i = 0; i < static_cast<int>(std::size(SAVES)); ++i) {
        for (int f = 0; f < static_cast<int>(std::size(FAULTS)); ++f) {
            for (const bool retry : {true, false}) {
                const std::string row =
                    std::string(SAVES[i].name) + ", " + FAULTS[f].name + (retry ? ", Retry" : ", Cancel");
                QTest::newRow(row.c_str()) << i << f << retry;
            }
        }
    }
}

void ProgramCrashTest::aFailedWriteOfASaveLeavesTodayOldOrNewWhateverTheAnswer() {
    QFETCH(int, save);
    QFETCH(int, fault);
    QFETCH(bool, retry);
    TempDir dir;
    const Run run(dir, SAVES[save]);
    const SaveFault& f = FAULTS[fault];
    // A prompt per failed try; Cancel is followed by "Quit and lose it?".
    const QStringList answers = retry ? QStringList(f.times + 1, "Retry") : QStringList{"Cancel", "Yes"};
    const Plan plan = f.partWay ? cutCall(0, f.error, run.folder(), f.times) : failCall(0, f.error, run.folder());
    const int struck = failEachWrite(
        [&] { run.prepare(); }, [&](const Plan& armed) { return run.play(armed, answers); },
        [&](int n, const RunResult& result) {
            const std::string text = run.check(n);
            if (result.exitCode != 0 && result.exitCode != 1) {
                qWarning("run %d: exit code %d", n, result.exitCode);
                run.failed = true;
            }
            // Retry gets the text in; Cancel, then Yes, may quit without it.
            if (retry && text != run.newText()) {
                qWarning("run %d: Retry did not save today", n);
                run.failed = true;
            }
        },
        plan);
    QVERIFY(!run.failed);
    QVERIFY(struck >= 2);
}

void ProgramCrashTest::aKillBeforeAnyWriteOfAFoldLosesNoText() {
    TempDir dir;
    const FoldRun run(dir);
    bool lastFolded = false;
    int exitCode = -1;
    const int killed = killBeforeEachWrite(
        [&] { run.prepare(); }, [&](const Plan& plan) { return run.play(plan); },
        [&](int n, const RunResult& result) {
            lastFolded = run.check(n);
            exitCode = result.exitCode;
        },
        countCalls(run.folder()));
    QVERIFY(!run.failed);
    QVERIFY(killed >= 6);  // the new journal, its syncs, its name, the folder's sync, the removal
    QCOMPARE(exitCode, 0);
    QVERIFY(lastFolded);
}

void ProgramCrashTest::aFailedWriteOfAFoldLosesNoText() {
    TempDir dir;
    const FoldRun run(dir);
    for (const SaveFault& f : FAULTS) {
        const Plan plan = f.partWay ? cutCall(0, f.error, run.folder(), f.times) : failCall(0, f.error, run.folder());
        const int struck = failEachWrite(
            [&] { run.prepare(); }, [&](const Plan& armed) { return run.play(armed); },
            [&](int n, const RunResult& result) {
                run.check(n);
                if (result.exitCode != 0) {
                    qWarning("%s, run %d: exit code %d", f.name, n, result.exitCode);
                    run.failed = true;
                }
            },
            plan);
        QVERIFY(!run.failed);
        QVERIFY(struck >= 2);
    }
}

QTEST_MAIN(ProgramCrashTest)
#include "ProgramCrash_test.moc"
