// The main window on a screen too small for 80 x 30 at 10 points, as the
// test's environment makes it (the offscreen platform's screen size, and Qt's
// scale factor): the text keeps its 80 columns with a smaller font, down to
// the readable floor, then holds the whole lines that fit; the frame, the
// date and the key help are on the screen, and a long day opens with its
// caret in view.

#include <QImage>
#include <QScreen>
#include <QtTest>

#include "testing/AppFixture.h"

using namespace velk;
using namespace velk::testing;

namespace {

std::string longDay() {
    std::string text;
    for (int line = 0; line < 60; ++line) text += "line " + std::to_string(line) + "\n";
    return text + "the end";
}

}  // namespace

class SmallScreenTest : public QObject {
    Q_OBJECT

private slots:
    void everythingIsOnTheScreen();
    void eightyColumnsAndWholeLines();
    void longDayOpensWithTheCaretInView();
};

void SmallScreenTest::everythingIsOnTheScreen() {
    AppFixture f;
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    qInfo() << "screen" << screen.size() << "scale" << mainWindow->devicePixelRatioF()
            << "points" << pane->fontPoints() << "lines" << pane->lines();
    QCOMPARE(mainWindow->geometry(), screen);
    mainWindow->show();
    // Grabbed at one image pixel a screen pixel, so that positions compare.
    QImage image = mainWindow->grab().toImage().scaled(screen.size());
    const QRect paneRect(pane->left(), pane->top(), pane->width(), pane->height());
    const QRect frame = paneRect.adjusted(-6, -6, 6, 6);
    QVERIFY2(QRect(QPoint(0, 0), screen.size()).contains(frame), "the frame leaves the screen");
    const QRect date = labelBounds(image, QRect(0, 0, image.width(), frame.top()));
    const QRect help = labelBounds(image, QRect(0, frame.bottom() + 1, image.width(),
                                                image.height() - frame.bottom() - 1));
    QVERIFY2(!date.isEmpty(), "no date above the frame");
    QVERIFY2(!help.isEmpty(), "no key help below the frame");
    QVERIFY(date.top() > 0 && help.bottom() < image.height() - 1);
    QVERIFY(help.right() < image.width() - 1);
    QVERIFY(date.left() >= frame.left() - 1 && help.left() >= frame.left() - 1);
    // The labels shrink with the text, never beyond it.
    QVERIFY(labelFont.pixelSize() <= qRound(pane->fontPoints() * mainWindow->logicalDpiY() / 72.0) + 1);
}

void SmallScreenTest::eightyColumnsAndWholeLines() {
    AppFixture f;
    QCOMPARE(pane->columns(), 80);
    QVERIFY(pane->fontPoints() < EditorPane::FONT_POINTS);
    QVERIFY(pane->fontPoints() >= EditorPane::MIN_FONT_POINTS);
    const long line = f.editor()->SendScintilla(QsciScintillaBase::SCI_TEXTHEIGHT, 0);
    QCOMPARE(pane->height(), pane->lines() * line);
    // 30 lines where the floor allows them; else every whole line that fits.
    if (pane->lines() < 30) {
        QCOMPARE(pane->fontPoints(), EditorPane::MIN_FONT_POINTS);
        QVERIFY(pane->height() + line > mainWindow->height() - 2 * 25);
    }
    mainWindow->show();
    for (const int letters : {80, 81}) {
        const std::string text(static_cast<std::size_t>(letters), 'a');
        f.editor()->SendScintilla(QsciScintillaBase::SCI_SETTEXT, 0UL, text.c_str());
        QCoreApplication::processEvents();
        f.editor()->repaint();
        QCOMPARE(f.editor()->SendScintilla(QsciScintillaBase::SCI_WRAPCOUNT, 0), letters == 80 ? 1L : 2L);
    }
}

void SmallScreenTest::longDayOpensWithTheCaretInView() {
    AppFixture f(longDay());
    mainWindow->show();
    pane->load(false);
    QCoreApplication::processEvents();
    const long caret = f.editor()->SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS);
    const long y = f.editor()->SendScintilla(QsciScintillaBase::SCI_POINTYFROMPOSITION, 0UL, caret);
    const long line = f.editor()->SendScintilla(QsciScintillaBase::SCI_TEXTHEIGHT, 0);
    QVERIFY(y >= 0 && y + line <= f.editor()->viewport()->height());
    QVERIFY(pane->top() + y + line <= mainWindow->height());
}

QTEST_MAIN(SmallScreenTest)
#include "SmallScreen_test.moc"
