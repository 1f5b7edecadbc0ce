#pragma once

#include <QObject>
#include <QTimer>

namespace velk {

class EditorPane;

inline constexpr int AUTOSAVE_IDLE_MS = 5000;     // after the last change
inline constexpr int AUTOSAVE_LONGEST_MS = 60000; // after the first unsaved change

// Saves today's modified text, as paging does, once the user has not typed
// for AUTOSAVE_IDLE_MS, and at least every AUTOSAVE_LONGEST_MS while typing
// goes on. Read-only days are never saved; the undo history is not touched.
// A failed write shows no retry box (saveQuietly): the text stays modified.
class Autosave final : public QObject {
public:
    explicit Autosave(EditorPane& watched, int idleMs = AUTOSAVE_IDLE_MS,
                      int longestMs = AUTOSAVE_LONGEST_MS);

    const QTimer& idleTimer() const { return idle_; }
    const QTimer& longestTimer() const { return longest_; }

private:
    void textChanged();
    void saveIfDue();

    EditorPane& pane_;
    QTimer idle_;
    QTimer longest_;
};

}  // namespace velk
