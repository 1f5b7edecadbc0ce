/*
 * Holds the run's shared globals, null or zero until set; computeToday starts both day keys out
 * equal.
 */
#include "AppState.h"

namespace velk {

DayKey todayKey = 0;
DayKey shownDayKey = 0;
Journal* journal = nullptr;
EditorPane* pane = nullptr;
MainWindow* mainWindow = nullptr;
QFont labelFont;
int journalUseDepth = 0;
bool quitByUser = false;

void computeToday() {
    todayKey = currentJournalDay();
    shownDayKey = todayKey;
}

}  // namespace velk
