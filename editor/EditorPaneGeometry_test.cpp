// Runs at 72 logical DPI with "Fixedsys" resolved to Nimbus Mono PS, whose
// advance is 600/1000 em: 10 points are then 10 pixels and a letter exactly
// 6 pixels wide, so the pane's size can be checked to the pixel.

#include <Qsci/qsciscintillabase.h>
#include <QFontInfo>
#include <QtTest>

#include <memory>

#include "crypto/PasswordCipher.h"
#include "editor/EditorPane.h"
#include "journal/Journal.h"
#include "testing/JournalTestSupport.h"

using namespace velk;
using Sci = QsciScintillaBase;

namespace {
const char* const WHOLE_ADVANCE_FACE = "Nimbus Mono PS";
}

class EditorPaneGeometryTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void sizeAndPlace_data();
    void sizeAndPlace();
    void geometryIgnoresLaterParentChanges();
    void rowOfColumnsLettersFitsOneLine();
    void smallRoomShrinksTheFontThenTheLines_data();
    void smallRoomShrinksTheFontThenTheLines();

private:
    TempDir dir_;
    PasswordCipher cipher_{u"pw"};
    std::unique_ptr<Journal> journal_;
};

void EditorPaneGeometryTest::initTestCase() {
    if (!QFontInfo(QFont(WHOLE_ADVANCE_FACE)).family().startsWith(WHOLE_ADVANCE_FACE))
        QSKIP("Nimbus Mono PS (fonts-urw-base35) is not installed");
    // Ahead of the pane's own mapping, so this one is found first.
    QFont::insertSubstitution("Fixedsys", WHOLE_ADVANCE_FACE);
    journal_ = std::make_unique<Journal>(dir_.file("j.db"), cipher_);
    journal_->seekDay(makeDayKey(2024, 1));
}

void EditorPaneGeometryTest::sizeAndPlace_data() {
    QTest::addColumn<QSize>("parentSize");
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("lines");
    QTest::addColumn<QRect>("expected");
    // 6-pixel letters, 15-pixel lines; one letter more for the wrap mark,
    // 1 + 1 pixels of text margin and a letter's width of scroll bar beside
    // the text; halves rounded down separately.
    QTest::newRow("80 x 30 on 1024 x 768") << QSize(1024, 768) << 80 << 30 << QRect(265, 159, 494, 450);
    QTest::newRow("odd parent") << QSize(1023, 767) << 80 << 30 << QRect(264, 158, 494, 450);
    QTest::newRow("odd pane") << QSize(1024, 768) << 7 << 3 << QRect(512 - 28, 384 - 22, 56, 45);
    QTest::newRow("one letter") << QSize(100, 100) << 1 << 1 << QRect(40, 43, 20, 15);
}

void EditorPaneGeometryTest::sizeAndPlace() {
    QFETCH(QSize, parentSize);
    QFETCH(int, columns);
    QFETCH(int, lines);
    QFETCH(QRect, expected);
    QWidget parent;
    parent.resize(parentSize);
    EditorPane pane(&parent, *journal_, columns, lines);
    const long letter = pane.window()->SendScintilla(Sci::SCI_TEXTWIDTH, 32, "a");
    const long line = pane.window()->SendScintilla(Sci::SCI_TEXTHEIGHT, 0);
    QCOMPARE(letter, 6L);
    QCOMPARE(line, 15L);
    QCOMPARE(pane.fontPoints(), 10.0);
    QCOMPARE(pane.width(), (columns + 1) * letter + 2 + letter);
    QCOMPARE(pane.height(), lines * line);
    QCOMPARE(QRect(pane.left(), pane.top(), pane.width(), pane.height()), expected);
    QCOMPARE(pane.window()->geometry(), expected);
}

void EditorPaneGeometryTest::geometryIgnoresLaterParentChanges() {
    QWidget parent;
    parent.resize(1024, 768);
    EditorPane pane(&parent, *journal_, 80, 30);
    parent.resize(640, 480);
    parent.show();
    QCoreApplication::processEvents();
    QCOMPARE(QRect(pane.left(), pane.top(), pane.width(), pane.height()), QRect(265, 159, 494, 450));
    QCOMPARE(pane.window()->geometry(), QRect(265, 159, 494, 450));
}

// The box is as wide as its columns: a full row of letters stays on one
// line, and only one letter more wraps.
void EditorPaneGeometryTest::rowOfColumnsLettersFitsOneLine() {
    QWidget parent;
    parent.resize(1024, 768);
    EditorPane pane(&parent, *journal_, 80, 30);
    parent.show();
    for (const int letters : {80, 81}) {
        const std::string text(static_cast<std::size_t>(letters), 'a');
        pane.window()->SendScintilla(Sci::SCI_SETTEXT, 0UL, text.c_str());
        QCoreApplication::processEvents();
        pane.window()->repaint();
        QCOMPARE(pane.window()->SendScintilla(Sci::SCI_WRAPCOUNT, 0), letters == 80 ? 1L : 2L);
    }
}

void EditorPaneGeometryTest::smallRoomShrinksTheFontThenTheLines_data() {
    QTest::addColumn<QSize>("room");
    QTest::addColumn<bool>("smaller");  // the font below 10 points
    QTest::addColumn<bool>("fewerLines");
    QTest::addColumn<bool>("fewerColumns");
    QTest::newRow("room enough") << QSize(494, 450) << false << false << false;
    QTest::newRow("a little short") << QSize(494, 400) << true << false << false;
    QTest::newRow("narrow") << QSize(420, 450) << true << false << false;
    QTest::newRow("too short for the floor") << QSize(494, 150) << true << true << false;
    QTest::newRow("too narrow for the floor") << QSize(200, 450) << true << false << true;
}

// 80 x 30 are kept by a smaller font down to the floor; below it, the pane
// holds the whole lines and columns that fit. Each way it stays inside the
// room, and a row of its columns' letters is one line.
void EditorPaneGeometryTest::smallRoomShrinksTheFontThenTheLines() {
    QFETCH(QSize, room);
    QFETCH(bool, smaller);
    QFETCH(bool, fewerLines);
    QFETCH(bool, fewerColumns);
    QWidget parent;
    parent.resize(1024, 768);
    EditorPane pane(&parent, *journal_, 80, 30, room);
    QVERIFY(pane.width() <= room.width());
    QVERIFY(pane.height() <= room.height());
    QCOMPARE(pane.fontPoints() < 10.0, smaller);
    QVERIFY(pane.fontPoints() >= EditorPane::MIN_FONT_POINTS);
    if (fewerLines || fewerColumns) QCOMPARE(pane.fontPoints(), EditorPane::MIN_FONT_POINTS);
    QCOMPARE(pane.lines() < 30, fewerLines);
    QCOMPARE(pane.columns() < 80, fewerColumns);
    const long line = pane.window()->SendScintilla(Sci::SCI_TEXTHEIGHT, 0);
    QCOMPARE(pane.height(), pane.lines() * line);
    // Whole lines only: one more would not fit.
    if (fewerLines) QVERIFY((pane.lines() + 1) * line > room.height());
    parent.show();
    for (const int letters : {pane.columns(), pane.columns() + 1}) {
        const std::string text(static_cast<std::size_t>(letters), 'a');
        pane.window()->SendScintilla(Sci::SCI_SETTEXT, 0UL, text.c_str());
        QCoreApplication::processEvents();
        pane.window()->repaint();
        QCOMPARE(pane.window()->SendScintilla(Sci::SCI_WRAPCOUNT, 0), letters == pane.columns() ? 1L : 2L);
    }
}

QTEST_MAIN(EditorPaneGeometryTest)
#include "EditorPaneGeometry_test.moc"
