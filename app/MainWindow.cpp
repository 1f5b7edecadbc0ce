#include "MainWindow.h"

#include <Qsci/qsciscintillabase.h>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "AppState.h"
#include "ErrorReporting.h"
#include "MainWindowAccessible.h"
#include "Notices.h"
#include "OneHandler.h"
#include "QuietSave.h"
#include "editor/EditorPane.h"
#include "journal/Journal.h"

namespace velk {
namespace {

const QColor FRAME_COLOUR(80, 80, 80);
const QColor LABEL_COLOUR(51, 160, 224);
constexpr int FRAME_PEN_WIDTH = 2;
constexpr int FRAME_DISTANCE = 5;       // the frame runs this far outside the pane
constexpr int DATE_ABOVE_PANE = 25;     // the date's top, above the pane's top
constexpr int KEY_HELP_BELOW_PANE = 10; // the key help's top, below the pane's bottom
constexpr int LABEL_POINTS = 10;

// Draws with the text's top-left corner at `topLeft`, not at the baseline,
// on the painter's opaque background.
void drawLabel(QPainter& painter, QPoint topLeft, const QString& text) {
    const QRect unbounded(topLeft, QSize(1 << 15, 1 << 15));
    painter.drawText(unbounded, Qt::AlignTop | Qt::AlignLeft | Qt::TextSingleLine, text);
}

// Clear of the screen's edges around the frame and the labels.
constexpr int SCREEN_EDGE = 2;

// The label font at the given size on a screen of `dpi` logical pixels per
// inch: 10 points at 96 give a pixel size of 13.
QFont labelFontOf(double points, int dpi) {
    QFont font(QStringLiteral("Fixedsys"));
    font.setPixelSize(points == LABEL_POINTS ? mulDiv(LABEL_POINTS, dpi, 72)
                                             : static_cast<int>(std::lround(points * dpi / 72)));
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    font.setUnderline(false);
    font.setStrikeOut(false);
    font.setFixedPitch(true);
    font.setStyleHint(QFont::TypeWriter);
    return font;
}

// The most that the pane may take of the window so that, centred, its frame,
// the date above it and the key help below it stay on the screen.
QSize paneRoom(const QWidget& window) {
    const int labelHeight = QFontMetrics(labelFontOf(LABEL_POINTS, window.logicalDpiY()), &window).height();
    const int eachSide = std::max(DATE_ABOVE_PANE, KEY_HELP_BELOW_PANE + labelHeight) + SCREEN_EDGE;
    const int besides = FRAME_DISTANCE + FRAME_PEN_WIDTH + SCREEN_EDGE;
    return {std::max(1, window.width() - 2 * besides), std::max(1, window.height() - 2 * eachSide)};
}

// Esc and closing the window: the user quits, and the notices still queued
// are shown at the end of the run (not so when a quit is called off).
void quitAsked() { quitByUser = quitAfterSaving(); }

// Where a label drawn with its top-left corner at `topLeft` lies.
QRect labelRect(QPoint topLeft, const QString& text) {
    const QFontMetrics metrics(labelFont);
    return {topLeft, QSize(metrics.horizontalAdvance(text), metrics.height())};
}

QString shownDate() { return QString::fromStdString(longDate(shownDayKey)); }

}  // namespace

MainWindow::MainWindow() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint) {
    // Before anything asks for the window's interface.
    makeWindowAccessible(*this, {
        shownDate,
        [] { return QString::fromUtf16(KEY_HELP); },
        [] { return pane ? labelRect({pane->left() - FRAME_DISTANCE, pane->top() - DATE_ABOVE_PANE}, shownDate())
                         : QRect(); },
        [] { return pane ? labelRect({pane->left() - FRAME_DISTANCE, pane->top() + pane->height() + KEY_HELP_BELOW_PANE},
                                     QString::fromUtf16(KEY_HELP))
                         : QRect(); },
    });
    setWindowTitle(QStringLiteral("Velk"));
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    setAutoFillBackground(true);
    setMouseTracking(true);

    setGeometry(QGuiApplication::primaryScreen()->geometry());
    pane = new EditorPane(this, *journal, PANE_COLUMNS, PANE_LINES, paneRoom(*this));
    pane->focus();

    cursorTimer_.setInterval(CURSOR_TIMER_PERIOD_MS);
    connect(&cursorTimer_, &QTimer::timeout, this, [this] { guarded([this] { cursorTimerTick(); }); });
    cursorTimer_.start();
}

MainWindow::~MainWindow() {
    // Leaves the application's pointer as it was found.
    if (!cursorShown_) QGuiApplication::restoreOverrideCursor();
    forgetWindowLabels(*this);
}

void MainWindow::dayShown() {
    // A screen reader names the text box by its day, and tells whether it
    // takes typing.
    if (pane != nullptr)
        pane->window()->setAccessibleName(shownDate() + (shownDayKey == todayKey ? QStringLiteral(", today")
                                                                                : QStringLiteral(", read-only")));
    announceDateChange(*this);
    update();
}

bool MainWindow::handleKey(const QKeyEvent& event) {
    switch (event.key()) {
    case Qt::Key_Escape:
        quitAsked();
        return true;
    case Qt::Key_F2:
        return true;
    case Qt::Key_F3:
        page(true);
        return true;
    case Qt::Key_F4:
        page(false);
        return true;
    default:
        return false;
    }
}

void MainWindow::page(bool toPrevious) {
    stepDay(toPrevious);
    // Paging is a pause in the typing: a box now takes no keys meant for the text.
    showDeferredNotices();
}

void MainWindow::stepDay(bool toPrevious) {
    JournalInUse use;
    // Saved before the step, so that the text is kept also when there is no
    // day to go to. A write the user gave up keeps today shown, its text
    // still modified, for the autosave to try again quietly.
    if (!saveUnlessGivenUp(*pane)) return;
    const bool moved = toPrevious ? journal->previousDay() : journal->nextDay();
    if (!moved) return;
    shownDayKey = journal->currentDay();
    pane->load(shownDayKey != todayKey);
    dayShown();
}

void MainWindow::cursorTimerTick() {
    // Movement over a box or a menu (the pane's context menu) never reaches
    // this window: the pointer that they need is not taken away meanwhile.
    if (cursorShown_ && QApplication::activeModalWidget() == nullptr &&
        QApplication::activePopupWidget() == nullptr) {
        QGuiApplication::setOverrideCursor(Qt::BlankCursor);
        cursorShown_ = false;
    }
}

void MainWindow::mouseMoved() {
    if (!cursorShown_) {
        cursorShown_ = true;
        QGuiApplication::restoreOverrideCursor();
    }
    cursorTimer_.start(CURSOR_TIMER_PERIOD_MS);
}

void MainWindow::paintEvent(QPaintEvent*) {
    guarded([this] {
        if (pane == nullptr) return;
        const int left = pane->left();
        const int top = pane->top();
        const int right = left + pane->width();
        const int bottom = top + pane->height();

        QPainter painter(this);
        QPen framePen(FRAME_COLOUR, FRAME_PEN_WIDTH, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin);
        painter.setPen(framePen);
        const QPoint corners[] = {
            {left - FRAME_DISTANCE, top - FRAME_DISTANCE},
            {right + FRAME_DISTANCE, top - FRAME_DISTANCE},
            {right + FRAME_DISTANCE, bottom + FRAME_DISTANCE},
            {left - FRAME_DISTANCE, bottom + FRAME_DISTANCE},
        };
        painter.drawPolygon(corners, 4);

        painter.setFont(labelFont);
        painter.setBackgroundMode(Qt::OpaqueMode);
        painter.setBackground(Qt::black);
        painter.setPen(LABEL_COLOUR);
        drawLabel(painter, {left - FRAME_DISTANCE, bottom + KEY_HELP_BELOW_PANE},
                  QString::fromUtf16(KEY_HELP));
        drawLabel(painter, {left - FRAME_DISTANCE, top - DATE_ABOVE_PANE}, dateLine());
    });
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
    // Alt combinations are system keys, which the key table never sees. A
    // key that the pane let pass on to its parent was offered to the table
    // already and is none of its keys: offering it again does nothing.
    if (event->modifiers().testFlag(Qt::AltModifier)) {
        event->ignore();
        return;
    }
    guarded([this, event] { handleKey(*event); });
}

void MainWindow::mouseMoveEvent(QMouseEvent*) {
    guarded([this] { mouseMoved(); });
}

void MainWindow::focusInEvent(QFocusEvent*) {
    // The main window never keeps the focus.
    guarded([] {
        if (pane != nullptr) pane->focus();
    });
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // A close request quits like Esc; the window itself stays.
    event->ignore();
    guarded(quitAsked);
}

void createLabelFont() {
    // As small as the pane's text where a small screen made that smaller.
    const double points = pane != nullptr ? std::min<double>(LABEL_POINTS, pane->fontPoints()) : LABEL_POINTS;
    labelFont = labelFontOf(points, mainWindow->logicalDpiY());
}

int mulDiv(int a, int b, int c) {
    if (c == 0) return -1;
    const long long product = static_cast<long long>(a) * b;
    const long long rounded = (std::llabs(product) + std::llabs(c) / 2) / std::llabs(c);
    return static_cast<int>((product < 0) != (c < 0) ? -rounded : rounded);
}

QString dateLine() {
    QString line = shownDate();
    if (shownDayKey == todayKey && journal != nullptr && journal->writesIntoConflictCopy()) {
        line += QStringLiteral(" \u2014 conflict copy");
    }
    return line;
}

void requestQuit() { QCoreApplication::exit(0); }

bool quitAfterSaving() {
    // A prompt of a journal operation is open and waits for its answer.
    if (journalUseDepth > 0) return false;
    if (pane != nullptr && pane->isModified()) {
        JournalInUse use;
        if (!saveUnlessGivenUp(*pane)) {
            if (!askQuitAndLoseText()) return false;
            QCoreApplication::exit(EXIT_TEXT_LOST);
            return true;
        }
    }
    requestQuit();
    return true;
}

}  // namespace velk
