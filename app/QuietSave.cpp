#include "QuietSave.h"

#include <cstdlib>

#include "AppState.h"
#include "ErrorReporting.h"
#include "MainWindow.h"
#include "editor/EditorPane.h"
#include "journal/Exception.h"

namespace velk {
namespace {

int quietSaves = 0;  // depth of saveQuietly calls under way

struct QuietSave {
    QuietSave() { ++quietSaves; }
    ~QuietSave() { --quietSaves; }
    QuietSave(const QuietSave&) = delete;
    QuietSave& operator=(const QuietSave&) = delete;
};

void saveBeforeExit() {
    if (pane == nullptr || journalUseDepth > 0 || !pane->isModified()) return;
    try {
        saveQuietly(*pane);
    } catch (...) {
        // No display is left to tell it on, and nothing may leave an exit handler.
    }
}

}  // namespace

bool askRetryUnlessQuiet(const std::u16string& message) {
    return quietSaves == 0 && askRetry(message);
}

bool saveUnlessGivenUp(EditorPane& shown) {
    JournalInUse use;
    try {
        shown.save();
        // The date line tells when the save went on in a conflict copy.
        if (mainWindow != nullptr) mainWindow->update();
        return true;
    } catch (const Exception& exception) {
        // Only a given-up write has no message: the journal has gone back to
        // what the file holds, and the pane has kept its text modified.
        if (!exception.message().empty()) throw;
        return false;
    }
}

bool saveQuietly(EditorPane& shown) {
    QuietSave quiet;
    return saveUnlessGivenUp(shown);
}

void saveQuietlyAtExit() {
    static const bool registered = std::atexit(saveBeforeExit) == 0;
    (void)registered;
}

}  // namespace velk
