#include "app/MaskedLineEdit.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QtTest>

#include "testing/ModalAnswerer.h"

namespace velk {

using testing::sendKey;
using testing::typeText;

namespace {

QString contents(const MaskedLineEdit& line) {
    std::u16string units(line.length(), u'\0');
    line.copyTo(units.data());
    return QString::fromStdU16String(units);
}

// A text whose units all differ from their neighbours, so a wrong prefix shows.
QString numbered(int length) {
    QString text;
    for (int i = 0; i < length; ++i) text.append(QChar(u'a' + i % 26));
    return text;
}

}  // namespace

class MaskedLineEditTest : public QObject {
    Q_OBJECT

private slots:
    void init() { QGuiApplication::clipboard()->setText(QStringLiteral("from the user")); }

    void typedTextIsKeptUnitForUnit() {
        MaskedLineEdit line;
        const QString text = QStringLiteral(u"Grüße Ωμέγα 日本 😀!");
        typeText(&line, text);
        QCOMPARE(line.length(), static_cast<std::size_t>(text.size()));
        QCOMPARE(contents(line), text);
    }

    void backspaceTakesWholeCharactersFromTheEnd() {
        MaskedLineEdit line;
        typeText(&line, QStringLiteral(u"a😀b"));
        QCOMPARE(line.length(), std::size_t{4});
        sendKey(&line, Qt::Key_Backspace);
        QCOMPARE(contents(line), QStringLiteral(u"a😀"));
        sendKey(&line, Qt::Key_Backspace);  // the pair goes as one character
        QCOMPARE(contents(line), QStringLiteral("a"));
        sendKey(&line, Qt::Key_Backspace);
        sendKey(&line, Qt::Key_Backspace);  // on an empty line: nothing
        QCOMPARE(line.length(), std::size_t{0});
    }

    // One mask per character: a line of a character outside the BMP (two
    // units) looks as a line of one ASCII character does; the units still count.
    void showsOneMaskPerCharacter_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("lookalike");
        QTest::newRow("emoji") << QStringLiteral(u"😀") << QStringLiteral("x");
        QTest::newRow("emoji between letters") << QStringLiteral(u"a😀b") << QStringLiteral("abc");
        QTest::newRow("two emoji") << QStringLiteral(u"😀🎉") << QStringLiteral("xy");
        QTest::newRow("BMP letters") << QStringLiteral(u"日本") << QStringLiteral("ab");
    }

    void showsOneMaskPerCharacter() {
        QFETCH(QString, typed);
        QFETCH(QString, lookalike);
        const auto look = [](const QString& text) {
            MaskedLineEdit line;
            line.resize(line.sizeHint());
            typeText(&line, text);
            return line.grab().toImage();
        };
        const QImage shown = look(typed);
        QVERIFY(shown != look(QString()));
        QCOMPARE(shown, look(lookalike));
    }

    // Typing beyond the array is counted, and erasing back below it leaves
    // exactly the text that is left on the line.
    void countsBeyondItsCapacity() {
        MaskedLineEdit line;
        const QString text = numbered(300);
        QGuiApplication::clipboard()->setText(text);
        sendKey(&line, Qt::Key_V, QStringLiteral("\x16"), Qt::ControlModifier);
        typeText(&line, QStringLiteral("xyz"));
        QCOMPARE(line.length(), std::size_t{303});
        for (int i = 0; i < 48; ++i) sendKey(&line, Qt::Key_Backspace);
        QCOMPARE(line.length(), std::size_t{255});
        QCOMPARE(contents(line), text.left(255));
    }

    void keysThatAreNotTextChangeNothing_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Enter") << int(Qt::Key_Return) << QStringLiteral("\r") << 0;
        QTest::newRow("Esc") << int(Qt::Key_Escape) << QStringLiteral("\x1b") << 0;
        QTest::newRow("Tab") << int(Qt::Key_Tab) << QStringLiteral("\t") << 0;
        QTest::newRow("Delete") << int(Qt::Key_Delete) << QStringLiteral("\x7f") << 0;
        QTest::newRow("Left") << int(Qt::Key_Left) << QString() << 0;
        QTest::newRow("Ctrl+A") << int(Qt::Key_A) << QStringLiteral("\x01") << int(Qt::ControlModifier);
        QTest::newRow("Ctrl+C") << int(Qt::Key_C) << QStringLiteral("\x03") << int(Qt::ControlModifier);
        QTest::newRow("Ctrl+X") << int(Qt::Key_X) << QStringLiteral("\x18") << int(Qt::ControlModifier);
        QTest::newRow("Ctrl+Z") << int(Qt::Key_Z) << QStringLiteral("\x1a") << int(Qt::ControlModifier);
        QTest::newRow("Ctrl+Insert") << int(Qt::Key_Insert) << QString() << int(Qt::ControlModifier);
        QTest::newRow("Ctrl+letter text") << int(Qt::Key_K) << QStringLiteral("k") << int(Qt::ControlModifier);
    }

    void keysThatAreNotTextChangeNothing() {
        QFETCH(int, key);
        QFETCH(QString, text);
        QFETCH(int, modifiers);
        MaskedLineEdit line;
        typeText(&line, QStringLiteral("pw"));
        sendKey(&line, key, text, Qt::KeyboardModifiers(modifiers));
        QCOMPARE(contents(line), QStringLiteral("pw"));
        // Nothing leaves the line: no copy or cut reaches the clipboard.
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("from the user"));
    }

    // Paste takes the first line of the clipboard and leaves the clipboard's
    // own text alone: only the line's copy of it is wiped.
    void pasteTakesTheFirstLineAndLeavesTheClipboard() {
        MaskedLineEdit line;
        QGuiApplication::clipboard()->setText(QStringLiteral("first\nsecond"));
        sendKey(&line, Qt::Key_V, QStringLiteral("\x16"), Qt::ControlModifier);
        sendKey(&line, Qt::Key_Insert, QString(), Qt::ShiftModifier);
        QCOMPARE(contents(line), QStringLiteral("firstfirst"));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("first\nsecond"));
    }

    // The event's text is the only other copy of a typed unit: it is zeroed
    // once the line has taken it.
    void keyTextIsWipedOnceTaken() {
        MaskedLineEdit line;
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Q, Qt::NoModifier, QString(QChar(u'q')));
        QApplication::sendEvent(&line, &press);
        QCOMPARE(contents(line), QStringLiteral("q"));
        QCOMPARE(press.text(), QString(QChar(u'\0')));
    }

    void inputMethodCommitsAreTyped() {
        MaskedLineEdit line;
        QInputMethodEvent preedit(QStringLiteral("nihon"), {});
        QApplication::sendEvent(&line, &preedit);
        QCOMPARE(line.length(), std::size_t{0});
        QInputMethodEvent commit;
        commit.setCommitString(QStringLiteral(u"日本"));
        QApplication::sendEvent(&line, &commit);
        QCOMPARE(contents(line), QStringLiteral(u"日本"));
    }

    // An input method must not learn, predict or read back the password.
    void inputMethodsGetNothingToKeep() {
        MaskedLineEdit line;
        typeText(&line, QStringLiteral("secret"));
        const auto hints = Qt::InputMethodHints(line.inputMethodQuery(Qt::ImHints).toInt());
        QVERIFY(hints.testFlag(Qt::ImhHiddenText));
        QVERIFY(hints.testFlag(Qt::ImhSensitiveData));
        QVERIFY(hints.testFlag(Qt::ImhNoPredictiveText));
        QVERIFY(line.inputMethodQuery(Qt::ImSurroundingText).toString().isEmpty());
        QVERIFY(line.inputMethodQuery(Qt::ImTextBeforeCursor).toString().isEmpty());
    }

    void wipeEmptiesTheLine() {
        MaskedLineEdit line;
        typeText(&line, QStringLiteral("secret"));
        line.wipe();
        QCOMPARE(line.length(), std::size_t{0});
        typeText(&line, QStringLiteral("x"));
        QCOMPARE(contents(line), QStringLiteral("x"));
    }
};

}  // namespace velk

QTEST_MAIN(velk::MaskedLineEditTest)
#include "MaskedLineEdit_test.moc"
