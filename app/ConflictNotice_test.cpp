/*
 * Checks the conflict copy notice from its wording down to what a shell makes of the command in
 * it. The wording is compared both as plain text and as a message box holds it, so setNoticeText
 * is tested along with it. Awkward file names then go through a real bash to a stub velk-tool that
 * records its arguments, and commands too big for the box must be left out whole. The tests need
 * bash, and a screen with room for the expected commands.
 */
#include "app/ConflictNotice.h"

#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <string>
#include <vector>

#include "app/ErrorReporting.h"
#include "journal/ErrorTexts.h"

namespace velk {
namespace {

// The box's text as a notice sets it.
QString boxText(const Notice& notice) {
    // Built as showNotice builds its box but never executed, so the test needs nobody to press OK.
    QMessageBox box(QMessageBox::Information, QStringLiteral("Velk"), QString(), QMessageBox::Ok);
    setNoticeText(box, notice);
    return box.text();
}

// The command as it stands in the box's text: its first line to its last,
// as a user would select and copy it.
QString commandIn(const QString& text) {
    // The slash at the end tells the command from prose that mentions velk-tool merge: it matches
    // only before an absolute journal path that needs no quotes. setNoticeText puts the command
    // last, so all that follows belongs to it.
    const qsizetype start = text.indexOf(QStringLiteral("velk-tool merge --remove-merged /"));
    return start < 0 ? QString() : text.mid(start);
}

// Names are compared as bytes, since some below are not valid UTF-8 and would change on the way
// through a QString.
QByteArray bytes(const std::string& text) { return QByteArray(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

// QtTest runs each test once for every row that the slot of the same name with _data adds.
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
                                "program or by velk.\n\nTo fold it into the journal, quit velk and "
                                "run:\n\nvelk-tool merge --remove-merged /home/anna/velk.db \\\n"
                                "    /home/anna/velk.sync-conflict-20261221-101010-ABCDEFG.db";
        // An apostrophe cannot stand inside single quotes, so the quote is closed, an escaped one
        // added and the quote opened again: Anna's becomes Anna'\''s.
        QTest::newRow("two, quoted")
            << "/home/anna/My Journal/velk.db"
            << QStringList{"/home/anna/My Journal/velk (Anna's conflicted copy 2026-12-21).db",
                           "/home/anna/My Journal/velk.db.conflict-20261222-070000"}
            << "There are 2 conflict copies of this journal beside it, left by a sync program or "
               "by velk.\n\nTo fold them into the journal, quit velk and run:\n\n"
               "velk-tool merge --remove-merged '/home/anna/My Journal/velk.db' \\\n"
               "    '/home/anna/My Journal/velk (Anna'\\''s conflicted copy 2026-12-21).db' \\\n"
               "    '/home/anna/My Journal/velk.db.conflict-20261222-070000'";
        // Named from where velk started: the command works from any folder.
        const auto here = [](const char* name) {
            // Left to shellWord, because the folder the test runs in is not known beforehand and
            // may need quotes itself.
            return QString::fromStdString(shellWord((QDir::currentPath() + name).toStdString()));
        };
        // The expected path has lost its "./": run in /tmp, ./velk (...).db must come out as
        // /tmp/velk (...).db.
        QTest::newRow("relative") << "velk.db" << QStringList{"./velk (conflicted copy 2026-12-21).db"}
                                  << "There is a conflict copy of this journal beside it, left by a "
                                     "sync program or by velk.\n\nTo fold it into the journal, quit "
                                     "velk and run:\n\nvelk-tool merge --remove-merged " +
                                         here("/velk.db") + " \\\n    " +
                                         here("/velk (conflicted copy 2026-12-21).db");
    }

    void noticeSaysHowManyAndTheCommand() {
        QFETCH(QString, journal);
        QFETCH(QStringList, copies);
        QFETCH(QString, notice);
        std::vector<std::string> paths;
        for (const QString& copy : copies) paths.push_back(copy.toStdString());
        const Notice made = conflictCopiesNotice(journal.toStdString(), paths);
        QCOMPARE(QString::fromStdString(wholeText(made)), notice);
        // Equal to the whole text only if the box shortened nothing, so names in these rows have
        // to stay short.
        QCOMPARE(boxText(made), notice);
    }

    // Names that anyone who can drop a file into a synced folder can plant:
    // the command copied from the box and pasted into bash, with velk-tool
    // a stub, hands it exactly the names, and nothing else runs.
    void pastedCommandGivesExactlyTheNames_data() {
        QTest::addColumn<QList<QByteArray>>("names");
        // With plain quotes around it, the third name would end the quote after x, run touch with
        // ${IFS} as its space and hide the rest behind the #.
        const QList<QByteArray> planted = {
            "velk (Anna's conflicted copy 2026-12-21).db",
            "velk (conflicted copy 2026-12-21 ;:;:;:).db",
            "velk (x';touch${IFS}PWNED;#'s conflicted copy 2026-12-21).db",
            "velk (';touch PWNED;' conflicted copy 2026-12-21).db",
        };
        QTest::newRow("four planted Dropbox names") << planted;
        // All four share one command first, then each has its own, so a failing row points at the
        // name.
        for (const QByteArray& name : planted) QTest::newRow(name.constData()) << QList<QByteArray>{name};
        // These strain the box's text as well as the shell: line breaks, control characters and
        // bytes that are not UTF-8 must reach bash intact through a QString. Each gets /j/ in
        // front later, so -rf.db does not arrive as an option.
        const QList<QByteArray> hostile = {
            "$(touch PWNED).db",
            "`touch PWNED`.db",
            "a\nb;touch PWNED\n.db",
            "\r;touch PWNED;\r.db",
            "tab\there.db",
            "back\\slash\\'.db",
            "\xff\xfe not UTF-8 \xc3.db",
            "bell\x07 and escape \x1b[31m.db",
            "turned \xe2\x80\xae\x62\x64.txt",
            "\"double\" and 'single' and $HOME and !!.db",
            "caf\xc3\xa9 \xf0\x9f\x98\x80.db",
            "*.db",
            "-rf.db",
            "semi;colon&and|pipe>out<in.db",
        };
        // Percent-encoded to keep line breaks and control characters out of the test's output:
        // *.db is listed as %2A.db.
        for (const QByteArray& name : hostile) QTest::newRow(name.toPercentEncoding().constData()) << QList<QByteArray>{name};
    }

    void pastedCommandGivesExactlyTheNames() {
        QFETCH(QList<QByteArray>, names);
        // A fresh folder is the shell's working directory, so a file created there by a name shows
        // in the listing at the end.
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString stubs = work.filePath(QStringLiteral("bin"));
        QVERIFY(QDir().mkpath(stubs));
        QFile stub(stubs + QStringLiteral("/velk-tool"));
        QVERIFY(stub.open(QIODevice::WriteOnly));
        // Ends each argument with a NUL, the one byte an argument cannot contain, so a line break
        // inside a name is not mistaken for the end of it.
        stub.write("#!/bin/bash\nprintf '%s\\0' \"$@\" > \"$ARGS_OUT\"\n");
        stub.close();
        QVERIFY(stub.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));

        // The paths are made up and need not exist: the command only carries them to the stub.
        const std::string journal = "/j/velk.db";
        std::vector<std::string> copies;
        for (const QByteArray& name : names) copies.push_back("/j/" + name.toStdString());
        const QString pasted = commandIn(boxText(conflictCopiesNotice(journal, copies)));
        QVERIFY2(!pasted.isEmpty(), "the command is shown");

        QProcess shell;
        shell.setWorkingDirectory(work.path());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The stub's folder comes first, so an installed velk-tool is not run in its place.
        environment.insert(QStringLiteral("PATH"), stubs + QStringLiteral(":/usr/bin:/bin"));
        // Told through the environment, so that the arguments recorded are just those the pasted
        // command gave.
        environment.insert(QStringLiteral("ARGS_OUT"), work.filePath(QStringLiteral("args")));
        shell.setProcessEnvironment(environment);
        shell.start(QStringLiteral("bash"), {QStringLiteral("-c"), pasted});
        QVERIFY(shell.waitForFinished(10000));
        // Quotes left open would be a syntax error, which bash reports with an exit code other
        // than zero.
        QCOMPARE(shell.exitCode(), 0);

        QFile args(work.filePath(QStringLiteral("args")));
        QVERIFY(args.open(QIODevice::ReadOnly));
        QList<QByteArray> seen = args.readAll().split('\0');
        seen.removeLast();  // after the last NUL
        QList<QByteArray> expected{"merge", "--remove-merged", bytes(journal)};
        for (const std::string& copy : copies) expected << bytes(copy);
        // Checks count, order and bytes at once: a name broken at a space would make the list
        // longer.
        QCOMPARE(seen, expected);
        // Only the stub's folder and its output belong here; a PWNED file would be a third entry.
        QCOMPARE(QDir(work.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 (QStringList{QStringLiteral("args"), QStringLiteral("bin")}));
    }

    // Where the command would not fit the screen, the box shows none of it,
    // not a part: it says how to give the copies to velk-tool merge instead.
    void aCommandTooLongIsNotShownAtAll_data() {
        QTest::addColumn<int>("copies");
        QTest::addColumn<int>("nameLength");
        // Too many lines: with one for each copy, the command far exceeds half the lines a box has
        // room for.
        QTest::newRow("5,000 copies") << 5000 << 40;
        // A single copy takes few lines, so here the width has to rule the command out: 2,000
        // letters against a line of at most 904 pixels (a 1024 pixel screen less 120).
        QTest::newRow("one name wider than the box") << 1 << 2000;
    }

    void aCommandTooLongIsNotShownAtAll() {
        QFETCH(int, copies);
        QFETCH(int, nameLength);
        std::vector<std::string> names;
        for (int i = 0; i < copies; ++i) {
            // The number at the end keeps the names distinct, from -1 up to -5000.
            names.push_back("/j/" + std::string(static_cast<std::size_t>(nameLength), 'x') +
                            ".conflict-20261221-101010-" + std::to_string(i + 1));
        }
        const QString text = boxText(conflictCopiesNotice("/j/velk.db", names));
        QVERIFY2(!text.contains(QStringLiteral("velk-tool merge --remove-merged /")), qPrintable(text.left(300)));
        // Thirty letters, fewer than the 40 or 2,000 in a name, so a long piece of a shortened
        // name is caught too.
        QVERIFY(!text.contains(QStringLiteral("xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx")));
        // Without the command the user still needs a way on, so the box has to point to the tool's
        // help.
        QVERIFY(text.contains(QStringLiteral("velk-tool merge --help")));
        QVERIFY(text.contains(QStringLiteral("ls")));
    }
};

}  // namespace velk

// Creates the QApplication that QMessageBox and the font metrics depend on.
QTEST_MAIN(velk::ConflictNoticeTest)
#include "ConflictNotice_test.moc"
