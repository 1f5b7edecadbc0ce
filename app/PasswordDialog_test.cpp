/*
 * Drives the password dialog the way a user would and checks what comes out: the result, the
 * shared password buffer, the error boxes and the window itself. runAskPassword() queues a script,
 * then blocks in askPassword(); the script runs in the dialog's event loop, sends keys to the
 * focused line, and the findings come back in a Run. The `_data` slots supply rows for the test of
 * the same name. Tests share the one buffer behind passwordBuffer(), so it is wiped before each of
 * them. The last two tests show a PasswordDialog directly, without askPassword().
 */
#include "app/PasswordDialog.h"

#include <algorithm>
#include <functional>

#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QWindow>
#include <QtTest>

#include "app/MaskedLineEdit.h"
#include "testing/ModalAnswerer.h"

namespace velk {

using testing::BoxSeen;
using testing::ModalAnswerer;
using testing::sendKey;
using testing::typeText;

namespace {

using Script = std::function<void(PasswordDialog& dialog, QWidget& keyTarget)>;

// What one call of askPassword() left behind, collected for checking after the dialog has ended.
// The initial values are chosen so that a script that never ran fails the tests.
struct Run {
    bool accepted = false;
    std::vector<BoxSeen> boxes;
    bool expired = false;        // the watchdog had to end the dialog
    bool lineHadFocus = false;   // keys went where a keyboard sends them
    // Starts at 1, not 0: the tests expect 0, so a dialog whose finished signal was never seen
    // cannot pass by default.
    std::size_t lineLengthAtEnd = 1;
};

// askPassword() with `script` acting as the user once the dialog is up.
// Error boxes are answered with Enter, in the box itself.
Run runAskPassword(const Script& script, bool twice = false) {
    Run run;
    // Must exist before askPassword() blocks, because error boxes open and have to be answered
    // while that call is still running.
    ModalAnswerer answerer(ModalAnswerer::press(Qt::Key_Return));
    // Queued before askPassword() is called, since that call returns only when the dialog has
    // ended. The zero timeout fires once an event loop is running, by which time the dialog is the
    // active modal widget. Capturing by reference works because this frame waits in askPassword()
    // meanwhile.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<PasswordDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) return;  // the watchdog ends whatever is open
        auto* line = dialog->findChild<MaskedLineEdit*>();
        // Read at the finished signal, while the line still exists; it belongs to the dialog and
        // need not outlive it.
        QObject::connect(dialog, &QDialog::finished, [&run, line] { run.lineLengthAtEnd = line->length(); });
        // The keyboard focus arrives once the window system has activated the dialog.
        run.lineHadFocus = QTest::qWaitFor([line] { return QApplication::focusWidget() == line; });
        // Keys go to whatever really has the focus. If the focus never arrived the script still
        // gets the line, so the dialog can end normally and lineHadFocus reports the failure.
        script(*dialog, run.lineHadFocus ? *QApplication::focusWidget() : *line);
    });
    run.accepted = askPassword(twice);
    run.boxes = answerer.boxes();
    run.expired = answerer.expired();
    return run;
}

// Looks at all PASSWORD_UNITS units instead of stopping at the first zero, so remains of a
// password behind a terminator are noticed too.
bool bufferIsZero() {
    return std::all_of(passwordBuffer(), passwordBuffer() + PASSWORD_UNITS,
                       [](char16_t unit) { return unit == u'\0'; });
}

// Repeats the alphabet: numbered(28) ends in "zab". A shorter result is always the beginning of a
// longer one, which the rows rely on when they erase numbered(300) down to numbered(255).
QString numbered(int length) {
    QString text;
    for (int i = 0; i < length; ++i) text.append(QChar(u'a' + i % 26));
    return text;
}

enum class Ending { Enter, KeypadEnter, Esc, WindowClose };

}  // namespace
}  // namespace velk

// Lets QTest carry an Ending in a data column and QFETCH take it out again. The macro specialises
// a Qt template and has to stand at global scope, hence the namespace closed before it and
// reopened after it.
Q_DECLARE_METATYPE(velk::Ending)

namespace velk {

class PasswordDialogTest : public QObject {
    Q_OBJECT

private slots:
    // QTest calls this before every test function and every data row, so a password accepted in
    // one row cannot satisfy the checks of the next.
    void init() { wipePassword(); }

    // Rows around the limit of 255 UTF-16 units. `stored` is compared only for accepted rows; a
    // rejected row must leave the buffer zero.
    void lengthsDecideTheResult_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<int>("backspaces");
        QTest::addColumn<QString>("message");  // empty: accepted
        QTest::addColumn<QString>("stored");

        const QString none = QStringLiteral("No characters entered.");
        const QString tooMany = QStringLiteral("Too many characters.");
        QTest::newRow("0") << QString() << QString() << 0 << none << QString();
        QTest::newRow("0 after erasing") << QStringLiteral("ab") << QString() << 2 << none << QString();
        QTest::newRow("1") << QStringLiteral("x") << QString() << 0 << QString() << QStringLiteral("x");
        QTest::newRow("255") << numbered(255) << QString() << 0 << QString() << numbered(255);
        QTest::newRow("256") << numbered(256) << QString() << 0 << tooMany << QString();
        QTest::newRow("300 pasted") << QString() << numbered(300) << 0 << tooMany << QString();
        // The line has to keep all 300 units and judge them only at Enter: 300 - 45 = 255 is
        // accepted. A line that stopped taking text at 256 would be left with 211 here.
        QTest::newRow("300 erased to 255") << numbered(300) << QString() << 45 << QString() << numbered(255);
        // A paste ends at the first line break: "cd\nef" adds only "cd" to the typed "ab".
        QTest::newRow("typed then pasted") << QStringLiteral("ab") << QStringLiteral("cd\nef") << 0
                                           << QString() << QStringLiteral("abcd");
        const QString foreign = QStringLiteral(u"Grüße Ωμέγα 日本 😀");
        QTest::newRow("non-ASCII") << foreign << QString() << 0 << QString() << foreign;
        // 255 units, the last two of them one character.
        const QString pairAtEnd = numbered(253) + QStringLiteral(u"😀");
        QTest::newRow("255 units ending in a pair") << pairAtEnd << QString() << 0 << QString() << pairAtEnd;
        // The limit counts units, not characters: 254 letters and one surrogate pair are 255
        // characters but 256 units, one too many.
        QTest::newRow("256 units ending in a pair") << numbered(254) + QStringLiteral(u"😀") << QString()
                                                    << 0 << tooMany << QString();
    }

    void lengthsDecideTheResult() {
        QFETCH(QString, typed);
        QFETCH(QString, pasted);
        QFETCH(int, backspaces);
        QFETCH(QString, message);
        QFETCH(QString, stored);

        // The order matters: typed text first, then the paste, then the erasing, and Enter last
        // because it ends the dialog.
        const Run run = runAskPassword([&](PasswordDialog&, QWidget& target) {
            typeText(&target, typed);
            if (!pasted.isEmpty()) {
                QGuiApplication::clipboard()->setText(pasted);
                // The event carries the control character a keyboard would deliver with Ctrl+V; if
                // it were inserted as text, the comparison with `stored` would fail.
                sendKey(&target, Qt::Key_V, QStringLiteral("\x16"), Qt::ControlModifier);
            }
            for (int i = 0; i < backspaces; ++i) sendKey(&target, Qt::Key_Backspace);
            sendKey(&target, Qt::Key_Return, QStringLiteral("\r"));
        });

        QVERIFY(!run.expired);
        QVERIFY(run.lineHadFocus);
        // Holds for accepted and rejected entries alike: the line is empty by the time the dialog
        // reports its end.
        QCOMPARE(run.lineLengthAtEnd, std::size_t{0});
        if (message.isEmpty()) {
            QVERIFY(run.accepted);
            QCOMPARE(run.boxes.size(), std::size_t{0});
            QCOMPARE(QString::fromUtf16(passwordBuffer()), stored);
            QCOMPARE(passwordBuffer()[stored.size()], u'\0');
            // After acceptance the buffer belongs to the caller, who has to wipe it; in the
            // rejected branch it must be zero without any such call.
            wipePassword();
            QVERIFY(bufferIsZero());
        } else {
            QVERIFY(!run.accepted);
            QVERIFY(bufferIsZero());
            // One Enter closed the box, and the dialog ended with it: one attempt.
            QCOMPARE(run.boxes.size(), std::size_t{1});
            const BoxSeen& box = run.boxes.front();
            QCOMPARE(box.text, message);
            QCOMPARE(box.caption, QStringLiteral("Error"));
            QCOMPARE(box.icon, QMessageBox::NoIcon);
            QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
            QCOMPARE(box.parentClass, QStringLiteral("velk::PasswordDialog"));
        }
    }

    // Enter and Esc end the dialog and are never typed; keys that are neither
    // text nor one of them leave the dialog open and the text as it was.
    void endingKeys_data() {
        QTest::addColumn<Ending>("ending");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("Enter") << Ending::Enter << true;
        QTest::newRow("keypad Enter") << Ending::KeypadEnter << true;
        QTest::newRow("Esc") << Ending::Esc << false;
        QTest::newRow("window manager close") << Ending::WindowClose << false;
    }

    // Sends the keys that must not end the dialog first, then the one ending under test. A
    // cancelled dialog shows no error box and leaves nothing in the buffer, although text had been
    // typed.
    void endingKeys() {
        QFETCH(Ending, ending);
        QFETCH(bool, accepted);

        bool openAfterOtherKeys = false;
        const Run run = runAskPassword([&](PasswordDialog& dialog, QWidget& target) {
            typeText(&target, QStringLiteral("abc"));
            sendKey(&target, Qt::Key_Tab, QStringLiteral("\t"));
            sendKey(&target, Qt::Key_F4, QString(), Qt::AltModifier);
            sendKey(&target, Qt::Key_W, QStringLiteral("\x17"), Qt::ControlModifier);
            // Space is text, unlike the three keys before it: it accounts for the blank in the
            // expected "abc " and shows that the line still takes input after them.
            sendKey(&target, Qt::Key_Space, QStringLiteral(" "));
            // Noted before the ending key is sent, since afterwards the dialog is closed in every
            // case.
            openAfterOtherKeys = dialog.isVisible();
            switch (ending) {
            case Ending::Enter: sendKey(&target, Qt::Key_Return, QStringLiteral("\r")); break;
            case Ending::KeypadEnter:
                sendKey(&target, Qt::Key_Enter, QStringLiteral("\r"), Qt::KeypadModifier);
                break;
            case Ending::Esc: sendKey(&target, Qt::Key_Escape, QStringLiteral("\x1b")); break;
            // Closes the native window, so the request reaches the dialog as a close event, the
            // way the title bar's close box would send it.
            case Ending::WindowClose: dialog.windowHandle()->close(); break;
            }
        });

        QVERIFY(!run.expired);
        QVERIFY(openAfterOtherKeys);
        QCOMPARE(run.accepted, accepted);
        QCOMPARE(run.boxes.size(), std::size_t{0});
        QCOMPARE(run.lineLengthAtEnd, std::size_t{0});
        if (accepted) {
            QCOMPARE(QString::fromUtf16(passwordBuffer()), QStringLiteral("abc "));
        } else {
            QVERIFY(bufferIsZero());
        }
    }

    // A new journal's password, asked twice in the one dialog: the second
    // entry must be the first again, or nothing is confirmed.
    void askedTwice_data() {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");  // empty: Esc instead of a second entry
        QTest::addColumn<QString>("message");  // the box after the second Enter; empty: none
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("warning");  // shown while confirming; empty: none

        const QString mismatch = QStringLiteral("The passwords do not match.");
        // The warning, and how to make the whole password count.
        const auto counting = [](int counted, int of) {
            return QStringLiteral("Only the first %1 of its %2 characters count.\n"
                                  "velk-tool rekey --harden makes every one count.")
                .arg(counted)
                .arg(of);
        };
        QTest::newRow("the same") << "geheim" << "geheim" << QString() << true
                                  << counting(3, 6);
        // Together with the next row this marks the edge of the warning: 16 characters bring none,
        // 15 bring "the first 8 of its 15".
        QTest::newRow("the same, 16 characters") << numbered(16) << numbered(16) << QString() << true
                                                 << QString();
        QTest::newRow("the same, 15 characters") << numbered(15) << numbered(15) << QString() << true
                                                 << counting(8, 15);
        const QString foreign = QStringLiteral(u"Grüße Ωμέγα 日本 😀 and more");
        QTest::newRow("the same, non-ASCII") << foreign << foreign << QString() << true << QString();
        QTest::newRow("one letter differs") << "geheim" << "geheiM" << mismatch << false
                                            << counting(3, 6);
        QTest::newRow("one letter more") << "geheim" << "geheim1" << mismatch << false
                                         << counting(3, 6);
        // Both entries have 16 characters and begin with "abcdefgh". Comparing only that half
        // would accept them, so this row requires the comparison to cover the whole entry.
        QTest::newRow("only the counted half the same")
            << numbered(16) << numbered(8) + "XXXXXXXX" << mismatch << false << QString();
        QTest::newRow("Esc instead") << "geheim" << QString() << QString() << false
                                     << counting(3, 6);
    }

    // Types the first entry, inspects the dialog between the two Enters, then confirms or cancels.
    // The same target serves both entries, because the dialog stays open and reuses its line.
    void askedTwice() {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QString, message);
        QFETCH(bool, accepted);
        QFETCH(QString, warning);

        QString captionBefore, captionAfter, warningShown;
        // Any value but 0 would do: the check below expects 0, so it fails if the script never got
        // as far as reading the length.
        std::size_t lengthWhenAsked = 99;
        const Run run = runAskPassword(
            [&](PasswordDialog& dialog, QWidget& target) {
                captionBefore = dialog.windowTitle();
                typeText(&target, first);
                sendKey(&target, Qt::Key_Return, QStringLiteral("\r"));
                captionAfter = dialog.windowTitle();
                lengthWhenAsked = dialog.findChild<MaskedLineEdit*>()->length();
                // Joins the text of every visible label, so a row without a warning also requires
                // that no other label shows any text.
                for (const QLabel* label : dialog.findChildren<QLabel*>())
                    if (label->isVisible()) warningShown += label->text();
                if (second.isEmpty()) {
                    sendKey(&target, Qt::Key_Escape, QStringLiteral("\x1b"));
                    return;
                }
                typeText(&target, second);
                sendKey(&target, Qt::Key_Return, QStringLiteral("\r"));
            },
            true);

        QVERIFY(!run.expired);
        QCOMPARE(captionBefore, QStringLiteral("Enter Password"));
        QCOMPARE(captionAfter, QStringLiteral("Confirm Password"));
        QCOMPARE(lengthWhenAsked, std::size_t{0});
        QCOMPARE(warningShown, warning);
        QCOMPARE(run.accepted, accepted);
        QCOMPARE(run.lineLengthAtEnd, std::size_t{0});
        if (accepted) {
            QCOMPARE(QString::fromUtf16(passwordBuffer()), first);
        } else {
            // A mismatch or Esc must discard the first entry as well, although it had already been
            // confirmed with Enter.
            QVERIFY(bufferIsZero());
        }
        if (message.isEmpty()) {
            QCOMPARE(run.boxes.size(), std::size_t{0});
        } else {
            QCOMPARE(run.boxes.size(), std::size_t{1});
            QCOMPARE(run.boxes.front().text, message);
            QCOMPARE(run.boxes.front().caption, QStringLiteral("Error"));
            QCOMPARE(run.boxes.front().icon, QMessageBox::NoIcon);
            QCOMPARE(run.boxes.front().parentClass, QStringLiteral("velk::PasswordDialog"));
        }
    }

    // Asked once, an existing journal's dialog never asks again.
    void askedOnceEndsAtTheFirstEnter() {
        QString captionAtEnd;
        const Run run = runAskPassword([&](PasswordDialog& dialog, QWidget& target) {
            typeText(&target, QStringLiteral("geheim"));
            // Connected before Enter is sent, because that key ends the dialog; the caption is
            // taken at that moment, so a switch to "Confirm Password" on the way would show.
            QObject::connect(&dialog, &QDialog::finished, [&] { captionAtEnd = dialog.windowTitle(); });
            sendKey(&target, Qt::Key_Return, QStringLiteral("\r"));
        });
        QVERIFY(run.accepted);
        QCOMPARE(captionAtEnd, QStringLiteral("Enter Password"));
        QCOMPARE(QString::fromUtf16(passwordBuffer()), QStringLiteral("geheim"));
    }

    // Uses show() instead of askPassword(), so the test keeps control and can inspect the open
    // window; done(0) closes it at the end.
    void looksAsAPasswordDialogShould() {
        PasswordDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Enter Password"));
        QVERIFY(dialog.isModal());
        // The buttons a window manager may show: the close box alone (which
        // cancels: see endingKeys). Without any, it is told nothing and shows
        // all. Qt adds the system menu hint to any button's.
        const Qt::WindowFlags flags = dialog.windowFlags();
        QVERIFY(flags.testFlag(Qt::CustomizeWindowHint));
        QVERIFY(flags.testFlag(Qt::WindowTitleHint));
        QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowContextHelpButtonHint));
        // Equal minimum and maximum sizes are what makes the window fixed.
        QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
        QCOMPARE(dialog.findChildren<QAbstractButton*>().size(), 0);
        QCOMPARE(dialog.findChildren<MaskedLineEdit*>().size(), 1);
        // Retries for a while, since the focus arrives only after the window system has activated
        // the window.
        QTRY_COMPARE(QApplication::focusWidget(), dialog.findChild<MaskedLineEdit*>());

        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        // Measured with the frame, title bar included, against the screen area left free by
        // panels. The few pixels allowed below absorb rounding.
        const QPoint offCentre = dialog.frameGeometry().center() - screen.center();
        QVERIFY2(qAbs(offCentre.x()) <= 4 && qAbs(offCentre.y()) <= 4, "not centred on the screen");
        QVERIFY(dialog.width() < 400);
        QVERIFY(dialog.height() < 100);
        dialog.done(0);
    }

    // The whole caption shows in a title bar, in a bold face, beside the
    // window's icon and a few buttons: also a caption set later, and then
    // the dialog stays fixed and centred.
    void leavesRoomForTheWholeCaption() {
        PasswordDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // Reads the caption anew at each call, so it serves for both captions. Four line heights
        // stand in for the icon and the buttons: with a height of 20 pixels, 80 are added to the
        // bold caption's width.
        const auto roomNeeded = [&dialog] {
            QFont bold = dialog.font();
            bold.setBold(true);
            const QFontMetrics metrics(bold);
            return metrics.horizontalAdvance(dialog.windowTitle()) + 4 * metrics.height();
        };
        QVERIFY(dialog.width() >= roomNeeded());

        dialog.setWindowTitle(QStringLiteral("A caption of quite a few more words than the first"));
        // Polled, because the dialog may adapt its width only once events are processed after the
        // caption has changed.
        QTRY_VERIFY(dialog.width() >= roomNeeded());
        QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
        // Measured again after the growth: a dialog that widened only to the right would now be
        // off centre.
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        const QPoint offCentre = dialog.frameGeometry().center() - screen.center();
        QVERIFY2(qAbs(offCentre.x()) <= 4 && qAbs(offCentre.y()) <= 4, "not centred on the screen");
        dialog.done(0);
    }
};

}  // namespace velk

QTEST_MAIN(velk::PasswordDialogTest)
#include "PasswordDialog_test.moc"
