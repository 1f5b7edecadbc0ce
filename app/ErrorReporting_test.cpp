/*
 * Drives the message boxes through real modal calls and checks what they show and return. Such a
 * call returns only once its box is closed, so each test makes a ModalAnswerer before the call to
 * look at the box and answer it from within. After the call the checks read either the boxes it
 * recorded or locals that its callback filled while the box was still open. Tests with many cases
 * take their rows from a _data slot, and two install a translator first to give the buttons
 * mnemonics.
 */
#include "app/ErrorReporting.h"

#include <type_traits>

#include <QScreen>
#include <QTranslator>
#include <QtTest>

#include "journal/Exception.h"
#include "journal/Journal.h"
#include "testing/ModalAnswerer.h"

namespace velk {

using testing::ModalAnswerer;

namespace {

// Gives every standard button a mnemonic, as some desktops' themes and
// translations do ("&Cancel").
class MnemonicTranslator final : public QTranslator {
public:
    QString translate(const char* context, const char* source, const char*, int) const override {
        // Only texts looked up in this one context change, so "Cancel" becomes "&Cancel". For any
        // other the null string means "no translation", and Qt goes on to the next translator or
        // the source text.
        if (QByteArray(context) != "QPlatformTheme") return {};
        return QStringLiteral("&") + QString::fromLatin1(source);
    }
    // No file is loaded, so the base class would call this translator empty, and
    // installTranslator() reports failure for an empty one.
    bool isEmpty() const override { return false; }
};

}  // namespace

static_assert(std::is_convertible_v<decltype(&askRetry), RetryPrompt>,
              "askRetry serves as the journal's retry prompt");

// QTest runs the private slots as tests. One ending in _data is no test itself: it fills the rows
// for its namesake, which runs once per row and reads the columns by name with QFETCH, so column
// names and variable names must match.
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
        // Must come before front(): on a mismatch QCOMPARE returns from the test, so an empty list
        // is never read.
        QCOMPARE(answerer.boxes().size(), std::size_t{1});
        const testing::BoxSeen& box = answerer.boxes().front();
        QCOMPARE(box.text, message);
        QCOMPARE(box.caption, QStringLiteral("Error"));
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(box.parentClass, QString());  // no owner, even with other windows about
    }

    // A name of some 4 KB, with or without spaces to wrap at, leaves the box
    // and its button on the screen; the message keeps its beginning and its
    // end, where the reason is.
    void boxesKeepToTheScreen_data() {
        QTest::addColumn<QString>("kind");  // which box: error, retry or notice
        QTest::addColumn<QString>("name");
        // With "/home/user/" (11) and "velk.db" (7) around them, 580 times 7 characters give a
        // name of 4078, and 450 times 9 give 4068. Both pass the check for more than 4000 in the
        // test. The first offers no space to wrap at, the second has one in each folder.
        const QString folders = QStringLiteral("/home/user/") + QStringLiteral("folder/").repeated(580);
        const QString spaced = QStringLiteral("/home/user/") + QStringLiteral("my notes/").repeated(450);
        const QString file = QStringLiteral("velk.db");
        QTest::newRow("error box, one long word") << QStringLiteral("error") << folders + file;
        QTest::newRow("error box, many words") << QStringLiteral("error") << spaced + file;
        QTest::newRow("retry prompt") << QStringLiteral("retry") << folders + file;
        QTest::newRow("notice") << QStringLiteral("notice") << spaced + file;
    }

    void boxesKeepToTheScreen() {
        QFETCH(QString, kind);
        QFETCH(QString, name);
        QVERIFY(name.size() > 4000);
        const QString message = QStringLiteral("Can't open \"%1\": No such file or directory").arg(name);
        QRect frame;
        QRect button;
        QString shown;
        // Runs while the box is open, so everything is measured before the click that closes it.
        // The button's position is relative to its parent and has to be mapped to the screen
        // before it can be compared with the screen's area.
        ModalAnswerer answerer([&](QMessageBox& box) {
            QAbstractButton* answer = box.buttons().front();
            frame = box.frameGeometry();
            button = QRect(answer->mapToGlobal(QPoint(0, 0)), answer->size());
            shown = box.text();
            answer->click();
        });
        const bool retry = kind == QStringLiteral("retry");
        // Only the retry prompt gets a second line, which is why the expected end of the text
        // differs for it below.
        if (retry) askRetry(message.toStdU16String() + u"\nRetry?");
        else if (kind == QStringLiteral("notice")) showNotice(message.toStdU16String());
        else showException(Exception(message.toStdU16String(), 0));
        QVERIFY(!answerer.expired());
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        QVERIFY2(screen.contains(frame), qPrintable(QStringLiteral("box %1x%2 on a screen of %3x%4")
                                                        .arg(frame.width()).arg(frame.height())
                                                        .arg(screen.width()).arg(screen.height())));
        QVERIFY(screen.contains(button));
        // The name fills the middle of the message, so what is cut has to come out of the name:
        // the opening words with the first folders, and the file name with the reason, must both
        // survive.
        QVERIFY(shown.startsWith(QStringLiteral("Can't open \"/home/user/")));
        QVERIFY(shown.endsWith(retry ? QStringLiteral("velk.db\": No such file or directory\nRetry?")
                                     : QStringLiteral("velk.db\": No such file or directory")));
    }

    // Only what cannot wrap loses its middle: a notice of a few ordinary
    // paragraphs is shown whole, beside a name long enough to be cut.
    void proseIsShownWholeBesideALongName() {
        const QString sentence = QStringLiteral("The journal was replaced while velk had it open, and today's text went beside it. ");
        const QString prose = sentence.repeated(4).trimmed();
        const QString name = QStringLiteral("/home/user/") + QStringLiteral("folder/").repeated(580) + QStringLiteral("velk.db");
        // Four lines, with the name at index 2 and prose on both sides, so that a cut spilling
        // over to a neighbouring line shows in either direction.
        const QString message = prose + u'\n' + prose + QStringLiteral("\n\"") + name + QStringLiteral("\"\n") + prose;
        QString shown;
        QRect frame;
        ModalAnswerer answerer([&](QMessageBox& box) {
            shown = box.text();
            frame = box.frameGeometry();
            box.buttons().front()->click();
        });
        showNotice(message.toStdU16String());
        QVERIFY(!answerer.expired());
        const QStringList paragraphs = shown.split(u'\n');
        QCOMPARE(paragraphs.size(), 4);
        QCOMPARE(paragraphs[0], prose);
        QCOMPARE(paragraphs[1], prose);
        QCOMPARE(paragraphs[3], prose);
        // Uncut, this line would be the name and its two quotes, 4080 characters against 4078;
        // being shorter than the name alone proves that something was taken out.
        QVERIFY(paragraphs[2].size() < name.size());
        QVERIFY(paragraphs[2].startsWith(QStringLiteral("\"/home/user/")));
        QVERIFY(paragraphs[2].endsWith(QStringLiteral("velk.db\"")));
        QVERIFY(QGuiApplication::primaryScreen()->availableGeometry().contains(frame));
    }

    // A name is shown as it is, never read as markup.
    void namesThatLookLikeMarkupShowAsTheyAre() {
        const QString message = QStringLiteral("Can't open \"<b>notes</b> &amp; <i>x.db\": Permission denied");
        // Starts at a value other than the expected one, so the last check fails if the callback
        // never ran. Under AutoText Qt could take this message for rich text and swallow its tags.
        Qt::TextFormat format = Qt::AutoText;
        ModalAnswerer answerer([&](QMessageBox& box) {
            format = box.textFormat();
            box.button(QMessageBox::Ok)->click();
        });
        showException(Exception(message.toStdU16String(), 0));
        QVERIFY(!answerer.expired());
        QCOMPARE(answerer.boxes().front().text, message);
        QCOMPARE(format, Qt::PlainText);
    }

    // The user has been told already: no box, and no waiting for one.
    void showExceptionShowsNothingForAnEmptyMessage() {
        ModalAnswerer answerer;
        showException(Exception(u"", 0));
        // Lets the event loop run, so that a box opened late, after the call returned, would still
        // be seen.
        QTest::qWait(50);
        QCOMPARE(answerer.boxes().size(), std::size_t{0});
    }

    // Both questions, answered with each button and with Enter and Esc.
    void questionsTakeTheirAnswers_data() {
        QTest::addColumn<bool>("retryQuestion");  // askRetry, or askQuitAndLoseText
        QTest::addColumn<int>("answer");  // a button to click, or 0 for a key
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("yes");  // retry, or quit and lose the text
        QTest::newRow("retry: Retry") << true << int(QMessageBox::Retry) << 0 << true;
        QTest::newRow("retry: Cancel") << true << int(QMessageBox::Cancel) << 0 << false;
        QTest::newRow("retry: Enter takes the default") << true << 0 << int(Qt::Key_Return) << true;
        QTest::newRow("retry: Esc cancels") << true << 0 << int(Qt::Key_Escape) << false;
        QTest::newRow("quit: Yes") << false << int(QMessageBox::Yes) << 0 << true;
        QTest::newRow("quit: No") << false << int(QMessageBox::No) << 0 << false;
        QTest::newRow("quit: Enter takes the default, No") << false << 0 << int(Qt::Key_Return) << false;
        QTest::newRow("quit: Esc is No") << false << 0 << int(Qt::Key_Escape) << false;
    }

    void questionsTakeTheirAnswers() {
        QFETCH(bool, retryQuestion);
        QFETCH(int, answer);
        QFETCH(int, key);
        QFETCH(bool, yes);
        const std::u16string retryText = u"Error while writing: No space left on device\nRetry?";
        const QString text = retryQuestion ? QString::fromStdU16String(retryText)
                                           : QStringLiteral("Today's text could not be saved. Quit and lose it?");
        // A row uses either a button or a key. "quit: Enter takes the default, No" has answer 0,
        // so Return is pressed, the default No is taken and the call must give false.
        ModalAnswerer answerer(answer != 0 ? ModalAnswerer::click(QMessageBox::StandardButton(answer))
                                           : ModalAnswerer::press(key));
        QCOMPARE(retryQuestion ? askRetry(retryText) : askQuitAndLoseText(), yes);
        QVERIFY(!answerer.expired());
        QCOMPARE(answerer.boxes().size(), std::size_t{1});
        const testing::BoxSeen& box = answerer.boxes().front();
        QCOMPARE(box.text, text);
        QCOMPARE(box.caption, QStringLiteral("Error"));
        QCOMPARE(box.icon, QMessageBox::Warning);
        QCOMPARE(box.buttons,
                 retryQuestion ? QMessageBox::Retry | QMessageBox::Cancel : QMessageBox::Yes | QMessageBox::No);
        // Retry writes again and No goes back to the text, so Enter typed into either box does not
        // give the text up.
        QCOMPARE(box.defaultButton, retryQuestion ? QMessageBox::Retry : QMessageBox::No);
        QCOMPARE(box.parentClass, QString());
    }

    // A letter, whatever the desktop's mnemonics, never loses the text.
    void askQuitAndLoseTextIgnoresLettersTyped() {
        // Installed before the box is made, since the buttons get their captions as they are
        // created.
        MnemonicTranslator mnemonics;
        QCoreApplication::installTranslator(&mnemonics);
        bool openAfterTyping = false;
        ModalAnswerer answerer([&](QMessageBox& box) {
            QWidget* focus = QApplication::focusWidget();
            // Keys go where real typing would, to the focused widget, if that is inside the box.
            // Without such a focus the box itself gets them.
            QWidget* target = focus && box.isAncestorOf(focus) ? focus : &box;
            // A QMessageBox takes a mnemonic's letter without Alt too, so "&Yes" would answer to
            // y. The letter n is left out because it belongs to No. The key code is counted from
            // Key_A: y is 24 letters on, which gives Key_Y.
            for (const char letter : {'y', 'e', 's'})
                testing::sendKey(target, Qt::Key_A + (letter - 'a'), QString(QChar(letter)));
            QTest::qWait(300);
            openAfterTyping = box.isVisible();
            if (QAbstractButton* no = box.button(QMessageBox::No)) no->click();
        });
        const bool lose = askQuitAndLoseText();
        QCoreApplication::removeTranslator(&mnemonics);
        // The result alone is not enough: a box that a letter had closed as No would give false as
        // well.
        QVERIFY(openAfterTyping);
        QVERIFY(!lose);
    }

    // Typing goes on into a box that came up: a letter must not give up and
    // end the run, whatever mnemonics the desktop gives the buttons.
    void askRetryIgnoresLettersTyped() {
        MnemonicTranslator mnemonics;
        QCoreApplication::installTranslator(&mnemonics);
        bool openAfterTyping = false;
        ModalAnswerer answerer([&](QMessageBox& box) {
            QWidget* focus = QApplication::focusWidget();
            QWidget* target = focus && box.isAncestorOf(focus) ? focus : &box;
            // Here c is the dangerous letter, as it would click "&Cancel" and make askRetry return
            // false. The letter r is left out, being Retry's own.
            for (const char letter : {'c', 'a', 'n', 'o'})
                testing::sendKey(target, Qt::Key_A + (letter - 'a'), QString(QChar(letter)));
            QTest::qWait(300);  // a mnemonic clicks its button after 100 ms
            openAfterTyping = box.isVisible();
            if (QAbstractButton* retry = box.button(QMessageBox::Retry)) retry->click();
        });
        const bool retry = askRetry(u"Error while writing: No space left on device\nRetry?");
        QCoreApplication::removeTranslator(&mnemonics);
        QVERIFY(openAfterTyping);
        QVERIFY(retry);
        QVERIFY(!answerer.expired());
    }
};

}  // namespace velk

// Supplies main() with the application object that the boxes require. The moc include after it is
// needed because the Q_OBJECT class is defined in a .cpp.
QTEST_MAIN(velk::ErrorReportingTest)
#include "ErrorReporting_test.moc"
