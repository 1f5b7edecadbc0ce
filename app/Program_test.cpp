// The whole run in this process, with the password handed in: start-up's
// order, the journal's name, the normal end and the ends that signals and
// the session bring, each saving today's text and returning 0.

#include <QDir>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "AppFixture_test.h"
#include "ModalAnswerer_test.h"
#include "Program.h"
#include "journal/Backups.h"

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

// Backups go to a folder of the test's own while it lives.
class DataHome {
public:
    explicit DataHome(const std::string& folder) {
        if (const char* value = std::getenv("XDG_DATA_HOME")) saved_ = value;
        ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
    }
    ~DataHome() {
        if (saved_) ::setenv("XDG_DATA_HOME", saved_->c_str(), 1);
        else ::unsetenv("XDG_DATA_HOME");
    }

private:
    std::optional<std::string> saved_;
};

void makeJournal(const std::string& path, DayKey day, const std::string& text) {
    PasswordCipher cipher(PASSWORD);
    Journal made(path, cipher);
    writeText(made, day, text);
}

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
    void aRunThatWritesBacksUpTheJournalOnceADay();
    void aBackupThatFailsIsToldAtQuitAndTheTextIsSaved();
    void aConflictCopyIsToldAtQuit();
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

void ProgramTest::aRunThatWritesBacksUpTheJournalOnceADay() {
    TempDir dir;
    const DataHome data(dir.file("data"));
    const std::string path = dir.file("j.db");
    makeJournal(path, EARLIER, "before the runs");
    const Bytes before = readFileBytes(path);
    // A run that only reads makes none.
    RecordingPassword reading;
    QCOMPARE(run({"velk", path}, reading, [] { press(editor(), Qt::Key_Escape); }), 0);
    const BackupFolder folder(dir.file("data/velk/backups"), path);
    QVERIFY(folder.list().empty());
    for (const char* text : {"first run", "second run"}) {
        RecordingPassword password;  // each run wipes its own
        QCOMPARE(run({"velk", path}, password, [text] {
                     typeInto(editor(), text);
                     press(editor(), Qt::Key_Escape);
                 }),
                 0);
        const std::vector<BackupFile> backups = folder.list();
        QCOMPARE(backups.size(), std::size_t{1});
        QCOMPARE(backups[0].date, backupDate(todayKey));
        QVERIFY(readFileBytes(backups[0].path) == before);
    }
    QCOMPARE(storedText(path, todayKey), std::string("first runsecond run"));
}

void ProgramTest::aBackupThatFailsIsToldAtQuitAndTheTextIsSaved() {
    TempDir dir;
    const DataHome data(dir.file("data"));
    writeFileBytes(dir.file("data"), textBytes("a file, not a folder"));
    const std::string path = dir.file("j.db");
    makeJournal(path, EARLIER, "earlier");
    RecordingPassword password;
    ModalAnswerer answerer;
    QCOMPARE(run({"velk", path}, password, [] {
                 typeInto(editor(), "saved anyway");
                 press(editor(), Qt::Key_Escape);
             }),
             0);
    QCOMPARE(storedText(path, todayKey), std::string("saved anyway"));
    QCOMPARE(answerer.boxes().size(), std::size_t{1});
    QCOMPARE(answerer.boxes()[0].caption, QString("Velk"));
    QVERIFY(answerer.boxes()[0].text.startsWith("No backup of \"" + QString::fromStdString(path) +
                                                "\" could be written"));
}

void ProgramTest::aConflictCopyIsToldAtQuit() {
    TempDir dir;
    const std::string path = dir.file("j.db");
    makeJournal(path, EARLIER, "earlier");
    RecordingPassword password;
    ModalAnswerer answerer;
    QCOMPARE(run({"velk", path}, password, [&] {
                 const std::string incoming = dir.file("incoming");
                 makeJournal(incoming, todayKey, "from the laptop");
                 std::rename(incoming.c_str(), path.c_str());
                 typeInto(editor(), "from the desktop");
                 press(editor(), Qt::Key_Escape);
             }),
             0);
    QCOMPARE(storedText(path, todayKey), std::string("from the laptop"));
    QCOMPARE(answerer.boxes().size(), std::size_t{1});
    QCOMPARE(answerer.boxes()[0].caption, QString("Velk"));
    const QStringList copies = QDir(QString::fromStdString(dir.path())).entryList({"j.db.conflict-*"});
    QCOMPARE(copies.size(), 1);
    QCOMPARE(storedText(dir.file(copies[0].toStdString()), todayKey), std::string("from the desktop"));
    QVERIFY(answerer.boxes()[0].text.contains(copies[0]));
}

QTEST_MAIN(ProgramTest)
#include "Program_test.moc"
