// The whole run in this process, with the password handed in: start-up's
// order, the journal's name, the normal end and the ends that signals and
// the session bring, each saving today's text and returning 0.

#include <QDir>
#include <QtTest>

#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "AppFixture_test.h"
#include "ModalAnswerer_test.h"
#include "Program.h"

using namespace velk;
using namespace velk::testing;

namespace {

// A password source that keeps a log of its calls.
struct RecordingPassword {
    bool confirm = true;
    std::vector<std::string> calls;
    char16_t buffer[8] = u"secret";

    PasswordSource source() {
        return {[this](bool twice) {
                    calls.push_back(twice ? "ask twice" : "ask");
                    // Today is fixed before the password is asked for.
                    calls.push_back(todayKey != 0 && shownDayKey == todayKey ? "today set" : "no today");
                    return confirm;
                },
                [this] {
                    calls.push_back("buffer");
                    return static_cast<const char16_t*>(buffer);
                },
                [this] {
                    calls.push_back(journal == nullptr ? "wipe before the journal" : "wipe late");
                    std::fill(std::begin(buffer), std::end(buffer), u'\0');
                }};
    }
};

// Runs the program; `whileRunning` is called once the pane shows today.
template <typename Action>
int run(const std::vector<std::string>& arguments, RecordingPassword& password, Action whileRunning) {
    QObject context;
    QTimer::singleShot(0, &context, [&] { whileRunning(); });
    QTimer::singleShot(10000, &context, [] { QCoreApplication::exit(-1); });
    const int exitCode = runProgram(arguments, password.source());
    delete mainWindow;
    mainWindow = nullptr;
    while (QGuiApplication::overrideCursor() != nullptr) QGuiApplication::restoreOverrideCursor();
    return exitCode;
}

QWidget* editor() { return pane->window(); }

}  // namespace

class ProgramTest : public QObject {
    Q_OBJECT

private slots:
    void startsInOrderAndSavesOnEscape();
    void withoutPasswordEndsWithOneAndTouchesNothing();
    void aNewJournalsPasswordIsAskedTwice_data();
    void aNewJournalsPasswordIsAskedTwice();
    void journalNameDefaultsToVelkDbHere();
    void furtherArgumentsAreIgnored();
    void closeRequestSaves();
    void signalsSaveAndEndNormally_data();
    void signalsSaveAndEndNormally();
    void sessionEndSavesAtOnce();
    void sessionEndWaitsForTheLastSavesPrompt();
};

void ProgramTest::startsInOrderAndSavesOnEscape() {
    TempDir dir;
    const std::string path = dir.file("j.db");
    RecordingPassword password;
    bool editable = false;
    const int exitCode = run({"velk", path}, password, [&] {
        editable = QTest::qWaitForWindowActive(mainWindow) && mainWindow->isFullScreen() &&
                   pane->window()->hasFocus() &&
                   pane->window()->SendScintilla(QsciScintillaBase::SCI_GETREADONLY) == 0;
        typeInto(editor(), QString::fromUtf8("Tagebuch für heute"));
        press(editor(), Qt::Key_Escape);
    });
    QCOMPARE(exitCode, 0);
    QVERIFY(editable);
    QCOMPARE(password.calls, (std::vector<std::string>{"ask twice", "today set", "buffer", "wipe before the journal"}));
    QCOMPARE(storedText(path, todayKey), std::string("Tagebuch f\xc3\xbcr heute"));
    QCOMPARE(pane, nullptr);
    QCOMPARE(journal, nullptr);
}

void ProgramTest::withoutPasswordEndsWithOneAndTouchesNothing() {
    TempDir dir;
    const std::string path = dir.file("j.db");
    RecordingPassword password;
    password.confirm = false;
    QCOMPARE(run({"velk", path}, password, [] {}), 1);
    QCOMPARE(password.calls, (std::vector<std::string>{"ask twice", "today set"}));
    QVERIFY(!QFile::exists(QString::fromStdString(path)));
    QCOMPARE(mainWindow, nullptr);
}

void ProgramTest::aNewJournalsPasswordIsAskedTwice_data() {
    QTest::addColumn<QString>("journal");  // none, empty or written
    QTest::addColumn<QString>("ask");
    QTest::newRow("no file") << "none" << "ask twice";
    QTest::newRow("empty file") << "empty" << "ask twice";
    QTest::newRow("a journal") << "written" << "ask";
}

void ProgramTest::aNewJournalsPasswordIsAskedTwice() {
    QFETCH(QString, journal);
    QFETCH(QString, ask);
    TempDir dir;
    const std::string path = dir.file("j.db");
    if (journal == "empty") writeFileBytes(path, {});
    if (journal == "written") {
        PasswordCipher cipher(PASSWORD);
        Journal written(path, cipher);
        writeText(written, EARLIER, "kept");
    }
    RecordingPassword password;
    password.confirm = false;
    QCOMPARE(run({"velk", path}, password, [] {}), 1);
    QCOMPARE(QString::fromStdString(password.calls.at(0)), ask);
    QCOMPARE(QFile::exists(QString::fromStdString(path)), journal != "none");
}

void ProgramTest::journalNameDefaultsToVelkDbHere() {
    TempDir dir;
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(QString::fromStdString(dir.path())));
    RecordingPassword password;
    const int exitCode = run({"velk"}, password, [] {
        typeInto(editor(), "here");
        press(editor(), Qt::Key_Escape);
    });
    QDir::setCurrent(previous);
    QCOMPARE(exitCode, 0);
    QCOMPARE(storedText(dir.file("velk.db"), todayKey), std::string("here"));
}

void ProgramTest::furtherArgumentsAreIgnored() {
    TempDir dir;
    RecordingPassword password;
    QCOMPARE(run({"velk", dir.file("first.db"), dir.file("second.db")}, password,
                 [] { press(editor(), Qt::Key_Escape); }),
             0);
    QVERIFY(QFile::exists(QString::fromStdString(dir.file("first.db"))));
    QVERIFY(!QFile::exists(QString::fromStdString(dir.file("second.db"))));
}

void ProgramTest::closeRequestSaves() {
    TempDir dir;
    RecordingPassword password;
    const int exitCode = run({"velk", dir.file("j.db")}, password, [] {
        typeInto(editor(), "closed");
        mainWindow->close();
    });
    QCOMPARE(exitCode, 0);
    QCOMPARE(storedText(dir.file("j.db"), todayKey), std::string("closed"));
}

void ProgramTest::signalsSaveAndEndNormally_data() {
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGHUP") << SIGHUP;
    QTest::newRow("SIGINT") << SIGINT;
}

void ProgramTest::signalsSaveAndEndNormally() {
    QFETCH(int, signalNumber);
    TempDir dir;
    RecordingPassword password;
    struct sigaction before {};
    sigaction(signalNumber, nullptr, &before);
    const int exitCode = run({"velk", dir.file("j.db")}, password, [signalNumber] {
        typeInto(editor(), "signalled");
        ::raise(signalNumber);
    });
    QCOMPARE(exitCode, 0);
    QCOMPARE(storedText(dir.file("j.db"), todayKey), std::string("signalled"));
    struct sigaction after {};
    sigaction(signalNumber, nullptr, &after);
    QVERIFY(after.sa_handler == before.sa_handler);
}

void ProgramTest::sessionEndSavesAtOnce() {
    TempDir dir;
    RecordingPassword password;
    std::string storedAtOnce;
    const int exitCode = run({"velk", dir.file("j.db")}, password, [&] {
        typeInto(editor(), "session");
        saveForSessionEnd();
        storedAtOnce = storedText(dir.file("j.db"), todayKey);
    });
    QCOMPARE(exitCode, 0);
    QCOMPARE(storedAtOnce, std::string("session"));
}

// The last save's write fails and its retry box is open when the session
// ends: the session's save must not enter the journal from inside it, and the
// user's Retry then stores the text.
void ProgramTest::sessionEndWaitsForTheLastSavesPrompt() {
    TempDir dir;
    RecordingPassword password;
    std::optional<FullDisk> full;
    ModalAnswerer answerer([&](QMessageBox& box) {
        saveForSessionEnd();
        full.reset();
        box.button(QMessageBox::Retry)->click();
    });
    const int exitCode = run({"velk", dir.file("j.db")}, password, [&] {
        typeInto(editor(), "at the last moment");
        full.emplace(*journal);
        press(editor(), Qt::Key_Escape);
    });
    QCOMPARE(exitCode, 0);
    QCOMPARE(answerer.boxes().size(), std::size_t{1});
    QCOMPARE(storedText(dir.file("j.db"), todayKey), std::string("at the last moment"));
}

QTEST_MAIN(ProgramTest)
#include "Program_test.moc"
