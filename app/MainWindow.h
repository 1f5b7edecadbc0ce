#pragma once

#include <QTimer>
#include <QWidget>

#include <cstdint>

class QKeyEvent;

namespace velk {

inline constexpr int PANE_COLUMNS = 80;
inline constexpr int PANE_LINES = 30;
inline constexpr int CURSOR_TIMER_PERIOD_MS = 2000;
inline constexpr const char16_t* KEY_HELP = u"<ESC>: quit  <F3>: prev  <F4>: next";

// The one full-screen window: black, no caption or border, the pane in its
// centre with a grey frame, the shown day's date above it and the key help
// below. Takes Esc, F2, F3 and F4 before the pane sees them and hides the
// pointer after two seconds without mouse movement.
//
// Construction is the creation handler: it covers the primary screen,
// creates the process-wide pane on the process-wide journal, focuses it and
// starts the pointer timer. REQUIRES: journal set and positioned on a day.
class MainWindow final : public QWidget {
    Q_OBJECT

public:
    MainWindow();
    ~MainWindow() override;

    // After the pane loaded the shown day: its date is painted and told to
    // assistive technology, with the text box's name.
    void dayShown();

    // The key table. True: the key was consumed; false: it goes on to the pane.
    bool handleKey(const QKeyEvent& event);

    // The pointer state machine.
    void cursorTimerTick();
    void mouseMoved();
    bool cursorShown() const { return cursorShown_; }
    const QTimer& cursorTimer() const { return cursorTimer_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void page(bool toPrevious);
    void stepDay(bool toPrevious);

    QTimer cursorTimer_;
    bool cursorShown_ = true;
};

// Sets labelFont: the pane's face at a character height of 10 points on the
// main window's screen. REQUIRES: mainWindow set.
void createLabelFont();

// Nearest integer of a * b / c, as the label font's height is rounded.
int mulDiv(int a, int b, int c);

// The line above the pane: the shown day's date, and, on today while its
// text goes into a conflict copy beside the journal, " — conflict copy".
QString dateLine();

// Ends the message loop with exit code 0; start-up then shuts down.
void requestQuit();

// Exit code of a run that the user ended without today's text: its write
// failed, and the user chose to quit without it.
inline constexpr int EXIT_TEXT_LOST = 1;

// The user's quit (Esc, a close request, the session's end). Today's
// modified text is saved while the loop still runs, so that a failed write
// can be answered: after Cancel in the retry prompt the user is asked once
// more whether to quit and lose the text, and No goes back to it. Nothing
// happens while another journal operation waits for an answer. Returns
// whether the run is ending.
bool quitAfterSaving();

}  // namespace velk
