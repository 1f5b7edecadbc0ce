#pragma once

// Test support: answers modal message boxes as they come up, so that a test
// never waits for a user, and ends every modal dialog that is still open
// after a deadline, so that a fault fails the test instead of hanging it.

#include <functional>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <QTimer>

namespace velk::testing {

// What a box showed when it came up.
struct BoxSeen {
    QString text;
    QString caption;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    QString parentClass;  // empty: no owner window
};

// Sends a key press and its release, with the text a keyboard would give.
inline void sendKey(QWidget* target, int key, const QString& text = {},
                    Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(target, &release);
}

// Key presses as a keyboard gives them, one event per code point (a
// surrogate pair travels in one event); non-ASCII text included.
inline void typeText(QWidget* target, const QString& text) {
    for (const char32_t codePoint : text.toUcs4()) {
        const QString unitText = QString::fromUcs4(&codePoint, 1);
        const char32_t upper = QChar::toUpper(codePoint);
        const int key = upper < 0x10000 ? static_cast<int>(upper) : Qt::Key_unknown;
        sendKey(target, key, unitText);
    }
}

class ModalAnswerer final : public QObject {
public:
    using Response = std::function<void(QMessageBox&)>;

    static Response click(QMessageBox::StandardButton button) {
        return [button](QMessageBox& box) {
            if (QAbstractButton* target = box.button(button)) target->click();
        };
    }
    // Presses the key in the box, where its keyboard focus is.
    static Response press(int key) {
        return [key](QMessageBox& box) {
            QWidget* focus = QApplication::focusWidget();
            sendKey(focus && box.isAncestorOf(focus) ? focus : &box, key);
        };
    }

    explicit ModalAnswerer(Response response = click(QMessageBox::Ok), int deadlineMs = 5000)
        : response_(std::move(response)) {
        connect(&poll_, &QTimer::timeout, this, &ModalAnswerer::answerOpenBox);
        poll_.start(5);
        deadline_.setSingleShot(true);
        connect(&deadline_, &QTimer::timeout, this, &ModalAnswerer::endEverything);
        deadline_.start(deadlineMs);
    }

    const std::vector<BoxSeen>& boxes() const { return boxes_; }
    bool expired() const { return expired_; }

private:
    void answerOpenBox() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) return;
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
        if (box->defaultButton() != nullptr) defaultButton = box->standardButton(box->defaultButton());
        boxes_.push_back({box->text(), box->windowTitle(), box->icon(), box->standardButtons(),
                          defaultButton,
                          box->parentWidget() ? box->parentWidget()->metaObject()->className() : ""});
        response_(*box);
    }

    void endEverything() {
        expired_ = true;
        for (int guard = 0; guard < 16; ++guard) {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal == nullptr) break;
            if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->done(0);
            else modal->close();
        }
    }

    Response response_;
    QTimer poll_;
    QTimer deadline_;
    std::vector<BoxSeen> boxes_;
    bool expired_ = false;
};

}  // namespace velk::testing
