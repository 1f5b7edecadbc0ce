// Test-only stand-in for main(): runs the program with the password from the
// command line and plays a list of user actions once today is shown, so
// that the ends which take the whole process (exit code 1 after an
// Exception, a signal from outside) can be watched from a parent test.
// Every message box is reported on standard output as
// "box|caption|icon|text" and answered: with the next of the answer:BUTTON
// actions given (Yes, No, Retry, Cancel, Ok), once they are used up with
// Cancel, No or OK, the first that the box offers.
//
//   velk_program_harness PASSWORD JOURNAL [type:TEXT | key:F3 | key:F4 |
//                                          key:Esc | key:Ctrl+Home |
//                                          key:Ctrl+End | key:Ctrl+A |
//                                          key:Delete | autosave |
//                                          close | session-end |
//                                          signal:TERM | fail-writes | lift-writes |
//                                          state | ready | exit | throw |
//                                          rename-over:FILE | copy-over:FILE |
//                                          boxes:N | answer:BUTTON]...
//
// autosave saves as autosave's timer does, without waiting for it;
// fail-writes stops every write that would make the file longer, lift-writes
// lets them through again; state prints "state|DAY|MODIFIED|TEXT" (today or
// other, modified or saved, the pane's text); exit ends the process with
// exit(1) from inside the event loop, as Qt does when its connection to the
// display breaks; throw raises a failure from below the journal in an entry
// from Qt; rename-over:FILE renames FILE over the journal as a sync client
// does, copy-over:FILE writes FILE's bytes over the journal's as cp does
// (and syncs them); boxes:N holds the actions after it until N boxes have
// been answered and the journal work they began is done.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QAbstractButton>
#include <QMessageBox>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "AppFixture.h"
#include "app/OneHandler.h"
#include "app/Program.h"
#include "app/QuietSave.h"
#include "journal/JournalFile.h"

namespace {

char16_t passwordUnits[256] = {};
std::deque<QMessageBox::StandardButton> answers;
int boxesAnswered = 0;

QMessageBox::StandardButton buttonNamed(const std::string& name) {
    if (name == "Yes") return QMessageBox::Yes;
    if (name == "No") return QMessageBox::No;
    if (name == "Retry") return QMessageBox::Retry;
    if (name == "Cancel") return QMessageBox::Cancel;
    return QMessageBox::Ok;
}

void answerBoxes() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible()) return;
    std::printf("box|%s|%d|%s\n", qPrintable(box->windowTitle()), static_cast<int>(box->icon()),
                qPrintable(box->text()));
    std::fflush(stdout);
    QAbstractButton* answer = nullptr;
    if (!answers.empty()) {
        answer = box->button(answers.front());
        answers.pop_front();
    }
    for (const auto button : {QMessageBox::Cancel, QMessageBox::No, QMessageBox::Ok})
        if (answer == nullptr) answer = box->button(button);
    if (answer != nullptr) {
        // Counted once the box is gone and the code that asked has its
        // answer: timers due in the same pass of the box's closing loop
        // would otherwise play on before the work the answer begins.
        QObject::connect(box, &QObject::destroyed, [] { ++boxesAnswered; });
        answer->click();
    }
}

// From here on no write may make the file longer: appending a record fails.
// The hard limit stays, so that lift-writes can raise the soft one again.
void failWrites(const std::string& path) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(velk::fileSizeOf(path));
    setrlimit(RLIMIT_FSIZE, &limit);
}

void liftWrites() {
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_FSIZE, &limit);
}

void printState(QWidget* editor) {
    auto* scintilla = static_cast<QsciScintillaBase*>(editor);
    const long length = scintilla->SendScintilla(QsciScintillaBase::SCI_GETLENGTH);
    QByteArray text(length + 1, '\0');
    scintilla->SendScintilla(QsciScintillaBase::SCI_GETTEXT, length + 1, text.data());
    std::printf("state|%s|%s|%s\n", velk::shownDayKey == velk::todayKey ? "today" : "other",
                velk::pane->isModified() ? "modified" : "saved", text.constData());
    std::fflush(stdout);
}

void play(const std::vector<std::string>& actions, const std::string& path) {
    if (velk::pane == nullptr) {
        // Not yet shown, or never: an error box of start-up may be open.
        QTimer::singleShot(10, [=] { play(actions, path); });
        return;
    }
    QWidget* editor = velk::pane->window();
    for (std::size_t next = 0; next < actions.size(); ++next) {
        const std::string& action = actions[next];
        // Keys sent from here go to the text box at once, past the queue
        // where a user's wait while journal work is under way.
        if (action.rfind("boxes:", 0) == 0 &&
            (boxesAnswered < std::stoi(action.substr(6)) || velk::journalUseDepth > 0)) {
            const std::vector<std::string> rest(actions.begin() + static_cast<std::ptrdiff_t>(next), actions.end());
            QTimer::singleShot(10, [=] { play(rest, path); });
            return;
        }
        if (action.rfind("type:", 0) == 0) {
            velk::testing::typeInto(editor, QString::fromStdString(action.substr(5)));
        } else if (action == "key:F3") {
            velk::testing::press(editor, Qt::Key_F3);
        } else if (action == "key:F4") {
            velk::testing::press(editor, Qt::Key_F4);
        } else if (action == "key:Esc") {
            velk::testing::press(editor, Qt::Key_Escape);
        } else if (action == "key:Ctrl+Home") {
            velk::testing::press(editor, Qt::Key_Home, {}, Qt::ControlModifier);
        } else if (action == "key:Ctrl+End") {
            velk::testing::press(editor, Qt::Key_End, {}, Qt::ControlModifier);
        } else if (action == "key:Ctrl+A") {
            velk::testing::press(editor, Qt::Key_A, {}, Qt::ControlModifier);
        } else if (action == "key:Delete") {
            velk::testing::press(editor, Qt::Key_Delete);
        } else if (action == "autosave") {
            velk::saveQuietly(*velk::pane);
        } else if (action == "close") {
            velk::mainWindow->close();
        } else if (action == "session-end") {
            velk::saveForSessionEnd();
        } else if (action == "signal:TERM") {
            ::raise(SIGTERM);
        } else if (action == "fail-writes") {
            failWrites(path);
        } else if (action == "lift-writes") {
            liftWrites();
        } else if (action == "state") {
            printState(editor);
        } else if (action == "exit") {
            std::exit(1);
        } else if (action == "throw") {
            velk::guarded([] { throw std::runtime_error("The crypto library failed."); });
        } else if (action.rfind("rename-over:", 0) == 0) {
            std::rename(action.substr(12).c_str(), path.c_str());
        } else if (action.rfind("copy-over:", 0) == 0) {
            const velk::Bytes bytes = velk::readFileBytes(action.substr(10));
            const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            (void)velk::writeFullyAt(fd, 0, bytes.data(), bytes.size());
            // Synced, so that what the run leaves unsynced is velk's alone.
            ::fsync(fd);
            ::close(fd);
        } else if (action == "ready") {
            std::printf("ready\n");
            std::fflush(stdout);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    alarm(30);  // nothing here may outlive a hung test
    if (argc < 3) return 2;
    const QString password = QString::fromUtf8(argv[1]);
    password.toStdU16String().copy(passwordUnits, 255);
    const std::vector<std::string> arguments = {argv[0], argv[2]};
    std::vector<std::string> actions;
    for (int i = 3; i < argc; ++i) {
        const std::string action = argv[i];
        if (action.rfind("answer:", 0) == 0) answers.push_back(buttonNamed(action.substr(7)));
        else actions.push_back(action);
    }

    int qtArgc = 1;
    QApplication application(qtArgc, argv);
    QTimer boxes;
    QObject::connect(&boxes, &QTimer::timeout, &answerBoxes);
    boxes.start(10);
    QTimer::singleShot(0, [&] { play(actions, arguments[1]); });

    const velk::PasswordSource source{[](bool) { return true; }, [] { return passwordUnits; },
                                      [] { std::fill(std::begin(passwordUnits), std::end(passwordUnits), u'\0'); }};
    const int exitCode = velk::runProgram(arguments, source);
    std::printf("exit|%d\n", exitCode);
    std::fflush(stdout);
    return exitCode;
}
