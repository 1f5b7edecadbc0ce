#include <QDir>
#include <QtTest>

#include <cstdio>

#include "Autosave.h"
#include "QuietSave.h"
#include "testing/AppFixture.h"
#include "testing/ModalAnswerer.h"

using namespace velk;
using namespace velk::testing;

namespace {
constexpr int NEVER_MS = 3600 * 1000;
}

class AutosaveTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { journalUseDepth = 0; }

    void delaysAreFiveSecondsAndOneMinute();
    void idleTextIsInTheFile();
    void typingOnIsSavedByTheLongestDelay();
    void readOnlyDayIsNotWritten();
    void undoHistoryIsKept();
    void waitsForAJournalOperationInProgress();
    void failedWriteAsksNothingAndKeepsTheText();
    void aConflictFoundByAutosaveIsToldAtTheNextPage();
};

void AutosaveTest::delaysAreFiveSecondsAndOneMinute() {
    AppFixture f;
    Autosave autosave(*pane);
    QCOMPARE(autosave.idleTimer().interval(), 5000);
    QCOMPARE(autosave.longestTimer().interval(), 60000);
    QVERIFY(!autosave.idleTimer().isActive() && !autosave.longestTimer().isActive());
    typeInto(f.editor(), "a");
    QVERIFY(autosave.idleTimer().isActive() && autosave.longestTimer().isActive());
}

// Typed, then left alone: in the file without paging or quitting.
void AutosaveTest::idleTextIsInTheFile() {
    AppFixture f("");
    Autosave autosave(*pane, 20, NEVER_MS);
    typeInto(f.editor(), QString::fromUtf8("left idle, ünïcode"));
    QCOMPARE(storedText(f.path(), TODAY), std::string("<none>"));
    QTRY_COMPARE(storedText(f.path(), TODAY), std::string("left idle, \xc3\xbc" "n\xc3\xaf" "code"));
    QVERIFY(!pane->isModified());
    QVERIFY(!autosave.longestTimer().isActive());
    QCOMPARE(shownDayKey, TODAY);
}

// Every key restarts the idle delay; the longest delay still comes.
void AutosaveTest::typingOnIsSavedByTheLongestDelay() {
    AppFixture f("");
    Autosave autosave(*pane, NEVER_MS, 100);
    // Keys at least 10 ms apart: 300 of them outlast the longest delay
    // however busy the machine is, and the idle delay never comes.
    int typed = 0;
    while (storedText(f.path(), TODAY) == "<none>" && typed < 300) {
        typeInto(f.editor(), "x");
        ++typed;
        QTest::qWait(10);
    }
    const std::string stored = storedText(f.path(), TODAY);
    QVERIFY(stored != "<none>");
    QVERIFY(stored.size() <= static_cast<std::size_t>(typed));
    // The next change starts a new longest delay.
    QVERIFY(!autosave.longestTimer().isActive());
    typeInto(f.editor(), "y");
    QVERIFY(autosave.longestTimer().isActive());
}

void AutosaveTest::readOnlyDayIsNotWritten() {
    AppFixture f("today");
    Autosave autosave(*pane, 10, 10);
    const Bytes before = readFileBytes(f.path());
    press(f.editor(), Qt::Key_F3);
    QCOMPARE(shownDayKey, EARLIER);
    typeInto(f.editor(), "refused");
    QTRY_VERIFY(!autosave.idleTimer().isActive() && !autosave.longestTimer().isActive());
    QVERIFY(readFileBytes(f.path()) == before);
}

void AutosaveTest::undoHistoryIsKept() {
    AppFixture f("");
    Autosave autosave(*pane, 10, NEVER_MS);
    typeInto(f.editor(), "one");
    QTRY_COMPARE(storedText(f.path(), TODAY), std::string("one"));
    QVERIFY(f.editor()->SendScintilla(QsciScintillaBase::SCI_CANUNDO) != 0);
    f.editor()->SendScintilla(QsciScintillaBase::SCI_UNDO);
    QCOMPARE(f.text(), QByteArray());
    QVERIFY(pane->isModified());
    f.editor()->SendScintilla(QsciScintillaBase::SCI_REDO);
    QCOMPARE(f.text(), QByteArray("one"));
    QVERIFY(!pane->isModified());
}

// A prompt inside a write runs a nested event loop: the autosave must not
// enter the journal again from there, and comes back once it is done.
void AutosaveTest::waitsForAJournalOperationInProgress() {
    AppFixture f("");
    Autosave autosave(*pane, 10, 10);
    journalUseDepth = 1;
    typeInto(f.editor(), "later");
    QTRY_VERIFY(!autosave.longestTimer().isActive());
    QCOMPARE(storedText(f.path(), TODAY), std::string("<none>"));
    QVERIFY(autosave.idleTimer().isActive());
    journalUseDepth = 0;
    QTRY_COMPARE(storedText(f.path(), TODAY), std::string("later"));
}

// No box comes up in the middle of typing, where the keys meant for the text
// would answer it (Esc gives up and ends the run): the text stays modified,
// and is stored once the file can be written again, without more typing.
void AutosaveTest::failedWriteAsksNothingAndKeepsTheText() {
    AppFixture f("", true, false, askRetryUnlessQuiet);
    Autosave autosave(*pane, 10, 200);
    ModalAnswerer answerer(ModalAnswerer::press(Qt::Key_Escape));
    {
        FullDisk full(*journal);
        typeInto(f.editor(), "kept");
        QTRY_VERIFY(!autosave.idleTimer().isActive());
        typeInto(f.editor(), " on");
        QTRY_VERIFY(!autosave.idleTimer().isActive());
        QVERIFY(pane->isModified());
        QVERIFY(autosave.longestTimer().isActive());
    }
    QCOMPARE(answerer.boxes().size(), std::size_t{0});
    QCOMPARE(f.text(), QByteArray("kept on"));
    QCOMPARE(storedText(f.path(), TODAY), std::string("<none>"));
    QTRY_COMPARE(storedText(f.path(), TODAY), std::string("kept on"));
    QVERIFY(!pane->isModified());
}

// The journal replaced under velk by one with another text of today: the
// autosave goes on in a conflict copy without a box, which comes at F3.
void AutosaveTest::aConflictFoundByAutosaveIsToldAtTheNextPage() {
    AppFixture f("morning");
    Autosave autosave(*pane, 10, NEVER_MS);
    ModalAnswerer answerer;
    const std::string incoming = f.dir.file("incoming.db");
    {
        PasswordCipher other(PASSWORD);
        Journal laptop(incoming, other);
        writeText(laptop, TODAY, "from the laptop");
    }
    QCOMPARE(std::rename(incoming.c_str(), f.path().c_str()), 0);

    typeInto(f.editor(), " and evening");
    QTRY_VERIFY(!pane->isModified());
    QCOMPARE(answerer.boxes().size(), std::size_t{0});
    QCOMPARE(storedText(f.path(), TODAY), std::string("from the laptop"));
    const QStringList copies = QDir(QString::fromStdString(f.dir.path()))
                                   .entryList({"journal.db.conflict-*"}, QDir::Files);
    QCOMPARE(copies.size(), 1);
    const std::string copy = f.dir.file(copies[0].toStdString());
    QCOMPARE(storedText(copy, TODAY), std::string("morning and evening"));

    press(f.editor(), Qt::Key_F3);
    QCOMPARE(answerer.boxes().size(), std::size_t{1});
    const BoxSeen& box = answerer.boxes()[0];
    QCOMPARE(box.caption, QString("Velk"));
    QVERIFY(box.text.contains(QString::fromStdString(f.path())));
    QVERIFY(box.text.contains(QString::fromStdString(copy)));
    QVERIFY(box.text.contains("velk-tool merge"));
    press(f.editor(), Qt::Key_F4);
    QCOMPARE(answerer.boxes().size(), std::size_t{1});
}

QTEST_MAIN(AutosaveTest)
#include "Autosave_test.moc"
