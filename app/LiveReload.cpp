#include "LiveReload.h"

#include <Qsci/qsciscintillabase.h>

#include <algorithm>
#include <string>

#include "AppState.h"
#include "MainWindow.h"
#include "OneHandler.h"
#include "crypto/SecureBuffer.h"
#include "editor/EditorPane.h"
#include "journal/Journal.h"
#include "journal/FileNames.h"

namespace velk {
namespace {

// The pane's text, in a buffer that wipes itself.
SecureBytes paneText(QsciScintillaBase& editor) {
    const long length = editor.SendScintilla(QsciScintillaBase::SCI_GETLENGTH);
    SecureBytes text(static_cast<std::size_t>(length) + 1);
    editor.SendScintilla(QsciScintillaBase::SCI_GETTEXT, static_cast<unsigned long>(length) + 1,
                         reinterpret_cast<char*>(text.data()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// Where a caret at `caret` of `before` goes in `after`: in the part that
// both begin with it stays; behind it, it keeps its distance from the end.
long caretIn(const SecureBytes& before, const SecureBytes& after, long caret) {
    const auto common = static_cast<long>(
        std::mismatch(before.begin(), before.end(), after.begin(), after.end()).first - before.begin());
    if (caret <= common) return caret;
    const long fromEnd = static_cast<long>(before.size()) - caret;
    return std::clamp(static_cast<long>(after.size()) - fromEnd, common, static_cast<long>(after.size()));
}

}  // namespace

LiveReload::LiveReload(EditorPane& shown, int settleMs) : pane_(shown) {
    settle_.setSingleShot(true);
    settle_.setInterval(settleMs);
    connect(&settle_, &QTimer::timeout, this, [this] { guarded([this] { check(); }); });
    connect(&watcher_, &QFileSystemWatcher::fileChanged, this, [this] { settle_.start(); });
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { settle_.start(); });
    watchJournal();
}

// The file and its folder: a rename over the file shows in the folder, and
// the watch on a file goes with the file it was on.
void LiveReload::watchJournal() {
    if (!watcher_.files().isEmpty()) watcher_.removePaths(watcher_.files());
    if (!watcher_.directories().isEmpty()) watcher_.removePaths(watcher_.directories());
    if (journal == nullptr) return;
    const QString name = QString::fromStdString(journal->name());
    watcher_.addPath(name);
    watcher_.addPath(QString::fromStdString(folderOf(journal->name())));
}

void LiveReload::check() {
    if (journal == nullptr) return;
    // A prompt of a journal operation waits for its answer: come back later.
    if (journalUseDepth > 0) {
        settle_.start();
        return;
    }
    if (pane_.isModified()) return;
    OutsideChange change = OutsideChange::None;
    {
        JournalInUse use;
        change = journal->takeInOutsideChange();
    }
    if (change != OutsideChange::None) showAgain();
    else watchJournal();
}

void LiveReload::showAgain() {
    watchJournal();
    QsciScintillaBase& editor = *pane_.window();
    const SecureBytes before = paneText(editor);
    const long caret = editor.SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS);
    const long firstLine = editor.SendScintilla(QsciScintillaBase::SCI_GETFIRSTVISIBLELINE);
    journal->seekDay(shownDayKey);
    pane_.load(shownDayKey != todayKey);
    const SecureBytes after = paneText(editor);
    editor.SendScintilla(QsciScintillaBase::SCI_GOTOPOS, static_cast<unsigned long>(caretIn(before, after, caret)));
    editor.SendScintilla(QsciScintillaBase::SCI_SETFIRSTVISIBLELINE, static_cast<unsigned long>(firstLine));
    if (mainWindow != nullptr) mainWindow->dayShown();
}

}  // namespace velk
