// Which day is today for velk: the journal day of the moment it starts, the
// same rule as velk-tool's, also in the night after a clock change. The
// program runs as its own process (velk_program_harness), with the zone and
// a clock that stands still set in its environment.

#include <QProcess>
#include <QtTest>

#include "testing/AppFixture.h"
#include "testing/ClockChangeNights.h"

using namespace velk;
using namespace velk::testing;

class TodayTest : public QObject {
    Q_OBJECT

private slots:
    void textTypedInTheNightAfterAClockChangeGoesToTheDayBefore_data();
    void textTypedInTheNightAfterAClockChangeGoesToTheDayBefore();
};

void TodayTest::textTypedInTheNightAfterAClockChangeGoesToTheDayBefore_data() {
    QTest::addColumn<int>("night");
    for (int i = 0; i < static_cast<int>(std::size(CLOCK_CHANGE_NIGHTS)); ++i) {
        const ClockChangeNight& night = CLOCK_CHANGE_NIGHTS[i];
        QTest::newRow((std::string(night.zone) + ", " + night.what).c_str()) << i;
    }
}

// The night after a spring-forward is 23 hours long: a step back of 86,400
// seconds from Monday 00:30 lands on Saturday.
void TodayTest::textTypedInTheNightAfterAClockChangeGoesToTheDayBefore() {
    QFETCH(int, night);
    const ClockChangeNight& at = CLOCK_CHANGE_NIGHTS[night];
    TempDir dir;
    const std::string path = dir.file("j.db");
    {
        PasswordCipher cipher(PASSWORD);
        Journal written(path, cipher);
        writeText(written, EARLIER, "kept");
    }
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TZ", at.zone);
    environment.insert("VELK_FIXED_CLOCK", QString::number(at.moment));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(VELK_PROGRAM_HARNESS),
                  {"secret", QString::fromStdString(path), "type:written in the night", "key:Esc"});
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(storedText(path, at.day), std::string("written in the night"));
    QCOMPARE(storedText(path, at.day - 1), std::string("<none>"));
    QCOMPARE(storedText(path, at.day + 1), std::string("<none>"));
}

QTEST_MAIN(TodayTest)
#include "Today_test.moc"
