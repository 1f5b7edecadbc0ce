// The ends that take the whole process, watched from outside: an Exception
// ends the run with exit code 1 and saves nothing; SIGTERM from another
// process saves today's text and ends it with 0; a write that fails for real
// and is given up never takes today's text away unasked.

#include <QMessageBox>
#include <QProcess>
#include <QtTest>

#include <csignal>

#include "testing/AppFixture.h"

using namespace velk;
using namespace velk::testing;

namespace {

QString harness() { return QStringLiteral(VELK_PROGRAM_HARNESS); }

QStringList boxesIn(const QByteArray& output) {
    QStringList boxes;
    for (const QByteArray& line : output.split('\n'))
        if (line.startsWith("box|")) boxes << QString::fromUtf8(line);
    return boxes;
}

const QString CRITICAL = QString::number(QMessageBox::Critical);
const QString WARNING = QString::number(QMessageBox::Warning);

// A journal that has a text on EARLIER, so that F3 has a day to go to.
std::string journalWithEarlierDay(const TempDir& dir) {
    const std::string path = dir.file("j.db");
    PasswordCipher cipher(PASSWORD);
    Journal journal(path, cipher);
    writeText(journal, EARLIER, "kept");
    return path;
}

struct Run {
    int exitCode = -1;
    QByteArray output;
    QStringList boxes;
};

Run runHarness(const std::string& path, const QStringList& actions) {
    QProcess process;
    process.start(harness(), QStringList{"secret", QString::fromStdString(path)} + actions);
    Run run;
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit) return run;
    run.exitCode = process.exitCode();
    run.output = process.readAllStandardOutput();
    run.boxes = boxesIn(run.output);
    return run;
}

}  // namespace

class ProgramProcessTest : public QObject {
    Q_OBJECT

private slots:
    void wrongPasswordShowsTheJournalsMessageAndEndsWithOne();
    void cancelOnPagingKeepsTodaysText();
    void cancelOnQuitAsksOnceMore_data();
    void cancelOnQuitAsksOnceMore();
    void signalThatCannotSaveEndsWithOne();
    void sigtermFromOutsideSavesAndEndsWithZero();
    void exitFromInsideTheLoopSavesFirst();
    void failureBelowTheJournalEndsLikeAnException();
};

void ProgramProcessTest::wrongPasswordShowsTheJournalsMessageAndEndsWithOne() {
    TempDir dir;
    const std::string path = dir.file("j.db");
    {
        PasswordCipher cipher(PASSWORD);
        Journal written(path, cipher);
        writeText(written, EARLIER, "kept");
    }
    const Bytes before = readFileBytes(path);
    QProcess process;
    process.start(harness(), {"not the password", QString::fromStdString(path)});
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    const QString expected = "box|Error|" + CRITICAL + "|The password supplied for \"" +
                             QString::fromStdString(path) + "\" is incorrect.";
    QCOMPARE(boxesIn(process.readAllStandardOutput()), QStringList{expected});
    QVERIFY(readFileBytes(path) == before);
}

// F3 with unsaved text, the write fails for real (a file-size limit), the
// user cancels the retry: today stays, its text in the box and still
// modified; once writes go through again, Esc saves it.
void ProgramProcessTest::cancelOnPagingKeepsTodaysText() {
    TempDir dir;
    const std::string path = journalWithEarlierDay(dir);
    const Run run = runHarness(path, {"fail-writes", "type:kept", "key:F3", "state", "lift-writes",
                                      "key:Esc"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.boxes.size(), 1);
    QVERIFY2(run.boxes[0].startsWith("box|Error|" + WARNING + "|Error while writing: File too large"),
             qPrintable(run.boxes[0]));
    QVERIFY2(run.output.contains("state|today|modified|kept\n"), run.output.constData());
    QCOMPARE(storedText(path, currentJournalDay()), std::string("kept"));
}

void ProgramProcessTest::cancelOnQuitAsksOnceMore_data() {
    QTest::addColumn<QString>("quit");
    QTest::addColumn<bool>("lose");
    for (const char* quit : {"key:Esc", "close", "session-end"}) {
        QTest::addRow("%s, No", quit) << QString(quit) << false;
        QTest::addRow("%s, Yes", quit) << QString(quit) << true;
    }
}

// The quit's write fails and the user cancels the retry: one more question.
// No goes back to the text, which a later quit then saves; Yes ends with
// exit code 1 and leaves the file as it was.
void ProgramProcessTest::cancelOnQuitAsksOnceMore() {
    QFETCH(QString, quit);
    QFETCH(bool, lose);
    TempDir dir;
    const std::string path = journalWithEarlierDay(dir);
    const Bytes before = readFileBytes(path);
    QStringList actions{"fail-writes", "type:unsaved", quit, "answer:Cancel"};
    if (lose) actions << "answer:Yes";
    else actions << "answer:No" << "state" << "lift-writes" << "key:Esc";
    const Run run = runHarness(path, actions);
    QCOMPARE(run.boxes.size(), 2);
    QVERIFY2(run.boxes[0].startsWith("box|Error|" + WARNING + "|Error while writing:"),
             qPrintable(run.boxes[0]));
    QCOMPARE(run.boxes[1], "box|Error|" + WARNING + "|Today's text could not be saved. Quit and lose it?");
    if (lose) {
        QCOMPARE(run.exitCode, 1);
        QVERIFY(readFileBytes(path) == before);
    } else {
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.output.contains("state|today|modified|unsaved\n"), run.output.constData());
        QCOMPARE(storedText(path, currentJournalDay()), std::string("unsaved"));
    }
}

// A signal's quit has no one to ask: a write given up ends the run with
// exit code 1, after the retry prompt alone.
void ProgramProcessTest::signalThatCannotSaveEndsWithOne() {
    TempDir dir;
    const std::string path = journalWithEarlierDay(dir);
    const Bytes before = readFileBytes(path);
    const Run run = runHarness(path, {"fail-writes", "type:unsaved", "signal:TERM"});
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.boxes.size(), 1);
    QVERIFY2(run.boxes[0].startsWith("box|Error|" + WARNING + "|"), qPrintable(run.boxes[0]));
    QVERIFY2(!run.output.contains("exit|"), "the run went on after the Exception");
    QVERIFY(readFileBytes(path) == before);
}

void ProgramProcessTest::sigtermFromOutsideSavesAndEndsWithZero() {
    TempDir dir;
    const std::string path = dir.file("j.db");
    QProcess process;
    process.start(harness(), {"secret", QString::fromStdString(path), "type:before the end", "ready"});
    QVERIFY(process.waitForStarted());
    QByteArray output;
    while (!output.contains("ready\n") && process.waitForReadyRead(20000)) output += process.readAllStandardOutput();
    QVERIFY(output.contains("ready\n"));
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(storedText(path, currentJournalDay()), std::string("before the end"));
}

// Qt calls exit() when the display's connection breaks, as at the end of a
// session without a session manager: the text typed is saved first.
void ProgramProcessTest::exitFromInsideTheLoopSavesFirst() {
    TempDir dir;
    const std::string path = dir.file("j.db");
    QProcess process;
    process.start(harness(), {"secret", QString::fromStdString(path), "type:still here", "exit"});
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    QCOMPARE(boxesIn(process.readAllStandardOutput()), QStringList{});
    QCOMPARE(storedText(path, currentJournalDay()), std::string("still here"));
}

// The one handler takes failures of other types too: the box with their
// text, exit code 1, and nothing saved (the exit handler does not run).
void ProgramProcessTest::failureBelowTheJournalEndsLikeAnException() {
    TempDir dir;
    const std::string path = dir.file("j.db");
    QProcess process;
    process.start(harness(), {"secret", QString::fromStdString(path), "type:unsaved", "throw"});
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    const QByteArray output = process.readAllStandardOutput();
    QCOMPARE(boxesIn(output), QStringList{"box|Error|" + CRITICAL + "|The crypto library failed."});
    QVERIFY2(!output.contains("exit|"), "the run went on after the failure");
    QCOMPARE(storedText(path, currentJournalDay()), std::string("<none>"));
}

QTEST_MAIN(ProgramProcessTest)
#include "ProgramProcess_test.moc"
