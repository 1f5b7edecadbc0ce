#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>

namespace velk {

class EditorPane;

// Quiet time after the last change seen at the journal's path before it is
// looked at: a copy written in many pieces is looked at once it is whole.
inline constexpr int RELOAD_SETTLE_MS = 300;

// Takes in what another program does to the journal while velk shows it (a
// sync client renaming a new version over it, a cp writing over it): once
// the pane holds nothing unsaved, the journal goes on in the new version
// (Journal::takeInOutsideChange) and the pane shows its text of the shown
// day, the caret where it was as far as the texts allow. While the pane
// holds unsaved text nothing is done here: the next save sees to it. The
// journal's own writes change nothing that it did not note itself.
class LiveReload final : public QObject {
public:
    explicit LiveReload(EditorPane& shown, int settleMs = RELOAD_SETTLE_MS);

    // Looks at the journal's path now.
    void check();
    // Shows the journal's text of the shown day again, and its days for
    // F3 and F4, the caret where it was as far as the texts allow, and
    // watches the file the journal is now: after it went on in another one.
    void showAgain();

private:
    void watchJournal();

    EditorPane& pane_;
    QFileSystemWatcher watcher_;
    QTimer settle_;
};

}  // namespace velk
