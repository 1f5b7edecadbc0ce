#include "Program.h"

#include <QApplication>
#include <QSessionManager>
#include <QTimer>

#include <future>
#include <memory>

#include "AppState.h"
#include "Autosave.h"
#include "ConflictNotice.h"
#include "LiveReload.h"
#include "MainWindow.h"
#include "Meanwhile.h"
#include "Notices.h"
#include "OneHandler.h"
#include "PaneRouting.h"
#include "PasswordDialog.h"
#include "QuietSave.h"
#include "ScreenLock.h"
#include "ShutdownSignals.h"
#include "crypto/PasswordCipher.h"
#include "editor/EditorPane.h"
#include "journal/Backups.h"
#include "journal/ConflictCopies.h"
#include "journal/Journal.h"
#include "journal/JournalKey.h"
#include "journal/NewJournal.h"

namespace velk {
namespace {

// The key by the rule that the journal's first bytes name. A hardened key
// takes a few tenths of a second, on this thread: no window shows yet, and
// the stack it used, which must be wiped, is this thread's own (a thread of
// its own would leave its stack behind to the C library's cache).
std::unique_ptr<PasswordCipher> cipherFrom(const PasswordSource& password, const std::string& fileName,
                                           KeyRule& rule) {
    // The password lives on only until the key is derived, also on failure.
    struct WipeOnExit {
        const PasswordSource& password;
        ~WipeOnExit() { password.wipe(); }
    } wipe{password};
    rule = keyRuleOf(fileName);
    return cipherFor(password.buffer(), rule);
}

int runLoopAndShutDown(std::unique_ptr<PasswordCipher>& cipher, const std::string& fileName) {
    auto routing = std::make_unique<PaneRouting>(*pane, *mainWindow);
    auto shutdownSignals = std::make_unique<ShutdownSignals>(requestQuit);
    auto autosave = std::make_unique<Autosave>(*pane);
    // What another program puts at the journal's path is shown once nothing
    // unsaved waits.
    auto liveReload = std::make_unique<LiveReload>(*pane);
    // Behind a locked screen no plaintext stays: the lock ends the run as the
    // session's end does.
    auto screenLock = std::make_unique<ScreenLock>([] { saveForSessionEnd(); });
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, shutdownSignals.get(),
                     [](QSessionManager& manager) { guarded([&] { saveForSessionEnd(&manager); }); });

    saveQuietlyAtExit();

    mainWindow->showFullScreen();
    mainWindow->activateWindow();
    mainWindow->repaint();
    pane->load(false);
    mainWindow->dayShown();
    // What lies beside the journal as the run starts, offered once the
    // window shows, as the loop's first work: a box before it would stand
    // alone on the desktop. A quit already asked for ends the loop, so that
    // no box could open: the copies are then told at the end of the run.
    const std::vector<std::string> copiesAtStart = findConflictCopies(fileName);
    bool copiesOffered = false;
    QTimer::singleShot(0, mainWindow, [&] {
        guarded([&] {
            if (quitByUser) return;
            copiesOffered = true;
            offerConflictCopies(fileName, copiesAtStart, [&] { liveReload->showAgain(); });
            showDeferredNotices();
        });
    });

    const int exitCode = QApplication::exec();
    if (!copiesOffered && !copiesAtStart.empty()) deferNotice(conflictCopiesNotice(fileName, copiesAtStart));

    shutdownSignals->stopListening();
    screenLock.reset();
    liveReload.reset();
    autosave.reset();
    routing.reset();
    // A quit that the user chose over a failed save must not save again.
    if (exitCode != EXIT_TEXT_LOST && pane->isModified()) {
        // A retry prompt here runs a loop of its own: neither the session's
        // end nor an exit from inside it may save again.
        JournalInUse use;
        pane->save();
    }
    // The day's backup holds what was saved, for a restore after the journal is lost.
    journal->refreshBackup();
    // Behind a signal, the session's end or the lock no one may be there.
    if (quitByUser) showDeferredNotices();
    else dropDeferredNotices();
    pane->releaseComponent();
    delete pane;
    pane = nullptr;
    delete journal;
    journal = nullptr;
    cipher.reset();
    return exitCode;
}

}  // namespace

void saveForSessionEnd(QSessionManager* manager) {
    // A prompt inside a journal operation is open: it has the user's answer
    // to wait for, and leaving its loop now would cancel it.
    if (pane == nullptr || journalUseDepth > 0) return;
    if (!quitAfterSaving() && manager != nullptr) manager->cancel();
}

PasswordSource dialogPassword() { return {askPassword, passwordBuffer, wipePassword}; }

// Reading a large journal takes a while: it is opened on a thread of its
// own (Meanwhile.h). Raises what the opening raises.
Journal* openJournal(const std::string& fileName, const JournalKey& key) {
    return offTheWindowThread([&] { return std::make_unique<Journal>(fileName, key, askRetryUnlessQuiet); })
        .release();
}

int runProgram(const std::vector<std::string>& arguments, const PasswordSource& password) {
    try {
        computeToday();
        quitByUser = false;
        const std::string fileName = arguments.size() >= 2 ? arguments[1] : DEFAULT_JOURNAL_NAME;
        // A new journal takes any password and keeps the first one written:
        // a mistyped one would lock its owner out of every entry.
        if (!password.ask(isNewJournal(fileName))) return 1;
        KeyRule rule;
        std::unique_ptr<PasswordCipher> cipher = cipherFrom(password, fileName, rule);
        journal = openJournal(fileName, {*cipher, rule});
        journal->seekDay(todayKey);
        journal->backUpBeforeFirstWrite(backupRoot(), todayKey);
        mainWindow = new MainWindow();
        createLabelFont();
        return runLoopAndShutDown(cipher, fileName);
    } catch (const Exception& exception) {
        endWithException(exception);
    } catch (const std::exception& failure) {
        endWithFailure(failure);
    }
}

}  // namespace velk
