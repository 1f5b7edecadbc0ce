// The ends that take the whole process, watched from outside: an Exception
// ends the run with exit code 1 and saves nothing; SIGTERM from another
// process saves today's text and ends it with 0.

#include <QMessageBox>
#include <QProcess>
#include <QtTest>

#include <csignal>

#include "AppFixture_test.h"

using namespace velk;
using namespace velk::testing;

namespace {

QString harness() { return QCoreApplication::applicationDirPath() + "/velk_program_harness"; }

QStringList boxesIn(const QByteArray& output) {
    QStringList boxes;
    for (const QByteArray& line : output.split('\n'))
        if (line.startsWith("box|")) boxes << QString::fromUtf8(line);
    return boxes;
}

const QString CRITICAL = QString::number(QMessageBox::Critical);
const QString WARNING = QString::number(QMessageBox::Warning);

}  // namespace

class ProgramProcessTest : public QObject {
    Q_OBJECT

private slots:
    void wrongPasswordShowsTheJournalsMessageAndEndsWithOne();
    void declinedRetryEndsWithOneWithoutBoxOrSaving();
    void sigtermFromOutsideSavesAndEndsWithZero();
    void exitFromInsideTheLoopSavesFirst();
    void failureBelowTheJournalEndsLikeAnException();
};

void ProgramProcessTest::wrongPasswordShowsTheJournalsMessageAndEndsWithOne() {
    TempDir dir;
    const std::string path = dir.file("j.db");
    {
        PasswordCipher cipher(PASSWORD);
        Journal journal(path, cipher);
        writeText(journal, EARLIER, "kept");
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

// F3 with unsaved text, the write fails, the user cancels the retry: the
// empty Exception shows no box of its own and nothing is saved or loaded.
void ProgramProcessTest::declinedRetryEndsWithOneWithoutBoxOrSaving() {
    TempDir dir;
    const std::string path = dir.file("j.db");
    {
        PasswordCipher cipher(PASSWORD);
        Journal journal(path, cipher);
        writeText(journal, EARLIER, "kept");
    }
    const Bytes before = readFileBytes(path);
    QProcess process;
    process.start(harness(), {"secret", QString::fromStdString(path), "fail-writes", "type:lost",
                              "key:F3", "key:Esc"});
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    const QByteArray output = process.readAllStandardOutput();
    const QStringList boxes = boxesIn(output);
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes[0].startsWith("box|Error|" + WARNING + "|"), qPrintable(boxes[0]));
    QVERIFY2(!output.contains("exit|"), "the run went on after the Exception");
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
