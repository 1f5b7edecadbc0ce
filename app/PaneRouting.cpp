/*
 * Filters events on both the pane's component and its viewport, handing key presses to the main
 * window by direct call but mouse moves through the event queue.
 */
#include "PaneRouting.h"

#include <Qsci/qsciscintillabase.h>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>

#include "MainWindow.h"
#include "OneHandler.h"
#include "editor/EditorPane.h"

namespace velk {

PaneRouting::PaneRouting(EditorPane& pane, MainWindow& window) : pane_(pane), window_(window) {
    // Key presses arrive at the component itself, mouse moves at its viewport.
    pane_.window()->installEventFilter(this);
    // Without tracking, Qt reports moves only while a button is held down.
    pane_.window()->viewport()->setMouseTracking(true);
    pane_.window()->viewport()->installEventFilter(this);
}

// The pane must still exist here, as both removals go through it.
PaneRouting::~PaneRouting() {
    pane_.window()->viewport()->removeEventFilter(this);
    pane_.window()->removeEventFilter(this);
}

bool PaneRouting::eventFilter(QObject* watched, QEvent* event) {
    return guarded([&] {
        if (event->type() == QEvent::KeyPress && watched == pane_.window()) {
            const auto& key = static_cast<const QKeyEvent&>(*event);
            if (key.modifiers().testFlag(Qt::AltModifier)) return false;
            // True stops the key here; false lets it go on to the pane.
            return window_.handleKey(key);
        }
        if (event->type() == QEvent::MouseMove && watched == pane_.window()->viewport()) {
            const auto& move = static_cast<const QMouseEvent&>(*event);
            const QPointF global = move.globalPosition();
            // The event queue deletes what is posted, so this is a new heap event, its position
            // mapped to the main window's coordinates.
            QCoreApplication::postEvent(
                &window_, new QMouseEvent(QEvent::MouseMove, window_.mapFromGlobal(global), global,
                                          move.button(), move.buttons(), move.modifiers()));
        }
        return false;
    });
}

}  // namespace velk
