/*
 * Exercises the journal's main window from outside: its geometry, key handling, paging between
 * days, pointer hiding and painting. Tests that need the window build their own AppFixture, act
 * through key presses, mouse events or direct timer ticks, and then compare shared state such as
 * shownDayKey and pane with the stored text, the loop's exit code or grabbed pixels. Slots ending
 * in _data supply the rows for the slot of the same name. The override cursor belongs to the whole
 * application, so it is the one state that has to be cleared between tests.
 */
#include <QCursor>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QtTest>

#include <optional>

#include "Autosave.h"
#include "ErrorReporting.h"
#include "journal/DayKey.h"
#include "testing/AppFixture.h"
#include "testing/ModalAnswerer.h"

using namespace velk;
using namespace velk::testing;

Q_DECLARE_METATYPE(Qt::KeyboardModifiers)

namespace {

const QColor FRAME_GREY(80, 80, 80);
const QColor LABEL_BLUE(51, 160, 224);

// One exact match is enough, since smoothed glyph edges may blend into other shades. QRect's right
// and bottom are inclusive, hence <=; an empty area has right below left, so the loops do not run
// and the answer is false.
bool containsColour(const QImage& image, const QColor& colour, const QRect& area) {
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixelColor(x, y) == colour) return true;
    return false;
}

// Delivered synchronously, so the caller can check the effect on the next line; the real pointer
// is not moved. The position is in the target's own coordinates.
void sendMouseMove(QWidget* target, QPoint at) {
    QMouseEvent move(QEvent::MouseMove, at, target->mapToGlobal(QPointF(at)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &move);
}

// An override cursor of another shape counts as not hidden, as does having none.
bool pointerHidden() {
    const QCursor* cursor = QGuiApplication::overrideCursor();
    return cursor != nullptr && cursor->shape() == Qt::BlankCursor;
}

}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this after each test function and data row, also after a failed check that
    // returned early. Override cursors form a stack, so it pops until none is left; a leftover
    // would mislead the next pointer test.
    void cleanup();

    // The window itself.
    void coversThePrimaryScreenWithoutFrame();
    void labelFontIsTenPointsOfTheFace();
    void mulDivRoundsToNearest_data();
    void mulDivRoundsToNearest();

    // Keys: offered to the key table first, consumed on 0.
    void keyTable_data();
    void keyTable();
    void escapeQuits();
    void closeRequestQuitsAndKeepsTheWindow();
    void altKeysGoToThePaneUnasked();

    // Paging.
    void pagingBackSavesAndShowsEarlierDayReadOnly();
    void pagingWithoutDaySavesAndChangesNothing_data();
    void pagingWithoutDaySavesAndChangesNothing();
    void laterDayThanTodayIsReadOnly();
    void pagingWithAGivenUpWriteStaysOnToday();

    // The pointer.
    void pointerHidesOnTickAndReturnsOnMove();
    void movesOverThePaneReachBoth();
    void pointerShowsOverABox_data();
    void pointerShowsOverABox();
    void pointerStaysWhileAMenuIsOpen();

    // Painting.
    void frameLiesTwoPixelsWideFivePixelsOutside();
    void labelsSitAboveAndBelowTheFrame();
};

void MainWindowTest::cleanup() {
    while (QGuiApplication::overrideCursor() != nullptr) QGuiApplication::restoreOverrideCursor();
}

void MainWindowTest::coversThePrimaryScreenWithoutFrame() {
    AppFixture f;
    QCOMPARE(mainWindow->geometry(), QGuiApplication::primaryScreen()->geometry());
    QVERIFY(mainWindow->windowFlags().testFlag(Qt::FramelessWindowHint));
    QCOMPARE(mainWindow->windowTitle(), QString("Velk"));
    QCOMPARE(pane->window()->parentWidget(), mainWindow);
    // The pane is centred in the screen-sized client area, made after sizing.
    QCOMPARE(pane->left(), mainWindow->width() / 2 - pane->width() / 2);
    // Each half is rounded down by itself: a window 1080 high and a pane 601 high give 540 - 300 =
    // 240, where (1080 - 601) / 2 would give 239.
    QCOMPARE(pane->top(), mainWindow->height() / 2 - pane->height() / 2);
    mainWindow->show();
    mainWindow->activateWindow();
    // Activation comes from the window system some time later, and until then the application has
    // no focus widget to compare.
    QVERIFY(QTest::qWaitForWindowActive(mainWindow));
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(pane->window()));
}

void MainWindowTest::labelFontIsTenPointsOfTheFace() {
    AppFixture f;
    // The pixel size below holds at this resolution only: 10 points * 96 / 72 = 13.33, rounded to
    // 13.
    QCOMPARE(mainWindow->logicalDpiY(), 96);
    QCOMPARE(labelFont.pixelSize(), 13);
    QCOMPARE(labelFont.family(), QString("Fixedsys"));
    QCOMPARE(labelFont.weight(), QFont::Normal);
    QVERIFY(!labelFont.italic() && !labelFont.underline() && !labelFont.strikeOut());
}

void MainWindowTest::mulDivRoundsToNearest_data() {
    QTest::addColumn<int>("a");
    QTest::addColumn<int>("b");
    QTest::addColumn<int>("c");
    QTest::addColumn<int>("expected");
    QTest::newRow("96 dpi") << 10 << 96 << 72 << 13;
    // 1200 / 72 is 16.67, so plain integer division, which gives 16, would fail here.
    QTest::newRow("120 dpi, up") << 10 << 120 << 72 << 17;
    QTest::newRow("72 dpi, exact") << 10 << 72 << 72 << 10;
    QTest::newRow("half rounds away") << 1 << 1 << 2 << 1;
    // The rounding has to follow the sign: -960 / 72 is -13.33, but adding half the divisor
    // regardless, (-960 + 36) / 72, would truncate to -12.
    QTest::newRow("negative") << -10 << 96 << 72 << -13;
    // A zero divisor is answered with -1 instead of being divided by.
    QTest::newRow("no divisor") << 10 << 96 << 0 << -1;
}

void MainWindowTest::mulDivRoundsToNearest() {
    QFETCH(int, a);
    QFETCH(int, b);
    QFETCH(int, c);
    QFETCH(int, expected);
    QCOMPARE(mulDiv(a, b, c), expected);
}

void MainWindowTest::keyTable_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("keyText");
    QTest::addColumn<bool>("consumed");
    QTest::addColumn<QByteArray>("paneText");  // after "ab" with the caret at the end
    QTest::newRow("F2 consumed") << int{Qt::Key_F2} << QString() << true << QByteArray("ab");
    QTest::newRow("letter") << int{Qt::Key_X} << QString("x") << false << QByteArray("abx");
    QTest::newRow("digit") << int{Qt::Key_5} << QString("5") << false << QByteArray("ab5");
    // The key code says nothing here; the character comes from the event's text and lands in the
    // pane as two UTF-8 bytes.
    QTest::newRow("non-ASCII") << int{Qt::Key_unknown} << QString::fromUtf8("ß") << false
                               << QByteArray("ab\xc3\x9f");
    QTest::newRow("left arrow") << int{Qt::Key_Left} << QString() << false << QByteArray("ab");
    QTest::newRow("backspace") << int{Qt::Key_Backspace} << QString() << false << QByteArray("a");
    // Not consumed although nothing is typed: the unchanged text alone cannot tell this row from
    // F2, the count of keys at the pane does.
    QTest::newRow("F5 goes on") << int{Qt::Key_F5} << QString() << false << QByteArray("ab");
    // Qt would take Tab for moving the focus; the pane types it.
    QTest::newRow("tab") << int{Qt::Key_Tab} << QString("\t") << false << QByteArray("ab\t");
}

// Checks each key twice: once offered straight to handleKey for its verdict, then pressed in the
// editor to see whether the pane gets it and what it does with it.
void MainWindowTest::keyTable() {
    QFETCH(int, key);
    QFETCH(QString, keyText);
    QFETCH(bool, consumed);
    QFETCH(QByteArray, paneText);
    AppFixture f;
    typeInto(f.editor(), "ab");
    // Typing "ab" has already been counted, so later counts are taken relative to this. It is read
    // before the direct handleKey call, so a key which that call passed on to the pane would show
    // up too.
    const int keysBefore = f.keysAtPane->count;

    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, keyText);
    QCOMPARE(mainWindow->handleKey(event), consumed);

    press(f.editor(), key, keyText);
    QCOMPARE(f.keysAtPane->count - keysBefore, consumed ? 0 : 1);
    QCOMPARE(f.text(), paneText);
    // The arrow leaves the text alone, so its effect shows in the caret only: from 2, after "ab",
    // to 1.
    if (key == Qt::Key_Left)
        QCOMPARE(f.editor()->SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS), 1L);
}

void MainWindowTest::escapeQuits() {
    AppFixture f;
    typeInto(f.editor(), "ab");
    const int keysBefore = f.keysAtPane->count;
    // Quitting shows only in a running event loop, so the press is made inside one and the loop's
    // exit code is compared.
    QCOMPARE(exitCodeOfLoopAround([&] { press(f.editor(), Qt::Key_Escape); }), 0);
    QCOMPARE(f.keysAtPane->count, keysBefore);
    // Shift does not change the key.
    QCOMPARE(exitCodeOfLoopAround([&] { press(f.editor(), Qt::Key_Escape, {}, Qt::ShiftModifier); }), 0);
}

void MainWindowTest::closeRequestQuitsAndKeepsTheWindow() {
    AppFixture f;
    mainWindow->show();
    QCOMPARE(exitCodeOfLoopAround([] { mainWindow->close(); }), 0);
    // Qt hides a window whose close event is accepted, so being visible still means that the
    // request was turned into a quit and the close itself refused.
    QVERIFY(mainWindow->isVisible());
}

// Alt combinations are the platform's system keys: never offered to the
// key table, so Alt+F3 does not page.
void MainWindowTest::altKeysGoToThePaneUnasked() {
    AppFixture f;
    const int keysBefore = f.keysAtPane->count;
    press(f.editor(), Qt::Key_F3, {}, Qt::AltModifier);
    // A single arrival also rules out that the key is delivered to the pane a second time.
    QCOMPARE(f.keysAtPane->count - keysBefore, 1);
    QCOMPARE(shownDayKey, TODAY);
}

void MainWindowTest::pagingBackSavesAndShowsEarlierDayReadOnly() {
    AppFixture f;
    typeInto(f.editor(), QString::fromUtf8("heute grün"));
    const int keysBefore = f.keysAtPane->count;
    press(f.editor(), Qt::Key_F3);
    // Read from the journal, not from the pane: leaving the day has to store its text, here with
    // the umlaut as two UTF-8 bytes.
    QCOMPARE(storedText(f.path(), TODAY), std::string("heute gr\xc3\xbcn"));
    QCOMPARE(shownDayKey, EARLIER);
    QCOMPARE(f.text(), QByteArray("earlier"));
    QVERIFY(f.readOnly());
    // The keys do reach the pane, which the count below relies on; it is the read-only state that
    // drops them.
    typeInto(f.editor(), "no");
    QCOMPARE(f.text(), QByteArray("earlier"));

    press(f.editor(), Qt::Key_F4);
    QCOMPARE(f.keysAtPane->count - keysBefore, 2);  // "no"; neither F3 nor F4
    QCOMPARE(shownDayKey, TODAY);
    QCOMPARE(f.text(), QByteArray("heute gr\xc3\xbcn"));
    QVERIFY(!f.readOnly());
    // Shows that the pane takes typing again and that the caret stands behind the reloaded text,
    // not at its start.
    typeInto(f.editor(), "!");
    QCOMPARE(f.text(), QByteArray("heute gr\xc3\xbcn!"));
}

void MainWindowTest::pagingWithoutDaySavesAndChangesNothing_data() {
    QTest::addColumn<int>("key");
    QTest::newRow("F3 on the first day") << int{Qt::Key_F3};
    QTest::newRow("F4 on the last day") << int{Qt::Key_F4};
}

// Today is the only day: there is nowhere to go, but the text is saved.
void MainWindowTest::pagingWithoutDaySavesAndChangesNothing() {
    QFETCH(int, key);
    // The false leaves out the earlier day, so neither F3 nor F4 has a target.
    AppFixture f("", false);
    typeInto(f.editor(), "draft");
    press(f.editor(), key);
    QCOMPARE(storedText(f.path(), TODAY), std::string("draft"));
    QCOMPARE(shownDayKey, TODAY);
    QCOMPARE(f.text(), QByteArray("draft"));
    QVERIFY(!f.readOnly());
    // The save clears the modified state even though the page did not change.
    QVERIFY(!pane->isModified());
    // Emptied and paged again on the same day: the record written this run goes.
    f.editor()->SendScintilla(QsciScintillaBase::SCI_CLEARALL);
    press(f.editor(), key);
    QCOMPARE(storedText(f.path(), TODAY), std::string("<none>"));
}

void MainWindowTest::laterDayThanTodayIsReadOnly() {
    // The last argument adds a day after today. Read-only thus depends on the day not being today,
    // not on its being past.
    AppFixture f("today", true, true);
    press(f.editor(), Qt::Key_F4);
    QCOMPARE(shownDayKey, LATER);
    QCOMPARE(f.text(), QByteArray("later"));
    QVERIFY(f.readOnly());
}

// F3 on a full disk, and the user cancels the retry: today stays shown and
// editable with its text, still modified, and the autosave stores it once
// the disk takes writes again, with nothing more typed.
void MainWindowTest::pagingWithAGivenUpWriteStaysOnToday() {
    int prompts = 0;
    // The comma expression counts the prompt and then answers false, which declines the retry.
    AppFixture f("", true, false, [&](const std::u16string&) { return ++prompts, false; });
    // Made after the fixture and so destroyed before it, while the pane it works on is still
    // there.
    Autosave autosave(*pane, 20, 100);
    {
        // Writes fail only for the life of this object; the closing brace of the block gives the
        // disk back.
        FullDisk full(*journal);
        typeInto(f.editor(), "kept");
        press(f.editor(), Qt::Key_F3);
        QVERIFY(prompts >= 1);
        QCOMPARE(shownDayKey, TODAY);
        // The journal's day and the shown day must stay together, or later saves would put the
        // text under another day.
        QCOMPARE(journal->currentDay(), TODAY);
        QCOMPARE(f.text(), QByteArray("kept"));
        // A write that was given up must not count as saved; the autosave below still has to find
        // something to store.
        QVERIFY(pane->isModified());
        QVERIFY(!f.readOnly());
        typeInto(f.editor(), "!");
        QCOMPARE(f.text(), QByteArray("kept!"));
    }
    QCOMPARE(storedText(f.path(), TODAY), std::string("<none>"));
    // QTRY_COMPARE keeps the event loop running while it waits, which gives the autosave its turn;
    // the plain comparison before it does not.
    QTRY_COMPARE(storedText(f.path(), TODAY), std::string("kept!"));
    QVERIFY(!pane->isModified());
    // The same key pages now, so it was the failed write that held the day before.
    press(f.editor(), Qt::Key_F3);
    QCOMPARE(shownDayKey, EARLIER);
}

// Shown --tick--> Hidden --tick--> Hidden --move--> Shown: the override
// cursor is set and restored strictly in turn, and the timer keeps running.
void MainWindowTest::pointerHidesOnTickAndReturnsOnMove() {
    AppFixture f;
    QVERIFY(mainWindow->cursorShown());
    QVERIFY(mainWindow->cursorTimer().isActive());
    QCOMPARE(mainWindow->cursorTimer().interval(), 2000);
    QVERIFY(!mainWindow->cursorTimer().isSingleShot());

    // Ticks are called directly, which spares the test the two seconds of the timer.
    mainWindow->cursorTimerTick();
    QVERIFY(!mainWindow->cursorShown());
    QVERIFY(pointerHidden());
    mainWindow->cursorTimerTick();
    // Takes off one cursor to see how many there were: had the second tick pushed another, one
    // would be left on the stack after this.
    QGuiApplication::restoreOverrideCursor();
    QVERIFY2(QGuiApplication::overrideCursor() == nullptr, "the second tick hid it again");
    // Puts back the cursor that the check took off, since the window still counts itself as hiding
    // the pointer and will restore one on the next move.
    QGuiApplication::setOverrideCursor(Qt::BlankCursor);
    QVERIFY(mainWindow->cursorTimer().isActive());

    // The move starts the period again: once less than a third of it is
    // left, the move puts more than half of it ahead once more. (A busy
    // machine only shortens what is left before the move.)
    const int period = mainWindow->cursorTimer().interval();
    // With a period of 2000 this waits until under 666 ms are left; after the move more than 1000
    // must be, which only a restart can bring about.
    QTRY_VERIFY(mainWindow->cursorTimer().remainingTime() < period / 3);
    sendMouseMove(mainWindow, {3, 3});
    QVERIFY(mainWindow->cursorShown());
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    QVERIFY(mainWindow->cursorTimer().isActive());
    QVERIFY2(mainWindow->cursorTimer().remainingTime() > period / 2,
             "the period was not started again");

    // A move while shown only restarts the period.
    sendMouseMove(mainWindow, {4, 4});
    // A move with the pointer already shown has no cursor to restore and must not set one either.
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    mainWindow->cursorTimerTick();
    QVERIFY(pointerHidden());
}

void MainWindowTest::movesOverThePaneReachBoth() {
    AppFixture f;
    mainWindow->cursorTimerTick();
    QVERIFY(pointerHidden());
    // The editor is a scroll area, whose mouse events arrive at its viewport and not at the editor
    // widget.
    sendMouseMove(f.editor()->viewport(), {10, 10});
    QCOMPARE(f.movesAtPane->count, 1);
    // The main window gets its share of the move as a posted event; this delivers just that,
    // without running the rest of the loop.
    QCoreApplication::sendPostedEvents(mainWindow, QEvent::MouseMove);
    QVERIFY(mainWindow->cursorShown());
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
}

void MainWindowTest::pointerShowsOverABox_data() {
    QTest::addColumn<bool>("hiddenBefore");
    QTest::newRow("hidden before the box") << true;
    QTest::newRow("shown before the box") << false;
}

// Movement over a box never reaches the main window: the box shows the
// pointer, a tick while it is open leaves it, and afterwards the pointer is
// as the main window left it.
void MainWindowTest::pointerShowsOverABox() {
    QFETCH(bool, hiddenBefore);
    AppFixture f;
    if (hiddenBefore) mainWindow->cursorTimerTick();
    QCOMPARE(pointerHidden(), hiddenBefore);
    std::vector<Qt::CursorShape> seen;
    // No override cursor is reported as an arrow, so both ways of showing the pointer compare
    // equal.
    const auto shape = [] {
        const QCursor* cursor = QGuiApplication::overrideCursor();
        return cursor != nullptr ? cursor->shape() : Qt::ArrowCursor;
    };
    // Has to be in place before askRetry, which blocks until its box is answered. The answerer
    // looks at the cursor before and after a tick, then clicks Retry to let it return.
    ModalAnswerer answerer([&](QMessageBox& box) {
        seen.push_back(shape());
        mainWindow->cursorTimerTick();
        seen.push_back(shape());
        box.button(QMessageBox::Retry)->click();
    });
    QVERIFY(askRetry(u"Error while writing: No space left on device\nRetry?"));
    // Both rows expect the arrow twice, also where the pointer was hidden before the box opened.
    QCOMPARE(seen, (std::vector<Qt::CursorShape>{Qt::ArrowCursor, Qt::ArrowCursor}));
    QCOMPARE(pointerHidden(), hiddenBefore);
    // The line above asks Qt for the actual cursor, this one the window's own record; if they
    // disagreed, the next move or tick would set or restore once too often.
    QCOMPARE(mainWindow->cursorShown(), !hiddenBefore);
    // The states still alternate: a move shows it, the next tick hides it.
    sendMouseMove(mainWindow, {3, 3});
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    mainWindow->cursorTimerTick();
    QVERIFY(pointerHidden());
}

// The pane's context menu is chosen from with the pointer, and movement
// over it never reaches the main window.
void MainWindowTest::pointerStaysWhileAMenuIsOpen() {
    AppFixture f;
    mainWindow->show();
    // Declared after the fixture, so the menu is gone before the window that is its parent.
    QMenu menu(mainWindow);
    menu.addAction(QStringLiteral("Copy"));
    // popup() returns at once, unlike exec(), so the test can tick while the menu stays open.
    menu.popup(mainWindow->mapToGlobal(QPoint(pane->left() + 10, pane->top() + 10)));
    QTRY_VERIFY(QApplication::activePopupWidget() == &menu);
    mainWindow->cursorTimerTick();
    QVERIFY(mainWindow->cursorShown());
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    menu.close();
    QTRY_VERIFY(QApplication::activePopupWidget() == nullptr);
    // The same tick hides the pointer once the menu is closed, which shows that the open menu was
    // what held it back.
    mainWindow->cursorTimerTick();
    QVERIFY(pointerHidden());
}

void MainWindowTest::frameLiesTwoPixelsWideFivePixelsOutside() {
    AppFixture f;
    mainWindow->show();
    const QImage image = mainWindow->grab().toImage();
    const int left = pane->left(), top = pane->top();
    // These lie one past the pane's last pixel, unlike QRect's right and bottom. For a pane at 100
    // with width 800 the last column is 899 and right is 900: the lines at 94-95 and 904-905 leave
    // four pixels free on either side.
    const int right = left + pane->width(), bottom = top + pane->height();
    const int middleX = (left + right) / 2, middleY = (top + bottom) / 2;
    struct Probe { QPoint at; QColor colour; const char* what; };
    const Probe probes[] = {
        {{middleX, top - 7}, Qt::black, "above the top line"},
        {{middleX, top - 6}, FRAME_GREY, "top line"},
        {{middleX, top - 5}, FRAME_GREY, "top line"},
        {{middleX, top - 4}, Qt::black, "between frame and pane"},
        {{middleX, bottom + 4}, FRAME_GREY, "bottom line"},
        {{middleX, bottom + 5}, FRAME_GREY, "bottom line"},
        {{middleX, bottom + 6}, Qt::black, "below the bottom line"},
        {{left - 7, middleY}, Qt::black, "left of the left line"},
        {{left - 6, middleY}, FRAME_GREY, "left line"},
        {{left - 5, middleY}, FRAME_GREY, "left line"},
        {{left - 4, middleY}, Qt::black, "between frame and pane"},
        {{right + 4, middleY}, FRAME_GREY, "right line"},
        {{right + 5, middleY}, FRAME_GREY, "right line"},
        {{right + 6, middleY}, Qt::black, "right of the right line"},
        {{left - 6, top - 6}, FRAME_GREY, "top-left corner"},
        {{right + 5, bottom + 5}, FRAME_GREY, "bottom-right corner"},
        {{2, 2}, Qt::black, "the screen's corner"},
    };
    // The probe's description becomes the failure message, so a mismatch names the place.
    for (const Probe& probe : probes)
        QVERIFY2(image.pixelColor(probe.at) == probe.colour, probe.what);
}

void MainWindowTest::labelsSitAboveAndBelowTheFrame() {
    AppFixture f;
    mainWindow->show();
    const QImage image = mainWindow->grab().toImage();
    const int left = pane->left(), top = pane->top();
    const int right = left + pane->width(), bottom = top + pane->height();
    // Given the window as paint device, so the metrics use the resolution the labels are painted
    // at.
    const QFontMetrics metrics(labelFont, mainWindow);

    // Top-left anchored: the glyphs start within the line's ascent below the
    // anchor, never above it, and no further left than the frame's edge.
    const QRect date = labelBounds(image, QRect(0, 0, image.width(), top - 7));
    QVERIFY(containsColour(image, LABEL_BLUE, date));
    QVERIFY(!date.isEmpty());
    // The date's anchor is 25 pixels above the pane; the half ascent allowed below leaves room for
    // the blank part over the glyphs.
    QVERIFY(date.top() >= top - 25);
    QVERIFY(date.top() <= top - 25 + metrics.ascent() / 2);
    QVERIFY(date.bottom() < top - 25 + metrics.height());
    QVERIFY(date.left() >= left - 5);
    // A glyph may start a little right of its origin, hence the three pixels of play.
    QVERIFY(date.left() <= left - 5 + 3);
    const QString dateText = QString::fromStdU16String(formatDayKey(TODAY));
    QVERIFY(qAbs(date.width() - metrics.boundingRect(dateText).width()) <= 3);

    // Starts below the frame's bottom line, whose last row is bottom + 5, so that grey does not
    // count as label, and runs to the last row of the image.
    const QRect help = labelBounds(image, QRect(0, bottom + 7, image.width(), image.height() - bottom - 7));
    QVERIFY(containsColour(image, LABEL_BLUE, help));
    QVERIFY(!help.isEmpty());
    QVERIFY(help.top() >= bottom + 10);
    QVERIFY(help.top() <= bottom + 10 + metrics.ascent() / 2);
    QVERIFY(help.left() >= left - 5);
    QVERIFY(help.left() <= left - 5 + 3);
    // Only the painted width is compared, not the characters, with three pixels of play between
    // measured and painted glyphs.
    QVERIFY(qAbs(help.width() - metrics.boundingRect("<ESC>: quit  <F3>: prev  <F4>: next").width()) <= 3);
    QVERIFY(help.right() < right);

    // The date follows the shown day.
    press(f.editor(), Qt::Key_F3);
    QCOMPARE(shownDayKey, EARLIER);
    const QImage paged = mainWindow->grab().toImage();
    const QRect earlierDate = labelBounds(paged, QRect(0, 0, image.width(), top - 7));
    const QString earlierText = QString::fromStdU16String(formatDayKey(EARLIER));
    QVERIFY(qAbs(earlierDate.width() - metrics.boundingRect(earlierText).width()) <= 3);
    // Guards the check above: with two dates of equal length, a stale one could pass for the new
    // one by its width.
    QVERIFY(earlierText.size() != dateText.size());
}

// Supplies main() with a QApplication, which widgets need. As the Q_OBJECT class is defined in a
// .cpp, its moc output has to be included after it.
QTEST_MAIN(MainWindowTest)
#include "MainWindow_test.moc"
