#pragma once

#include <QFont>

#include "journal/DayKey.h"

namespace velk {

class EditorPane;
class Journal;
class MainWindow;

// Process-wide state of the one run: written by start-up, read by the main
// window's handlers. One thread uses it.
extern DayKey todayKey;        // the journal day of start-up; never recomputed
extern DayKey shownDayKey;     // the day the pane shows
extern Journal* journal;       // owned by start-up
extern EditorPane* pane;       // made by the main window, deleted by start-up
extern MainWindow* mainWindow;
extern QFont labelFont;

// Sets todayKey, and shownDayKey to it. Called once, before the password.
void computeToday();

// Depth of journal work under way. A modal prompt inside a write (the retry
// prompt) runs a nested loop: the autosave, the signals, the session's end
// and the exit handler, which would enter the journal again from there,
// wait or stand back until it is zero.
extern int journalUseDepth;

// Set when the user quits (Esc, closing the window): the notices still
// queued are shown at the end then. A signal, the session's end or the
// screen's lock shows none: no one may be there to read them.
extern bool quitByUser;

struct JournalInUse {
    JournalInUse() { ++journalUseDepth; }
    ~JournalInUse() { --journalUseDepth; }
    JournalInUse(const JournalInUse&) = delete;
    JournalInUse& operator=(const JournalInUse&) = delete;
};

}  // namespace velk
