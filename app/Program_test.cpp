// The whole run in this process, with the password handed in: start-up's
// order, the journal's name, the normal end and the ends that signals and
// the session bring, each saving today's text and returning 0.

#include <QDir>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "MaskedLineEdit.h"
#include "Notices.h"
#include "PasswordDialog.h"
#include "Program.h"
#include "QuietSave.h"
#include "journal/Backups.h"
#include "testing/AppFixture.h"
#include "testing/ModalAnswerer.h"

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
    // The journal opens on a thread while the window's goes on with events:
    // the pane may not be there yet.
    std::function<void()> whenShown = [&] {
        if (pane == nullptr) QTimer::singleShot(5, &context, whenShown);
        else whileRunning();
    };
    QTimer::singleShot(0, &context, whenShown);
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
    void aNewJournalsConfirmation_data();
    void aNewJournalsConfirmation();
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
    void conflictCopiesAreFoldedInWhenAsked();
    void conflictCopiesAreNamedOnceAtTheStart_data();
    void conflictCopiesAreNamedOnceAtTheStart();
    void queuedNoticesWaitForAPageOrTheUsersQuit_data();
    void queuedNoticesWaitForAPageOrTheUsersQuit();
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
    QTest::addColumn<QString>("file");  // none, empty or written
    QTest::addColumn<QString>("ask");
    QTest::newRow("no file") << "none" << "ask twice";
    QTest::newRow("empty file") << "empty" << "ask twice";
    QTest::newRow("a journal") << "written" << "ask";
}

void ProgramTest::aNewJournalsPasswordIsAskedTwice() {
    QFETCH(QString, file);
    QFETCH(QString, ask);
    TempDir dir;
    const std::string path = dir.file("j.db");
    if (file == "empty") writeFileBytes(path, {});
    if (file == "written") {
        PasswordCipher cipher(PASSWORD);
        Journal written(path, cipher);
        writeText(written, EARLIER, "kept");
    }
    RecordingPassword password;
    password.confirm = false;
    QCOMPARE(run({"velk", path}, password, [] {}), 1);
    QCOMPARE(QString::fromStdString(password.calls.at(0)), ask);
    QCOMPARE(QFile::exists(QString::fromStdString(path)), file != "none");
}

// The new journal's password through the real dialog, as start-up asks it:
// the same twice opens the journal; two that differ are refused in an
// "Error" box; Esc at the second asking gives up. Either of those ends with
// 1 and creates nothing.
void ProgramTest::aNewJournalsConfirmation_data() {
    QTest::addColumn<QString>("second");  // empty: Esc instead
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("box");  // empty: none
    QTest::newRow("the same") << "secret" << 0 << QString();
    QTest::newRow("different") << "secreT" << 1 << "The passwords do not match.";
    QTest::newRow("Esc instead") << QString() << 1 << QString();
}

void ProgramTest::aNewJournalsConfirmation() {
    QFETCH(QString, second);
    QFETCH(int, exitCode);
    QFETCH(QString, box);
    TempDir dir;
    const std::string path = dir.file("j.db");
    ModalAnswerer answerer(ModalAnswerer::press(Qt::Key_Return));
    QObject context;
    QTimer::singleShot(0, &context, [&] {
        auto* dialog = qobject_cast<PasswordDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) return;
        QWidget* line = dialog->findChild<MaskedLineEdit*>();
        typeText(line, QStringLiteral("secret"));
        sendKey(line, Qt::Key_Return, QStringLiteral("\r"));
        if (second.isEmpty()) {
            sendKey(line, Qt::Key_Escape, QStringLiteral("\x1b"));
            return;
        }
        typeText(line, second);
        sendKey(line, Qt::Key_Return, QStringLiteral("\r"));
    });
    QTimer today;
    QObject::connect(&today, &QTimer::timeout, &context, [&] {
        if (pane == nullptr) return;
        today.stop();
        typeInto(editor(), "confirmed");
        press(editor(), Qt::Key_Escape);
    });
    today.start(10);
    QTimer::singleShot(10000, &context, [] { QCoreApplication::exit(-1); });
    QCOMPARE(runProgram({"velk", path}, dialogPassword()), exitCode);
    delete mainWindow;
    mainWindow = nullptr;
    while (QGuiApplication::overrideCursor() != nullptr) QGuiApplication::restoreOverrideCursor();

    QVERIFY(!answerer.expired());
    QCOMPARE(answerer.boxes().size(), std::size_t(box.isEmpty() ? 0 : 1));
    if (!box.isEmpty()) {
        QCOMPARE(answerer.boxes().front().text, box);
        QCOMPARE(answerer.boxes().front().caption, QStringLiteral("Error"));
    }
    QCOMPARE(QFile::exists(QString::fromStdString(path)), exitCode == 0);
    if (exitCode == 0) QCOMPARE(storedText(path, todayKey), std::string("confirmed"));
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
    QTest::newRow("SIGQUIT") << SIGQUIT;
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
    // A journal with a record: the save goes through the open descriptor.
    makeJournal(dir.file("j.db"), EARLIER, "earlier");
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
    // Made as the journal opens, also by a run that only reads.
    RecordingPassword reading;
    QCOMPARE(run({"velk", path}, reading, [] { press(editor(), Qt::Key_Escape); }), 0);
    const BackupFolder folder(dir.file("data/velk/backups"), path);
    QCOMPARE(folder.list().size(), std::size_t{1});
    QVERIFY(readFileBytes(folder.list()[0].path) == before);
    for (const char* text : {"first run", "second run"}) {
        RecordingPassword password;  // each run wipes its own
        QCOMPARE(run({"velk", path}, password, [text] {
                     typeInto(editor(), text);
                     press(editor(), Qt::Key_Escape);
                 }),
                 0);
        // One a day, made before the day's first write and brought up to
        // date when velk closes: it holds every text saved by then.
        const std::vector<BackupFile> backups = folder.list();
        QCOMPARE(backups.size(), std::size_t{1});
        QCOMPARE(backups[0].day, todayKey);
        QVERIFY(readFileBytes(backups[0].path) == readFileBytes(path));
        QVERIFY(readFileBytes(backups[0].path) != before);
    }
    QCOMPARE(storedText(path, todayKey), std::string("first runsecond run"));
    QCOMPARE(storedText(folder.list()[0].path, todayKey), std::string("first runsecond run"));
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

// Started in the journal's folder with its bare name, velk names both files
// in the notice by absolute paths: the command works from any folder. The
// notice of a conflict made by an autosave waits for the quit, and names
// every copy beside the journal by then, a sync client's made meanwhile too.
void ProgramTest::aConflictCopyIsToldAtQuit() {
    TempDir dir;
    const std::string path = dir.file("j.db");
    const std::string syncthing = dir.file("j.sync-conflict-20261221-101010-ABCDEFG.db");
    makeJournal(path, EARLIER, "earlier");
    RecordingPassword password;
    ModalAnswerer answerer;
    const QString startedIn = QDir::currentPath();
    QVERIFY(QDir::setCurrent(QString::fromStdString(dir.path())));
    struct BackWhereItWas {
        QString folder;
        ~BackWhereItWas() { QDir::setCurrent(folder); }
    } back{startedIn};
    std::size_t boxesBeforeQuit = 99;
    QCOMPARE(run({"velk", "j.db"}, password, [&] {
                 const std::string incoming = dir.file("incoming");
                 makeJournal(incoming, todayKey, "from the laptop");
                 std::rename(incoming.c_str(), path.c_str());
                 typeInto(editor(), "from the desktop");
                 saveQuietly(*pane);
                 makeJournal(syncthing, EARLIER, "the sync client's own");
                 boxesBeforeQuit = answerer.boxes().size();
                 press(editor(), Qt::Key_Escape);
             }),
             0);
    QCOMPARE(boxesBeforeQuit, std::size_t{0});
    QCOMPARE(storedText(path, todayKey), std::string("from the laptop"));
    QCOMPARE(answerer.boxes().size(), std::size_t{1});
    QCOMPARE(answerer.boxes()[0].caption, QString("Velk"));
    const QStringList copies = QDir(QString::fromStdString(dir.path())).entryList({"j.db.conflict-*"});
    QCOMPARE(copies.size(), 1);
    QCOMPARE(storedText(dir.file(copies[0].toStdString()), todayKey), std::string("from the desktop"));
    QCOMPARE(storedText(dir.file(copies[0].toStdString()), EARLIER), std::string("earlier"));
    const QString command = answerer.boxes()[0].text.mid(answerer.boxes()[0].text.indexOf("velk-tool merge"));
    QVERIFY2(command.startsWith("velk-tool merge --remove-merged " + QString::fromStdString(path) + " \\\n    "),
             qPrintable(command));
    QVERIFY2(command.contains(QString::fromStdString(dir.file(copies[0].toStdString()))), qPrintable(command));
    QVERIFY2(command.contains(QString::fromStdString(syncthing)), qPrintable(command));
}

// The copies that open with the journal's password are offered in one box
// as the window shows. Yes folds them in (today's text shown merged, the
// other days there for paging) and removes them; a copy under another
// password is named in the box, left, and told of afterwards.
void ProgramTest::conflictCopiesAreFoldedInWhenAsked() {
    TempDir dir;
    const std::string path = dir.file("j.db");
    const std::string syncthing = dir.file("j.sync-conflict-20261221-101010-ABCDEFG.db");
    const std::string otherPassword = dir.file("j.db.conflict-20261222-070000");
    makeJournal(path, todayKey, "We walked to the lake.");
    {
        PasswordCipher cipher(PASSWORD);
        Journal laptop(syncthing, cipher);
        writeText(laptop, EARLIER, "from the laptop");
        writeText(laptop, todayKey, "We walked to the lake. Anna came too.");
        PasswordCipher other(u"another password");
        Journal rekeyed(otherPassword, other);
        writeText(rekeyed, todayKey, "under another password");
    }
    const Bytes otherBytes = readFileBytes(otherPassword);
    RecordingPassword password;
    ModalAnswerer answerer([](QMessageBox& box) {
        ModalAnswerer::click(box.button(QMessageBox::Yes) != nullptr ? QMessageBox::Yes : QMessageBox::Ok)(box);
    });
    QString shownToday, shownEarlier;
    const int exitCode = run({"velk", path}, password, [&] {
        QTest::qWait(50);
        auto* scintilla = static_cast<QsciScintillaBase*>(editor());
        const auto textOf = [scintilla] {
            const long length = scintilla->SendScintilla(QsciScintillaBase::SCI_GETLENGTH);
            QByteArray bytes(length + 1, '\0');
            scintilla->SendScintilla(QsciScintillaBase::SCI_GETTEXT, length + 1, bytes.data());
            bytes.chop(1);
            return QString::fromUtf8(bytes);
        };
        shownToday = textOf();
        press(editor(), Qt::Key_F3);
        shownEarlier = textOf();
        press(editor(), Qt::Key_Escape);
    });
    QCOMPARE(exitCode, 0);
    QVERIFY(!answerer.expired());
    QVERIFY2(shownToday.contains("We walked to the lake.") && shownToday.contains("Anna came too."), qPrintable(shownToday));
    QCOMPARE(shownToday.count("We walked to the lake."), 1);
    QCOMPARE(shownEarlier, QStringLiteral("from the laptop"));
    QCOMPARE(storedText(path, todayKey), shownToday.toStdString());
    QCOMPARE(storedText(path, EARLIER), std::string("from the laptop"));
    QVERIFY(!QFile::exists(QString::fromStdString(syncthing)));
    QVERIFY(readFileBytes(otherPassword) == otherBytes);

    QCOMPARE(answerer.boxes().size(), std::size_t{2});
    const BoxSeen& offer = answerer.boxes()[0];
    QCOMPARE(offer.caption, QStringLiteral("Velk"));
    QCOMPARE(offer.icon, QMessageBox::Question);
    QCOMPARE(offer.defaultButton, QMessageBox::Yes);
    QVERIFY2(offer.text.startsWith("1 conflict copy of this journal was found beside it. Fold it into the journal now?"),
             qPrintable(offer.text));
    QVERIFY2(offer.text.contains("\"j.sync-conflict-20261221-101010-ABCDEFG.db\""), qPrintable(offer.text));
    QVERIFY2(offer.text.contains("\"j.db.conflict-20261222-070000\" opens with another password"), qPrintable(offer.text));
    const BoxSeen& left = answerer.boxes()[1];
    QVERIFY2(left.text.startsWith("1 conflict copy was folded into the journal and removed."), qPrintable(left.text));
    QVERIFY2(left.text.contains("velk-tool merge --remove-merged " + QString::fromStdString(path) + " \\\n    " +
                                QString::fromStdString(otherPassword)),
             qPrintable(left.text));
}

// A journal in a synced folder with copies beside it: once the window
// shows, the box that offers to fold them in, and at No one "Velk" box
// with how many there are and the command that folds them in; nothing is
// merged, and paging does not say it again.
void ProgramTest::conflictCopiesAreNamedOnceAtTheStart_data() {
    QTest::addColumn<QStringList>("beside");  // files beside j.db
    QTest::addColumn<int>("named");           // of them, conflict copies of j.db
    QTest::newRow("none") << QStringList{} << 0;
    QTest::newRow("others only") << QStringList{"k.sync-conflict-20261221-101010-ABCDEFG.db", "j.db.bak"} << 0;
    QTest::newRow("one") << QStringList{"j.sync-conflict-20261221-101010-ABCDEFG.db"} << 1;
    QTest::newRow("three kinds")
        << QStringList{"j (conflicted copy 2026-12-21).db", "j (conflicted copy 2026-12-21 101010).db",
                       "j.db.conflict-20261222-070000", "notes.txt"}
        << 3;
}

void ProgramTest::conflictCopiesAreNamedOnceAtTheStart() {
    QFETCH(QStringList, beside);
    QFETCH(int, named);
    TempDir dir;
    const std::string path = dir.file("j.db");
    {
        PasswordCipher cipher(PASSWORD);
        Journal written(path, cipher);
        writeText(written, EARLIER, "ours");
    }
    const Bytes copy = readFileBytes(path);
    for (const QString& name : beside) writeFileBytes(dir.file(name.toStdString()), copy);

    RecordingPassword password;
    ModalAnswerer answerer([](QMessageBox& box) {
        ModalAnswerer::click(box.button(QMessageBox::No) != nullptr ? QMessageBox::No : QMessageBox::Ok)(box);
    });
    std::size_t boxesBeforePaging = 99;
    const int exitCode = run({"velk", path}, password, [&] {
        // The notice comes as the loop's first work, before the user's keys.
        QTest::qWait(50);
        boxesBeforePaging = answerer.boxes().size();
        press(editor(), Qt::Key_F3);
        press(editor(), Qt::Key_Escape);
    });
    QCOMPARE(exitCode, 0);
    QVERIFY(!answerer.expired());
    QCOMPARE(boxesBeforePaging, std::size_t(named > 0 ? 2 : 0));
    QCOMPARE(answerer.boxes().size(), boxesBeforePaging);
    if (named > 0) {
        const BoxSeen& offer = answerer.boxes().front();
        QCOMPARE(offer.icon, QMessageBox::Question);
        QVERIFY2(offer.text.startsWith(named == 1 ? QStringLiteral("1 conflict copy of this journal was found beside it.")
                                                  : QStringLiteral("%1 conflict copies of this journal were found "
                                                                   "beside it. Fold them into the journal now?")
                                                        .arg(named)),
                 qPrintable(offer.text));
        const BoxSeen& box = answerer.boxes().back();
        QCOMPARE(box.caption, QStringLiteral("Velk"));
        QCOMPARE(box.icon, QMessageBox::Information);
        QCOMPARE(box.parentClass, QString());
        QVERIFY2(box.text.contains(named == 1 ? QStringLiteral("There is a conflict copy")
                                              : QStringLiteral("There are %1 conflict copies").arg(named)),
                 qPrintable(box.text));
        QVERIFY(box.text.contains("velk-tool merge --remove-merged " + QString::fromStdString(path)));
        for (const QString& name : beside)
            QCOMPARE(box.text.contains(name), name.startsWith("j") && name != "j.db.bak");
    }
    // Only said: the journal and every copy are as they were.
    QCOMPARE(storedText(path, EARLIER), std::string("ours"));
    QCOMPARE(storedText(path, todayKey), std::string("<none>"));
    for (const QString& name : beside) QVERIFY(readFileBytes(dir.file(name.toStdString())) == copy);
}

// Notices queued during a run are shown after the next page and at a quit
// the user chose, each once and in order; an end that no one may watch (a
// signal, the session's end) drops them.
void ProgramTest::queuedNoticesWaitForAPageOrTheUsersQuit_data() {
    QTest::addColumn<QString>("end");
    QTest::addColumn<QStringList>("shown");  // before the end; then at the end
    QTest::newRow("page, then Esc") << "F3 Esc" << QStringList{"first", "second", "|", "third"};
    QTest::newRow("close") << "close" << QStringList{"|", "first", "second", "third"};
    QTest::newRow("SIGTERM") << "TERM" << QStringList{"|"};
    QTest::newRow("session end") << "session" << QStringList{"|"};
}

void ProgramTest::queuedNoticesWaitForAPageOrTheUsersQuit() {
    QFETCH(QString, end);
    QFETCH(QStringList, shown);
    TempDir dir;
    RecordingPassword password;
    ModalAnswerer answerer;
    QStringList seen;
    const int exitCode = run({"velk", dir.file("j.db")}, password, [&] {
        QTest::qWait(20);  // past the start's notices
        deferNotice(u"first");
        deferNotice(u"second");
        QTest::qWait(20);  // not before the next page or quit
        if (end.startsWith("F3")) press(editor(), Qt::Key_F3);
        for (const BoxSeen& box : answerer.boxes()) seen << box.text;
        seen << "|";
        deferNotice(u"third");
        if (end.endsWith("Esc")) press(editor(), Qt::Key_Escape);
        if (end == "close") mainWindow->close();
        if (end == "TERM") ::raise(SIGTERM);
        if (end == "session") saveForSessionEnd();
    });
    QCOMPARE(exitCode, 0);
    const auto before = static_cast<std::size_t>(seen.size() - 1);
    for (std::size_t i = before; i < answerer.boxes().size(); ++i) seen << answerer.boxes()[i].text;
    QCOMPARE(seen, shown);
    for (const BoxSeen& box : answerer.boxes()) QCOMPARE(box.caption, QStringLiteral("Velk"));
    // Nothing is left over for a later run.
    showDeferredNotices();
    QCOMPARE(answerer.boxes().size(), static_cast<std::size_t>(shown.size() - 1));
}

QTEST_MAIN(ProgramTest)
#include "Program_test.moc"
