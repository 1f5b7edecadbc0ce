#pragma once

#include <QObject>

namespace velk {

class EditorPane;
class MainWindow;

// The message loop's two rules for the pane: every key press is offered to
// the main window's key table first and is consumed when that returns 0;
// every mouse move over the pane is also posted to the main window, so that
// a hidden pointer comes back, and goes on to the pane as well. Key presses
// with Alt are the platform's system keys and go to the pane unchanged.
class PaneRouting final : public QObject {
public:
    PaneRouting(EditorPane& pane, MainWindow& window);
    ~PaneRouting() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    EditorPane& pane_;
    MainWindow& window_;
};

}  // namespace velk
