#include "app/ErrorReporting.h"

#include <type_traits>

#include <QtTest>

#include "app/ModalAnswerer_test.h"
#include "journal/Exception.h"
#include "journal/Journal.h"

namespace velk {

using testing::ModalAnswerer;

static_assert(std::is_convertible_v<decltype(&askRetry), RetryPrompt>,
              "askRetry serves as the journal's retry prompt");

class ErrorReportingTest : public QObject {
    Q_OBJECT

private slots:
    void showExceptionShowsTheMessage_data() {
        QTest::addColumn<QString>("message");
        QTest::newRow("system text at the end")
            << QStringLiteral("Can't open \"velk.db\": Permission denied");
        QTest::newRow("non-ASCII") << QStringLiteral(u"The password supplied for \"dagbok-å.db\" is incorrect.");
        QTest::newRow("line break kept") << QStringLiteral("first line\nsecond line");
    }

    void showExceptionShowsTheMessage() {
        QFETCH(QString, message);
        ModalAnswerer answerer;
        showException(Exception(message.toStdU16String(), 0));
        QVERIFY(!answerer.expired());
        QCOMPARE(answerer.boxes().size(), std::size_t{1});
        const testing::BoxSeen& box = answerer.boxes().front();
        QCOMPARE(box.text, message);
        QCOMPARE(box.caption, QStringLiteral("Error"));
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(box.parentClass, QString());  // no owner, even with other windows about
    }

    // The user has been told already: no box, and no waiting for one.
    void showExceptionShowsNothingForAnEmptyMessage() {
        ModalAnswerer answerer;
        showException(Exception(u"", 0));
        QTest::qWait(50);
        QCOMPARE(answerer.boxes().size(), std::size_t{0});
    }

    void askRetryAnswers_data() {
        QTest::addColumn<int>("answer");  // a button to click, or 0 for a key
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("retry");
        QTest::newRow("Retry") << int(QMessageBox::Retry) << 0 << true;
        QTest::newRow("Cancel") << int(QMessageBox::Cancel) << 0 << false;
        QTest::newRow("Enter takes the default") << 0 << int(Qt::Key_Return) << true;
        QTest::newRow("Esc cancels") << 0 << int(Qt::Key_Escape) << false;
    }

    void askRetryAnswers() {
        QFETCH(int, answer);
        QFETCH(int, key);
        QFETCH(bool, retry);
        ModalAnswerer answerer(answer != 0 ? ModalAnswerer::click(QMessageBox::StandardButton(answer))
                                           : ModalAnswerer::press(key));
        const std::u16string message = u"Error while writing: No space left on device\nRetry?";
        QCOMPARE(askRetry(message), retry);
        QVERIFY(!answerer.expired());
        QCOMPARE(answerer.boxes().size(), std::size_t{1});
        const testing::BoxSeen& box = answerer.boxes().front();
        QCOMPARE(box.text, QString::fromStdU16String(message));
        QCOMPARE(box.caption, QStringLiteral("Error"));
        QCOMPARE(box.icon, QMessageBox::Warning);
        QCOMPARE(box.buttons, QMessageBox::Retry | QMessageBox::Cancel);
        QCOMPARE(box.defaultButton, QMessageBox::Retry);
        QCOMPARE(box.parentClass, QString());
    }

};

}  // namespace velk

QTEST_MAIN(velk::ErrorReportingTest)
#include "ErrorReporting_test.moc"
