#include "app/ConflictNotice.h"

#include <QDir>
#include <QProcess>
#include <QtTest>

#include <string>
#include <vector>

namespace velk {

class ConflictNoticeTest : public QObject {
    Q_OBJECT

private slots:
    // Each word, quoted, comes back from a real shell as it went in.
    void shellQuotedWordsSurviveTheShell_data() {
        QTest::addColumn<QString>("word");
        QTest::addColumn<bool>("quoted");
        QTest::newRow("plain path") << "/home/anna/velk.db" << false;
        QTest::newRow("space") << "/home/anna/My Journal/velk.db" << true;
        QTest::newRow("parentheses") << "velk (conflicted copy 2026-12-21).db" << true;
        QTest::newRow("single quote") << "velk (Anna's conflicted copy 2026-12-21).db" << true;
        QTest::newRow("dollar and backquote") << "$HOME/`id`/velk.db" << true;
        QTest::newRow("glob") << "/home/*/velk?.db" << true;
        QTest::newRow("backslash and double quote") << "a\\b\"c" << true;
        QTest::newRow("tilde") << "~/velk.db" << true;
        QTest::newRow("non-ASCII") << QString::fromUtf8("/home/jörg/dagbok.db") << true;
        QTest::newRow("line break") << "two\nlines" << true;
        QTest::newRow("empty") << "" << true;
    }

    void shellQuotedWordsSurviveTheShell() {
        QFETCH(QString, word);
        QFETCH(bool, quoted);
        const std::string original = word.toStdString();
        const std::string asShellWord = shellQuoted(original);
        QCOMPARE(asShellWord != original, quoted);
        QProcess shell;
        shell.start("sh", {"-c", QString::fromStdString("printf '%s' " + asShellWord)});
        QVERIFY(shell.waitForFinished(10000));
        QCOMPARE(shell.readAllStandardOutput().toStdString(), original);
    }

    void noticeSaysHowManyAndTheCommand_data() {
        QTest::addColumn<QString>("journal");
        QTest::addColumn<QStringList>("copies");
        QTest::addColumn<QString>("notice");
        QTest::newRow("one") << "/home/anna/velk.db"
                             << QStringList{"/home/anna/velk.sync-conflict-20261221-101010-ABCDEFG.db"}
                             << "There is a conflict copy of this journal beside it, left by a sync "
                                "program or by velk. To fold it into the journal, quit velk and "
                                "run:\n\nvelk-tool merge /home/anna/velk.db "
                                "/home/anna/velk.sync-conflict-20261221-101010-ABCDEFG.db";
        QTest::newRow("two, quoted")
            << "/home/anna/My Journal/velk.db"
            << QStringList{"/home/anna/My Journal/velk (Anna's conflicted copy 2026-12-21).db",
                           "/home/anna/My Journal/velk.db.conflict-20261222-070000"}
            << "There are 2 conflict copies of this journal beside it, left by a sync program or "
               "by velk. To fold them into the journal, quit velk and run:\n\n"
               "velk-tool merge '/home/anna/My Journal/velk.db' "
               "'/home/anna/My Journal/velk (Anna'\\''s conflicted copy 2026-12-21).db' "
               "'/home/anna/My Journal/velk.db.conflict-20261222-070000'";
        // Named from where velk started: the command works from any folder.
        const auto here = [](const char* name) {
            return QString::fromStdString(shellQuoted((QDir::currentPath() + name).toStdString()));
        };
        QTest::newRow("relative") << "velk.db" << QStringList{"./velk (conflicted copy 2026-12-21).db"}
                                  << "There is a conflict copy of this journal beside it, left by a "
                                     "sync program or by velk. To fold it into the journal, quit "
                                     "velk and run:\n\nvelk-tool merge " +
                                         here("/velk.db") + " " +
                                         here("/velk (conflicted copy 2026-12-21).db");
    }

    void noticeSaysHowManyAndTheCommand() {
        QFETCH(QString, journal);
        QFETCH(QStringList, copies);
        QFETCH(QString, notice);
        std::vector<std::string> paths;
        for (const QString& copy : copies) paths.push_back(copy.toStdString());
        QCOMPARE(QString::fromStdU16String(conflictCopiesNotice(journal.toStdString(), paths)), notice);
    }
};

}  // namespace velk

QTEST_MAIN(velk::ConflictNoticeTest)
#include "ConflictNotice_test.moc"
