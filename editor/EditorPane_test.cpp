#include <Qsci/qsciscintillabase.h>
#include <QImage>
#include <QKeyEvent>
#include <QScrollBar>
#include <QtTest>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "crypto/PasswordCipher.h"
#include "editor/EditorPane.h"
#include "journal/Exception.h"
#include "journal/Journal.h"
#include "testing/JournalTestSupport.h"
#include "testing/TestDays.h"

using namespace velk;
using Sci = QsciScintillaBase;

namespace {

template <typename T>
long asLParam(T* pointer) {
    return static_cast<long>(reinterpret_cast<std::intptr_t>(pointer));
}

// A journal file in a scratch folder, the pane on a 1024 x 768 parent.
class PaneFixture {
public:
    PaneFixture() { open(); }

    void open() {
        pane.reset();
        parent.reset();
        journal.reset();
        journal = std::make_unique<Journal>(dir.file("j.db"), cipher);
        journal->seekDay(TODAY);
        parent = std::make_unique<QWidget>();
        parent->resize(1024, 768);
        pane = std::make_unique<EditorPane>(parent.get(), *journal, 80, 30);
    }

    long send(unsigned message, unsigned long wParam = 0, long lParam = 0) {
        return pane->window()->SendScintilla(message, wParam, lParam);
    }
    QByteArray text() {
        const long length = send(Sci::SCI_GETLENGTH);
        QByteArray bytes(length + 1, '\0');
        pane->window()->SendScintilla(Sci::SCI_GETTEXT, length + 1, bytes.data());
        bytes.chop(1);
        return bytes;
    }
    // One key press a character, as a keyboard or xdotool sends them: a
    // character beyond the Basic Multilingual Plane is one press of two units.
    void type(const QString& text) {
        for (const char32_t character : text.toUcs4()) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier,
                            QString::fromUcs4(&character, 1));
            QCoreApplication::sendEvent(pane->window(), &press);
        }
    }
    void key(int code) {
        QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier);
        QCoreApplication::sendEvent(pane->window(), &press);
    }
    // A record of the day's text as it is given, zero byte or none.
    void writeRecord(DayKey day, const std::string& bytes) {
        journal->seekDay(day);
        journal->writeRecord(DAY_TEXT_TYPE, 0, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                             static_cast<std::uint32_t>(bytes.size()));
        journal->seekDay(TODAY);
    }
    // The day's stored record as a fresh opening of the file sees it.
    std::string storedText(DayKey day) {
        PasswordCipher reader(u"secret");
        Journal again(dir.file("j.db"), reader, {}, OpenMode::ReadOnly);
        again.seekDay(day);
        const std::uint32_t length = again.recordLength(DAY_TEXT_TYPE, 0);
        std::string bytes(length, '\0');
        again.readRecord(DAY_TEXT_TYPE, 0, reinterpret_cast<std::uint8_t*>(bytes.data()));
        return bytes;
    }
    std::uint64_t fileSize() { return fileSizeOf(dir.file("j.db")); }

    TempDir dir;
    PasswordCipher cipher{u"secret"};
    std::unique_ptr<Journal> journal;
    std::unique_ptr<QWidget> parent;
    std::unique_ptr<EditorPane> pane;
};

}  // namespace

class EditorPaneTest : public QObject {
    Q_OBJECT

private slots:
    // The configuration, read back from the component.
    void configuration_data();
    void configuration();
    void faceAndFrame();
    void eightyLettersFitAcross();
    void newLineIsLineFeed();
    void typesEveryCharacter_data();
    void typesEveryCharacter();
    void readOnlyDayRefusesEmoji();
    void selectedTextIsBlack();
    void scrollBarStandsBesideTheColumns();
    void everyScriptIsDrawn_data();
    void everyScriptIsDrawn();
    void caretIsInViewWhenADayOpens_data();
    void caretIsInViewWhenADayOpens();

    // Loading and saving through a real journal file.
    void loadsRecordWithCaretAtEnd_data();
    void loadsRecordWithCaretAtEnd();
    void dayWithoutRecordLoadsEmpty();
    void savesTextWithItsZeroByte_data();
    void savesTextWithItsZeroByte();
    void unmodifiedSaveWritesNothing();
    void emptyingDayWithRecordRemovesIt();
    void emptyingDayWithoutRecordWritesNothing();
    void recordWrittenThisRunIsRemovedWhenEmptied();
    void removedRecordStillLoadsWithinTheRun();
    void readOnlyDayRefusesTyping();
    void undoStepsBackThroughLoads();
    void failedSaveKeepsTextModified();
};

void EditorPaneTest::configuration_data() {
    QTest::addColumn<unsigned>("message");
    QTest::addColumn<long>("wParam");
    QTest::addColumn<long>("expected");
    QTest::newRow("UTF-8") << unsigned{Sci::SCI_GETCODEPAGE} << 0L << 65001L;
    QTest::newRow("text light grey") << unsigned{Sci::SCI_STYLEGETFORE} << 32L << 0xD0D0D0L;
    QTest::newRow("background black") << unsigned{Sci::SCI_STYLEGETBACK} << 32L << 0L;
    QTest::newRow("10 points") << unsigned{Sci::SCI_STYLEGETSIZE} << 32L << 10L;
    QTest::newRow("style 0 took the default fore") << unsigned{Sci::SCI_STYLEGETFORE} << 0L << 0xD0D0D0L;
    QTest::newRow("style 0 took the default back") << unsigned{Sci::SCI_STYLEGETBACK} << 0L << 0L;
    QTest::newRow("style 0 took the default size") << unsigned{Sci::SCI_STYLEGETSIZE} << 0L << 10L;
    QTest::newRow("caret period") << unsigned{Sci::SCI_GETCARETPERIOD} << 0L << 400L;
    QTest::newRow("caret blue") << unsigned{Sci::SCI_GETCARETFORE} << 0L << 0xE0A033L;
    QTest::newRow("caret width") << unsigned{Sci::SCI_GETCARETWIDTH} << 0L << 3L;
    QTest::newRow("word wrap") << unsigned{Sci::SCI_GETWRAPMODE} << 0L << 1L;
    QTest::newRow("LF line ends") << unsigned{Sci::SCI_GETEOLMODE} << 0L << 2L;
    QTest::newRow("margin 0") << unsigned{Sci::SCI_GETMARGINWIDTHN} << 0L << 0L;
    QTest::newRow("margin 1") << unsigned{Sci::SCI_GETMARGINWIDTHN} << 1L << 0L;
    QTest::newRow("margin 2") << unsigned{Sci::SCI_GETMARGINWIDTHN} << 2L << 0L;
    QTest::newRow("tab width") << unsigned{Sci::SCI_GETTABWIDTH} << 0L << 4L;
    QTest::newRow("empty text") << unsigned{Sci::SCI_GETLENGTH} << 0L << 0L;
    QTest::newRow("not modified") << unsigned{Sci::SCI_GETMODIFY} << 0L << 0L;
}

void EditorPaneTest::configuration() {
    QFETCH(unsigned, message);
    QFETCH(long, wParam);
    QFETCH(long, expected);
    PaneFixture f;
    QCOMPARE(f.send(message, static_cast<unsigned long>(wParam)), expected);
}

void EditorPaneTest::faceAndFrame() {
    PaneFixture f;
    char face[64] = {};
    f.pane->window()->SendScintilla(Sci::SCI_STYLEGETFONT, 32, face);
    QCOMPARE(QByteArray(face), QByteArray("Fixedsys"));
    QCOMPARE(f.pane->window()->frameShape(), QFrame::NoFrame);
    QVERIFY(f.pane->window()->isVisibleTo(f.parent.get()));
    QCOMPARE(f.pane->window()->parentWidget(), f.parent.get());
}

// The face's advance is fractional here (DejaVu Sans Mono): the box still
// holds 80 real letters a line, where 80 times one letter rounded to whole
// pixels would not; the 81st wraps.
void EditorPaneTest::eightyLettersFitAcross() {
    PaneFixture f;
    QFont face("DejaVu Sans Mono");
    face.setPointSize(10);
    const qreal advance = QFontMetricsF(face, f.pane->window()).horizontalAdvance(QLatin1Char('a'));
    QVERIFY2(advance != qRound(advance), "the face's advance is whole here");
    f.parent->show();
    for (const int letters : {80, 81}) {
        const std::string text(static_cast<std::size_t>(letters), 'a');
        f.pane->window()->SendScintilla(Sci::SCI_SETTEXT, 0UL, text.c_str());
        QCoreApplication::processEvents();
        f.pane->window()->repaint();
        QCOMPARE(f.send(Sci::SCI_WRAPCOUNT, 0), letters == 80 ? 1L : 2L);
    }
    QCOMPARE(f.pane->height(), 30 * f.send(Sci::SCI_TEXTHEIGHT));
}

void EditorPaneTest::newLineIsLineFeed() {
    PaneFixture f;
    f.pane->load(false);
    f.type("a");
    f.key(Qt::Key_Return);
    f.type("b");
    QCOMPARE(f.text(), QByteArray("a\nb"));
}

void EditorPaneTest::typesEveryCharacter_data() {
    QTest::addColumn<QString>("typed");
    QTest::newRow("emoji among letters") << QString::fromUtf8("éü😀 end");
    QTest::newRow("musical symbol") << QString::fromUtf8("𝄞");
    QTest::newRow("emoji in a row") << QString::fromUtf8("😀😁🎉");
    QTest::newRow("CJK beyond the plane") << QString::fromUtf8("𠀋𠂉");
}

// Each key press of a character beyond the Basic Multilingual Plane types
// it, saved as its UTF-8, the caret behind it.
void EditorPaneTest::typesEveryCharacter() {
    QFETCH(QString, typed);
    PaneFixture f;
    f.pane->load(false);
    f.type(typed);
    QCOMPARE(QString::fromUtf8(f.text()), typed);
    f.pane->save();
    QCOMPARE(QByteArray::fromStdString(f.storedText(TODAY)), typed.toUtf8() + QByteArray(1, '\0'));
    QCOMPARE(f.send(Sci::SCI_GETCURRENTPOS), long(typed.toUtf8().size()));
}

void EditorPaneTest::readOnlyDayRefusesEmoji() {
    PaneFixture f;
    writeText(*f.journal, EARLIER, "past");
    f.pane->load(true);
    f.type(QString::fromUtf8("😀"));
    QCOMPARE(f.text(), QByteArray("past"));
    QVERIFY(!f.pane->isModified());
}

// Selected text is drawn black: the text colour is gone from its row.
void EditorPaneTest::selectedTextIsBlack() {
    PaneFixture f;
    f.pane->load(false);
    f.type("MMMMMMMMMMMMMMMM");
    f.parent->show();
    const auto countTextColour = [&] {
        const QImage image = f.pane->window()->viewport()->grab().toImage();
        const int rowHeight = static_cast<int>(f.send(Sci::SCI_TEXTHEIGHT));
        int count = 0;
        for (int y = 0; y < rowHeight; ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y) == QColor(208, 208, 208)) ++count;
        return count;
    };
    QVERIFY(countTextColour() > 0);
    f.send(Sci::SCI_SELECTALL);
    QCOMPARE(countTextColour(), 0);
}

void EditorPaneTest::everyScriptIsDrawn_data() {
    QTest::addColumn<QString>("line");
    QTest::newRow("Hebrew") << QString::fromUtf8("שלום עולם");
    QTest::newRow("Arabic") << QString::fromUtf8("مرحبا بالعالم");
    QTest::newRow("Hebrew, then Latin") << QString::fromUtf8("שלום world");
    QTest::newRow("Latin, then Hebrew") << QString::fromUtf8("hello שלום");
    QTest::newRow("Latin") << QString::fromUtf8("hello world");
}

// A line of any script is drawn where the component lays it out: its ink
// spans the line from the left edge to the end of its last character, the
// caret steps across it one character at a time, and a selection of the
// line covers it.
void EditorPaneTest::everyScriptIsDrawn() {
    QFETCH(QString, line);
    PaneFixture f;
    const QByteArray text = line.toUtf8();
    f.writeRecord(TODAY, text.toStdString() + '\0');
    f.parent->show();
    f.pane->load(false);
    QCoreApplication::processEvents();
    QWidget* viewport = f.pane->window()->viewport();
    const int rowHeight = static_cast<int>(f.send(Sci::SCI_TEXTHEIGHT));
    // The row's pixels that match `wanted`, and where they lie across.
    const auto inkOfRow = [&](const std::function<bool(QColor)>& wanted) {
        const QImage image = viewport->grab().toImage();
        QRect bounds;
        for (int y = 0; y < rowHeight; ++y)
            for (int x = 0; x < image.width(); ++x)
                if (wanted(image.pixelColor(x, y))) bounds |= QRect(x, y, 1, 1);
        return bounds;
    };
    const long start = f.send(Sci::SCI_POINTXFROMPOSITION, 0, 0);
    const long end = f.send(Sci::SCI_POINTXFROMPOSITION, 0, text.size());
    const long letter = f.send(Sci::SCI_TEXTWIDTH, 32, asLParam("a"));
    QVERIFY2(end - start >= line.size() * letter / 2, qPrintable(QString("laid out %1 to %2").arg(start).arg(end)));

    // The caret's place grows with each character, to the end of the line.
    long previous = start;
    for (long position = f.send(Sci::SCI_POSITIONAFTER, 0); position <= text.size();
         position = f.send(Sci::SCI_POSITIONAFTER, position)) {
        const long x = f.send(Sci::SCI_POINTXFROMPOSITION, 0, position);
        QVERIFY2(x > previous, qPrintable(QString("caret at %1 is at x %2, after %3").arg(position).arg(x).arg(previous)));
        previous = x;
        if (position == text.size()) break;
    }

    f.send(Sci::SCI_SETSEL, text.size(), text.size());  // the caret out of the ink's way
    const QRect ink = inkOfRow([](QColor c) { return c.lightness() > 100; });
    QVERIFY2(!ink.isEmpty(), "the line is blank");
    QVERIFY(ink.left() >= start - 1);
    QVERIFY(ink.left() <= start + letter);
    QVERIFY2(ink.right() <= end + 2 && ink.right() >= end - 2 * letter,
             qPrintable(QString("ink to %1, the line to %2").arg(ink.right()).arg(end)));

    f.send(Sci::SCI_SETSEL, 0, text.size());
    const QRect selected = inkOfRow([](QColor c) { return c.lightness() > 150 && c.saturation() < 30; });
    QVERIFY2(selected.width() >= (end - start) * 9 / 10, qPrintable(QString("selection %1 wide").arg(selected.width())));
}

// A day longer than the box: the scroll bar shows beside the text, dark, and
// a line of 80 letters is still one line.
void EditorPaneTest::scrollBarStandsBesideTheColumns() {
    PaneFixture f;
    std::string text;
    for (int line = 0; line < 40; ++line) text += std::string(80, 'a') + "\n";
    f.writeRecord(TODAY, text + '\0');
    f.pane->load(false);
    f.parent->show();
    QCoreApplication::processEvents();
    QScrollBar* bar = f.pane->window()->verticalScrollBar();
    QVERIFY(bar->isVisible());
    QVERIFY(bar->maximum() > 0);
    for (const long line : {0L, 20L, 39L}) QCOMPARE(f.send(Sci::SCI_WRAPCOUNT, line), 1L);
    // Right of the text, inside the pane.
    const QRect barInPane(bar->mapTo(f.pane->window(), QPoint(0, 0)), bar->size());
    QVERIFY(barInPane.left() > f.pane->window()->viewport()->geometry().right());
    QVERIFY(barInPane.right() < f.pane->width());
    const QImage image = bar->grab().toImage();
    int lightest = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) lightest = std::max(lightest, image.pixelColor(x, y).lightness());
    QVERIFY2(lightest <= 100, qPrintable(QString("the scroll bar has lightness %1").arg(lightest)));
    QVERIFY2(lightest > 0, "the scroll bar shows no handle");
    // A day that fits the box: the bar is all black.
    f.writeRecord(TODAY, std::string("short\0", 6));
    f.pane->load(false);
    QCoreApplication::processEvents();
    const QImage idle = bar->grab().toImage();
    for (int y = 0; y < idle.height(); ++y)
        for (int x = 0; x < idle.width(); ++x) QCOMPARE(idle.pixelColor(x, y), QColor(Qt::black));
}

void EditorPaneTest::caretIsInViewWhenADayOpens_data() {
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("longLines");  // of them, wrapped over three rows
    QTest::newRow("35 short lines") << 35 << 0;
    QTest::newRow("35 lines, 10 wrapped") << 35 << 10;
    QTest::newRow("200 lines, 50 wrapped") << 200 << 50;
}

// A day opens with its caret at the end and in view, and typing there does
// not make the view jump.
void EditorPaneTest::caretIsInViewWhenADayOpens() {
    QFETCH(int, lines);
    QFETCH(int, longLines);
    PaneFixture f;
    std::string text;
    for (int line = 0; line < lines; ++line) {
        text += "line " + std::to_string(line);
        if (line < longLines) for (int word = 0; word < 40; ++word) text += " word";
        text += '\n';
    }
    text += "the end";
    f.writeRecord(TODAY, text + '\0');
    f.parent->show();
    f.pane->load(false);
    QCoreApplication::processEvents();
    f.pane->window()->viewport()->repaint();
    const long caret = f.send(Sci::SCI_GETCURRENTPOS);
    QCOMPARE(caret, long(text.size()));
    const long lineHeight = f.send(Sci::SCI_TEXTHEIGHT);
    const auto caretInView = [&] {
        const long y = f.send(Sci::SCI_POINTYFROMPOSITION, 0, f.send(Sci::SCI_GETCURRENTPOS));
        return y >= 0 && y + lineHeight <= f.pane->window()->viewport()->height();
    };
    QVERIFY(caretInView());
    const long firstShown = f.send(Sci::SCI_GETFIRSTVISIBLELINE);
    QVERIFY(firstShown > 0);
    f.type("!");
    QCoreApplication::processEvents();
    QCOMPARE(f.send(Sci::SCI_GETFIRSTVISIBLELINE), firstShown);
    QVERIFY(caretInView());
}

void EditorPaneTest::loadsRecordWithCaretAtEnd_data() {
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QByteArray>("shown");
    QTest::addColumn<long>("caret");
    QTest::newRow("10 bytes and the zero") << QByteArray("0123456789", 11) << QByteArray("0123456789") << 10L;
    QTest::newRow("non-ASCII") << QByteArray("h\xc3\xa9llo", 7) << QByteArray("h\xc3\xa9llo") << 6L;
    // Records this program did not write: never read past their length. The
    // caret goes to the record's length less its zero byte, within the text.
    QTest::newRow("no zero byte") << QByteArray("abc", 3) << QByteArray("abc") << 2L;
    QTest::newRow("zero inside") << QByteArray("ab\0cd\0", 6) << QByteArray("ab") << 2L;
}

void EditorPaneTest::loadsRecordWithCaretAtEnd() {
    QFETCH(QByteArray, record);
    QFETCH(QByteArray, shown);
    QFETCH(long, caret);
    PaneFixture f;
    f.writeRecord(TODAY, record.toStdString());
    f.pane->load(false);
    QCOMPARE(f.text(), shown);
    QCOMPARE(f.send(Sci::SCI_GETCURRENTPOS), caret);
    QVERIFY(!f.pane->isModified());
    QCOMPARE(f.send(Sci::SCI_GETREADONLY), 0L);
}

void EditorPaneTest::dayWithoutRecordLoadsEmpty() {
    PaneFixture f;
    f.type("left over");
    f.pane->load(false);
    QCOMPARE(f.text(), QByteArray());
    QCOMPARE(f.send(Sci::SCI_GETCURRENTPOS), 0L);
    QVERIFY(!f.pane->isModified());
}

void EditorPaneTest::savesTextWithItsZeroByte_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("stored");
    QTest::newRow("three letters") << QString("abc") << QByteArray("abc", 4);
    QTest::newRow("non-ASCII") << QString::fromUtf8("Grüße ø") << QByteArray("Gr\xc3\xbc\xc3\x9f" "e \xc3\xb8", 11);
}

void EditorPaneTest::savesTextWithItsZeroByte() {
    QFETCH(QString, typed);
    QFETCH(QByteArray, stored);
    PaneFixture f;
    f.pane->load(false);
    f.type(typed);
    QVERIFY(f.pane->isModified());
    f.pane->save();
    QVERIFY(!f.pane->isModified());
    QCOMPARE(QByteArray::fromStdString(f.storedText(TODAY)), stored);
}

void EditorPaneTest::unmodifiedSaveWritesNothing() {
    PaneFixture f;
    writeText(*f.journal, TODAY, "kept");
    f.pane->load(false);
    const std::uint64_t before = f.fileSize();
    const Bytes bytes = readFileBytes(f.dir.file("j.db"));
    f.pane->save();
    QCOMPARE(f.fileSize(), before);
    QVERIFY(readFileBytes(f.dir.file("j.db")) == bytes);
}

void EditorPaneTest::emptyingDayWithRecordRemovesIt() {
    PaneFixture f;
    writeText(*f.journal, TODAY, "gone");
    f.pane->load(false);
    f.send(Sci::SCI_SELECTALL);
    f.key(Qt::Key_Delete);
    QCOMPARE(f.text(), QByteArray());
    f.pane->save();
    QVERIFY(!f.pane->isModified());
    QCOMPARE(f.storedText(TODAY), std::string());
}

void EditorPaneTest::emptyingDayWithoutRecordWritesNothing() {
    PaneFixture f;
    f.pane->load(false);
    f.type("x");
    f.key(Qt::Key_Backspace);
    QVERIFY(f.pane->isModified());
    f.pane->save();
    QCOMPARE(f.fileSize(), std::uint64_t{0});
    QVERIFY(!f.pane->isModified());
}

void EditorPaneTest::recordWrittenThisRunIsRemovedWhenEmptied() {
    PaneFixture f;
    f.pane->load(false);
    f.type("draft");
    f.pane->save();
    QCOMPARE(f.storedText(TODAY), std::string("draft", 6));
    f.send(Sci::SCI_SELECTALL);
    f.key(Qt::Key_Delete);
    f.pane->save();
    QCOMPARE(f.storedText(TODAY), std::string());
}

// Within one run the journal still reports a removed record's data.
void EditorPaneTest::removedRecordStillLoadsWithinTheRun() {
    PaneFixture f;
    writeText(*f.journal, TODAY, "former");
    f.pane->load(false);
    f.send(Sci::SCI_CLEARALL);
    f.pane->save();
    f.pane->load(false);
    QCOMPARE(f.text(), QByteArray("former"));
    // It counts as held again: emptying it once more removes it again.
    f.send(Sci::SCI_CLEARALL);
    f.pane->save();
    QCOMPARE(f.storedText(TODAY), std::string());
}

void EditorPaneTest::readOnlyDayRefusesTyping() {
    PaneFixture f;
    writeText(*f.journal, EARLIER, "past");
    f.pane->load(true);
    const Bytes before = readFileBytes(f.dir.file("j.db"));
    f.type("typed");
    f.key(Qt::Key_Backspace);
    QCOMPARE(f.text(), QByteArray("past"));
    QVERIFY(!f.pane->isModified());
    f.pane->save();
    QVERIFY(readFileBytes(f.dir.file("j.db")) == before);
    // The next load makes the text editable again.
    f.journal->seekDay(TODAY);
    f.pane->load(false);
    f.type("now");
    QCOMPARE(f.text(), QByteArray("now"));
}

// Loads are recorded like edits: undo in today's text can bring back the
// text shown before.
void EditorPaneTest::undoStepsBackThroughLoads() {
    PaneFixture f;
    writeText(*f.journal, EARLIER, "yesterday");
    f.journal->seekDay(TODAY);
    f.pane->load(false);
    f.type("today");
    f.pane->save();
    f.journal->previousDay();
    f.pane->load(true);
    f.journal->nextDay();
    f.pane->load(false);
    QCOMPARE(f.text(), QByteArray("today"));
    bool sawEarlierText = false;
    for (int step = 0; step < 10 && f.send(Sci::SCI_CANUNDO) != 0; ++step) {
        f.send(Sci::SCI_UNDO);
        if (f.text() == QByteArray("yesterday")) sawEarlierText = true;
    }
    QVERIFY(sawEarlierText);
}

// A write that the user declines to retry raises out of save: the text
// stays modified, so nothing claims that it was stored.
void EditorPaneTest::failedSaveKeepsTextModified() {
    TempDir dir;
    PasswordCipher cipher(u"secret");
    Journal journal(dir.file("j.db"), cipher, [](const std::u16string&) { return false; });
    // A journal with a record: later writes go through the open descriptor.
    journal.seekDay(TODAY - 1);
    journal.writeRecord(DAY_TEXT_TYPE, 0, reinterpret_cast<const std::uint8_t*>("earlier"), 8);
    journal.seekDay(TODAY);
    QWidget parent;
    parent.resize(1024, 768);
    EditorPane pane(&parent, journal, 80, 30);
    pane.load(false);
    pane.window()->SendScintilla(Sci::SCI_APPENDTEXT, 4, "text");
    // No file may grow any more, as on a full disk: every write fails.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit full = saved;
    full.rlim_cur = fileSizeOf(dir.file("j.db"));
    ::setrlimit(RLIMIT_FSIZE, &full);
    bool raised = false;
    try {
        pane.save();
    } catch (const Exception& exception) {
        raised = exception.message().empty();
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    QVERIFY(raised);
    QVERIFY(pane.isModified());
}

QTEST_MAIN(EditorPaneTest)
#include "EditorPane_test.moc"
