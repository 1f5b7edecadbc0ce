// The journal changed under a running velk by another program: a cp over
// it before an autosave, a page or a quit; a sync client's new version
// while nothing is unsaved (shown at once) and while something is (saved
// as before: there, or beside it).

#include <fcntl.h>
#include <unistd.h>

#include <QtTest>

#include <cstdio>
#include <functional>

#include "Autosave.h"
#include "LiveReload.h"
#include "QuietSave.h"
#include "journal/ConflictCopies.h"
#include "journal/JournalFile.h"
#include "testing/AppFixture.h"
#include "testing/ModalAnswerer.h"

using namespace velk;
using namespace velk::testing;

namespace {

constexpr DayKey LAPTOP_DAY = makeDayKey(2024, 60);

// A journal file of its own with these texts.
Bytes journalBytes(const TempDir& dir, const std::vector<std::pair<DayKey, std::string>>& texts,
                   const char16_t* password = PASSWORD) {
    const std::string made = dir.file("made.db");
    std::remove(made.c_str());
    {
        PasswordCipher key(password);
        Journal journal(made, key);
        for (const auto& [day, text] : texts) writeText(journal, day, text);
    }
    return readFileBytes(made);
}

// As cp does: the journal's own inode, other bytes.
void copyOver(const std::string& path, const Bytes& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    QVERIFY(fd >= 0);
    QCOMPARE(writeFullyAt(fd, 0, bytes.data(), bytes.size()), 0);
    ::close(fd);
}

// As a sync client does: a new file renamed over the journal.
void renameOver(const TempDir& dir, const std::string& path, const Bytes& bytes) {
    writeFileBytes(dir.file("incoming"), bytes);
    QCOMPARE(std::rename(dir.file("incoming").c_str(), path.c_str()), 0);
}

std::string text(const QByteArray& bytes) { return bytes.toStdString(); }

}  // namespace

class ReplacedJournalTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() {
        journalUseDepth = 0;
        quitByUser = false;
    }

    void aFileCopiedOverIsReadAnewBeforeTheSave_data();
    void aFileCopiedOverIsReadAnewBeforeTheSave();
    void anUnchangedPaneShowsTheNewVersion();
    void unsavedTextIsSavedWhereItBelongs_data();
    void unsavedTextIsSavedWhereItBelongs();
    void aVersionThatLacksDaysMovesTheJournalAside();
    void theJournalsOwnSavesAreNoChange();
};

void ReplacedJournalTest::aFileCopiedOverIsReadAnewBeforeTheSave_data() {
    QTest::addColumn<QString>("copied");
    QTest::addColumn<QString>("save");
    QTest::addColumn<bool>("conflict");
    for (const char* save : {"autosave", "F3", "Esc"}) {
        QTest::addRow("an older copy, %s", save) << "older" << save << true;
        QTest::addRow("another journal, %s", save) << "another" << save << true;
        QTest::addRow("the same journal from another machine, %s", save) << "same" << save << false;
        QTest::addRow("a truncation, %s", save) << "truncation" << save << true;
    }
}

// The README's own restore step, cp BACKUP JOURNAL, while velk is open:
// what cp put there stays byte for byte, nothing is written at an offset
// of the old file, and every day velk had is in the journal or beside it.
void ReplacedJournalTest::aFileCopiedOverIsReadAnewBeforeTheSave() {
    QFETCH(QString, copied);
    QFETCH(QString, save);
    QFETCH(bool, conflict);
    AppFixture f("morning", true, true);
    TempDir data;
    journal->backUpBeforeFirstWrite(data.file("velk/backups"), TODAY);
    ModalAnswerer answerer;
    typeInto(f.editor(), " typed");
    QVERIFY(saveQuietly(*pane));  // an autosave before the cp

    Bytes bytes;
    if (copied == "older") bytes = journalBytes(f.dir, {{EARLIER, "earlier"}});
    if (copied == "another") bytes = journalBytes(f.dir, {{TODAY, "someone else's"}}, u"another password");
    if (copied == "same") {
        bytes = journalBytes(f.dir, {{EARLIER, "earlier"}, {TODAY, "morning typed"}, {LATER, "later"},
                                     {LAPTOP_DAY, "from the laptop"}});
    }
    copyOver(f.path(), bytes);
    typeInto(f.editor(), " more");
    const std::string typed = text(f.text());

    if (save == "autosave") {
        Autosave autosave(*pane, 10, 200);
        typeInto(f.editor(), "!");
        QTRY_VERIFY(!pane->isModified());
    } else if (save == "F3") {
        press(f.editor(), Qt::Key_F3);
    } else {
        QCOMPARE(exitCodeOfLoopAround([&] { press(f.editor(), Qt::Key_Escape); }), 0);
    }
    const std::string saved = save == "autosave" ? typed + "!" : typed;
    QVERIFY(!pane->isModified());

    const std::vector<std::string> copies = findConflictCopies(f.path());
    if (!conflict) {
        QVERIFY(copies.empty());
        QCOMPARE(storedText(f.path(), TODAY), saved);
        QCOMPARE(storedText(f.path(), LAPTOP_DAY), std::string("from the laptop"));
        QCOMPARE(storedText(f.path(), EARLIER), std::string("earlier"));
        return;
    }
    QVERIFY(readFileBytes(f.path()) == bytes);
    QCOMPARE(copies.size(), std::size_t{1});
    QCOMPARE(storedText(copies[0], TODAY), saved);
    QCOMPARE(storedText(copies[0], EARLIER), std::string("earlier"));
    QCOMPARE(storedText(copies[0], LATER), std::string("later"));
    QVERIFY(journal->writesIntoConflictCopy());
    // After a page the notice is shown; else it waits for one.
    std::vector<Notice> notices = journal->takeNotices();
    if (save == "F3") {
        QCOMPARE(answerer.boxes().size(), std::size_t{1});
        QVERIFY(answerer.boxes()[0].text.contains(QString::fromStdString(copies[0])));
        QCOMPARE(shownDayKey, EARLIER);
    } else {
        QCOMPARE(notices.size(), std::size_t{1});
    }
}

// Nothing unsaved, and the other computer's version comes: it is shown at
// once, with its days for F3 and F4, the caret where it was.
void ReplacedJournalTest::anUnchangedPaneShowsTheNewVersion() {
    AppFixture f("the morning's text", true, false);
    LiveReload reload(*pane, 10);
    f.editor()->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, 4);
    renameOver(f.dir, f.path(),
               journalBytes(f.dir, {{EARLIER, "earlier"}, {TODAY, "the morning's text, and the laptop's"},
                                    {LAPTOP_DAY, "the laptop's own day"}}));
    QTRY_COMPARE(f.text(), QByteArray("the morning's text, and the laptop's"));
    QCOMPARE(f.editor()->SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS), 4);
    QVERIFY(!pane->isModified());
    QVERIFY(!f.readOnly());
    QVERIFY(!journal->writesIntoConflictCopy());
    QVERIFY(journal->takeNotices().empty());
    press(f.editor(), Qt::Key_F4);
    QCOMPARE(shownDayKey, LAPTOP_DAY);
    QCOMPARE(f.text(), QByteArray("the laptop's own day"));
    // Typed on from there, it is saved into the new version.
    press(f.editor(), Qt::Key_F3);
    typeInto(f.editor(), " more");
    QVERIFY(saveQuietly(*pane));
    QCOMPARE(storedText(f.path(), TODAY), std::string("the morning's text, and the laptop's more"));
    QVERIFY(findConflictCopies(f.path()).empty());
}

void ReplacedJournalTest::unsavedTextIsSavedWhereItBelongs_data() {
    QTest::addColumn<QString>("laptopsToday");
    QTest::addColumn<bool>("conflict");
    QTest::newRow("the other side left today") << "" << false;
    QTest::newRow("both sides wrote today") << "the laptop's" << true;
}

// Unsaved text and a new version: the pane keeps its text, and the next
// save goes there when the other side left today alone, else beside it.
void ReplacedJournalTest::unsavedTextIsSavedWhereItBelongs() {
    QFETCH(QString, laptopsToday);
    QFETCH(bool, conflict);
    AppFixture f("", true, false);
    LiveReload reload(*pane, 10);
    typeInto(f.editor(), "mine");
    std::vector<std::pair<DayKey, std::string>> laptop{{EARLIER, "earlier"}, {LAPTOP_DAY, "the laptop's day"}};
    if (!laptopsToday.isEmpty()) laptop.emplace_back(TODAY, laptopsToday.toStdString());
    renameOver(f.dir, f.path(), journalBytes(f.dir, laptop));
    QTest::qWait(100);
    QCOMPARE(f.text(), QByteArray("mine"));
    QVERIFY(pane->isModified());
    QVERIFY(saveQuietly(*pane));
    const std::vector<std::string> copies = findConflictCopies(f.path());
    QCOMPARE(copies.size(), std::size_t(conflict ? 1 : 0));
    QCOMPARE(journal->writesIntoConflictCopy(), conflict);
    QCOMPARE(dateLine().endsWith(QStringLiteral(" \u2014 conflict copy")), conflict);
    if (conflict) {
        QCOMPARE(storedText(copies[0], TODAY), std::string("mine"));
        QCOMPARE(storedText(copies[0], EARLIER), std::string("earlier"));
        QCOMPARE(storedText(f.path(), TODAY), laptopsToday.toStdString());
    } else {
        QCOMPARE(storedText(f.path(), TODAY), std::string("mine"));
        QCOMPARE(storedText(f.path(), LAPTOP_DAY), std::string("the laptop's day"));
    }
}

// A version without days that velk holds (an empty file, an old copy) is
// not taken in: velk goes on in a whole copy of its own beside it at once,
// so that those days are on disk in a journal, and says so at the next page.
void ReplacedJournalTest::aVersionThatLacksDaysMovesTheJournalAside() {
    AppFixture f("today's", true, true);
    LiveReload reload(*pane, 10);
    ModalAnswerer answerer;
    renameOver(f.dir, f.path(), Bytes{});
    QTRY_VERIFY(journal->writesIntoConflictCopy());
    QCOMPARE(fileSizeOf(f.path()), std::uint64_t{0});
    const std::vector<std::string> copies = findConflictCopies(f.path());
    QCOMPARE(copies.size(), std::size_t{1});
    for (const auto& [day, expected] : {std::pair(EARLIER, "earlier"), std::pair(TODAY, "today's"),
                                         std::pair(LATER, "later")}) {
        QCOMPARE(storedText(copies[0], day), std::string(expected));
    }
    QCOMPARE(f.text(), QByteArray("today's"));
    QVERIFY(dateLine().endsWith(QStringLiteral(" \u2014 conflict copy")));
    QVERIFY(answerer.boxes().empty());
    press(f.editor(), Qt::Key_F3);
    QCOMPARE(answerer.boxes().size(), std::size_t{1});
    QVERIFY(answerer.boxes()[0].text.contains(QStringLiteral("lacks 3 of the days")));
    QVERIFY(!dateLine().contains(QStringLiteral("conflict copy")));  // an earlier day is shown
}

void ReplacedJournalTest::theJournalsOwnSavesAreNoChange() {
    AppFixture f("", true, false);
    LiveReload reload(*pane, 10);
    for (const char* typed : {"one", " two", " three"}) {
        typeInto(f.editor(), typed);
        QVERIFY(saveQuietly(*pane));
        QTest::qWait(40);
    }
    QCOMPARE(f.text(), QByteArray("one two three"));
    QCOMPARE(journal->name(), f.path());
    QVERIFY(journal->takeNotices().empty());
    QCOMPARE(filesIn(f.dir.path()), std::vector<std::string>{"journal.db"});
}

QTEST_MAIN(ReplacedJournalTest)
#include "ReplacedJournal_test.moc"
