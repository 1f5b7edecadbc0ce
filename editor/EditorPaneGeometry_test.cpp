// Runs at 72 logical DPI with "Fixedsys" resolved to Nimbus Mono PS, whose
// advance is 600/1000 em: 10 points are then 10 pixels and a letter exactly
// 6 pixels wide, so columns x the width of "a" can be checked to the pixel.

#include <Qsci/qsciscintillabase.h>
#include <QFontInfo>
#include <QtTest>

#include <memory>

#include "crypto/PasswordCipher.h"
#include "editor/EditorPane.h"
#include "journal/Journal.h"
#include "journal/JournalTestSupport.h"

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

private:
    TempDir dir;
    PasswordCipher cipher{u"pw"};
    std::unique_ptr<Journal> journal;
};

void EditorPaneGeometryTest::initTestCase() {
    if (!QFontInfo(QFont(WHOLE_ADVANCE_FACE)).family().startsWith(WHOLE_ADVANCE_FACE))
        QSKIP("Nimbus Mono PS (fonts-urw-base35) is not installed");
    // Ahead of the pane's own mapping, so this one is found first.
    QFont::insertSubstitution("Fixedsys", WHOLE_ADVANCE_FACE);
    journal = std::make_unique<Journal>(dir.file("j.db"), cipher);
    journal->seekDay(makeDayKey(2024, 1));
}

void EditorPaneGeometryTest::sizeAndPlace_data() {
    QTest::addColumn<QSize>("parentSize");
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("lines");
    QTest::addColumn<QRect>("expected");
    // 6-pixel letters, 15-pixel lines; halves rounded down separately.
    QTest::newRow("80 x 30 on 1024 x 768") << QSize(1024, 768) << 80 << 30 << QRect(272, 159, 480, 450);
    QTest::newRow("odd parent") << QSize(1023, 767) << 80 << 30 << QRect(271, 158, 480, 450);
    QTest::newRow("odd pane") << QSize(1024, 768) << 7 << 3 << QRect(512 - 21, 384 - 22, 42, 45);
    QTest::newRow("one letter") << QSize(100, 100) << 1 << 1 << QRect(47, 43, 6, 15);
}

void EditorPaneGeometryTest::sizeAndPlace() {
    QFETCH(QSize, parentSize);
    QFETCH(int, columns);
    QFETCH(int, lines);
    QFETCH(QRect, expected);
    QWidget parent;
    parent.resize(parentSize);
    EditorPane pane(&parent, *journal, columns, lines);
    const long letter = pane.window()->SendScintilla(Sci::SCI_TEXTWIDTH, 32, "a");
    const long line = pane.window()->SendScintilla(Sci::SCI_TEXTHEIGHT, 0);
    QCOMPARE(letter, 6L);
    QCOMPARE(line, 15L);
    QCOMPARE(pane.width(), columns * letter);
    QCOMPARE(pane.height(), lines * line);
    QCOMPARE(QRect(pane.left(), pane.top(), pane.width(), pane.height()), expected);
    QCOMPARE(pane.window()->geometry(), expected);
}

void EditorPaneGeometryTest::geometryIgnoresLaterParentChanges() {
    QWidget parent;
    parent.resize(1024, 768);
    EditorPane pane(&parent, *journal, 80, 30);
    parent.resize(640, 480);
    parent.show();
    QCoreApplication::processEvents();
    QCOMPARE(QRect(pane.left(), pane.top(), pane.width(), pane.height()), QRect(272, 159, 480, 450));
    QCOMPARE(pane.window()->geometry(), QRect(272, 159, 480, 450));
}

QTEST_MAIN(EditorPaneGeometryTest)
#include "EditorPaneGeometry_test.moc"
