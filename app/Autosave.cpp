#include "Autosave.h"

#include <Qsci/qsciscintillabase.h>

#include "AppState.h"
#include "OneHandler.h"
#include "QuietSave.h"
#include "editor/EditorPane.h"

namespace velk {

Autosave::Autosave(EditorPane& watched, int idleMs, int longestMs) : pane_(watched) {
    idle_.setSingleShot(true);
    idle_.setInterval(idleMs);
    longest_.setSingleShot(true);
    longest_.setInterval(longestMs);
    connect(&idle_, &QTimer::timeout, this, [this] { guarded([this] { saveIfDue(); }); });
    connect(&longest_, &QTimer::timeout, this, [this] { guarded([this] { saveIfDue(); }); });
    connect(pane_.window(), &QsciScintillaBase::SCEN_CHANGE, this,
            [this] { guarded([this] { textChanged(); }); });
}

void Autosave::textChanged() {
    idle_.start();
    // Typing goes on: the first change of a run sets the latest moment.
    if (!longest_.isActive()) longest_.start();
}

void Autosave::saveIfDue() {
    if (journalUseDepth > 0) {
        // A prompt of another journal operation is open: come back later.
        idle_.start();
        return;
    }
    idle_.stop();
    longest_.stop();
    if (shownDayKey != todayKey || !pane_.isModified()) return;
    // A failed write is not asked about here; the text stays modified and
    // is tried again within the longest delay, also if nothing more is typed.
    if (!saveQuietly(pane_)) longest_.start();
}

}  // namespace velk
