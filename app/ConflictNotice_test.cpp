#include "app/ConflictNotice.h"

#include <QDir>
#include <QtTest>

#include <string>
#include <vector>

#include "journal/ErrorTexts.h"

namespace velk {

class ConflictNoticeTest : public QObject {
    Q_OBJECT

private slots:
    void noticeSaysHowManyAndTheCommand_data() {
        QTest::addColumn<QString>("journal");
        QTest::addColumn<QStringList>("copies");
        QTest::addColumn<QString>("notice");
        QTest::newRow("one") << "/home/anna/velk.db"
                             << QStringList{"/home/anna/velk.sync-conflict-20261221-101010-ABCDEFG.db"}
                             << "There is a conflict copy of this journal beside it, left by a sync "
                                "program or by velk. To fold it into the journal, quit velk and "
                                "run:\n\nvelk-tool merge --remove-merged /home/anna/velk.db "
                                "/home/anna/velk.sync-conflict-20261221-101010-ABCDEFG.db";
        QTest::newRow("two, quoted")
            << "/home/anna/My Journal/velk.db"
            << QStringList{"/home/anna/My Journal/velk (Anna's conflicted copy 2026-12-21).db",
                           "/home/anna/My Journal/velk.db.conflict-20261222-070000"}
            << "There are 2 conflict copies of this journal beside it, left by a sync program or "
               "by velk. To fold them into the journal, quit velk and run:\n\n"
               "velk-tool merge --remove-merged '/home/anna/My Journal/velk.db' "
               "'/home/anna/My Journal/velk (Anna'\\''s conflicted copy 2026-12-21).db' "
               "'/home/anna/My Journal/velk.db.conflict-20261222-070000'";
        // Named from where velk started: the command works from any folder.
        const auto here = [](const char* name) {
            return QString::fromStdString(shellWord((QDir::currentPath() + name).toStdString()));
        };
        QTest::newRow("relative") << "velk.db" << QStringList{"./velk (conflicted copy 2026-12-21).db"}
                                  << "There is a conflict copy of this journal beside it, left by a "
                                     "sync program or by velk. To fold it into the journal, quit "
                                     "velk and run:\n\nvelk-tool merge --remove-merged " +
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
