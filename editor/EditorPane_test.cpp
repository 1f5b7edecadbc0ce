#include <Qsci/qsciscintillabase.h>
#include <QImage>
#include <QKeyEvent>
#include <QtTest>

#include <unistd.h>

#include <memory>
#include <string>

#include "crypto/PasswordCipher.h"
#include "editor/EditorPane.h"
#include "journal/Exception.h"
#include "journal/Journal.h"
#include "journal/JournalTestSupport.h"
#include "journal/TestDays.h"

using namespace velk;
using Sci = QsciScintillaBase;

namespace {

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
    void type(const QString& text) {
        for (const QChar unit : text) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(unit));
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
    void selectedTextIsBlack();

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
    // The journal's descriptor goes away under it: every write fails.
    ::close(JournalTestAccess::file(journal));
    bool raised = false;
    try {
        pane.save();
    } catch (const Exception& exception) {
        raised = exception.message().empty();
    }
    JournalTestAccess::file(journal) = -1;
    QVERIFY(raised);
    QVERIFY(pane.isModified());
}

QTEST_MAIN(EditorPaneTest)
#include "EditorPane_test.moc"
