#include "PasswordDialog.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QVBoxLayout>

#include <openssl/crypto.h>

#include "MaskedLineEdit.h"
#include "OneHandler.h"

namespace velk {

static_assert(MaskedLineEdit::CAPACITY >= PASSWORD_UNITS,
              "the line must hold every unit it may hand to the buffer");

namespace {

char16_t passwordUnits[PASSWORD_UNITS] = {};

// The caption's room in a title bar: its text, and about a square of the
// bar's height each for the window's icon, up to four buttons and the gaps,
// however the window manager lays them out.
constexpr int TITLE_BAR_SQUARES = 8;

bool isConfirmKey(int key) { return key == Qt::Key_Return || key == Qt::Key_Enter; }

// The key is made of the first N bytes of the N units' UTF-16LE form: of an
// odd number of units, half of the middle one counts too.
std::size_t countedCharacters(std::size_t units) { return (units + 1) / 2; }

}  // namespace

bool askPassword(bool twice) {
    PasswordDialog dialog(twice);
    return dialog.exec() == QDialog::Accepted;
}

const char16_t* passwordBuffer() { return passwordUnits; }

void wipePassword() { OPENSSL_cleanse(passwordUnits, sizeof passwordUnits); }

PasswordDialog::PasswordDialog(bool twice, QWidget* parent)
    // A close box is the one button: without it the window manager is told
    // nothing of the others and shows them all. Closing cancels.
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      line_(new MaskedLineEdit(this)),
      warning_(new QLabel(this)),
      twice_(twice) {
    setWindowTitle(QStringLiteral("Enter Password"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(line_);
    warning_->setWordWrap(false);
    warning_->hide();
    layout->addWidget(warning_);
    line_->installEventFilter(this);
    line_->setFocus();
    makeRoomForCaption();
    centreOnScreen();
}

void PasswordDialog::makeRoomForCaption() {
    QFont captionFont = font();
    captionFont.setBold(true);
    const QFontMetrics caption(captionFont);
    const int room = caption.horizontalAdvance(windowTitle()) + TITLE_BAR_SQUARES * caption.height();
    const QMargins margins = layout()->contentsMargins();
    line_->setMinimumWidth(room - margins.left() - margins.right());
}

void PasswordDialog::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // The constructor's own caption comes before the layout, which then makes room for it.
    if (event->type() == QEvent::WindowTitleChange && layout() != nullptr) {
        guarded([this] {
            makeRoomForCaption();
            centreOnScreen();
        });
    }
}

void PasswordDialog::centreOnScreen() {
    adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
}

bool PasswordDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched != line_ || event->type() != QEvent::KeyPress) {
        return QDialog::eventFilter(watched, event);
    }
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (isConfirmKey(key)) {
        guarded([this] { confirm(); });
        return true;
    }
    if (key == Qt::Key_Escape) {
        guarded([this] { cancel(); });
        return true;
    }
    return false;
}

void PasswordDialog::confirm() {
    // From here on Enter and Esc belong to the error box, if one is shown.
    line_->removeEventFilter(this);
    const std::size_t length = line_->length();
    if (const char* refusal = passwordLengthRefusal(length)) {
        rejectWith(QString::fromUtf8(refusal));
    } else if (twice_ && firstLength_ == 0) {
        askAgain(length);
    } else if (twice_ && !line_->holds(passwordUnits, firstLength_)) {
        rejectWith(QStringLiteral("The passwords do not match."));
    } else {
        line_->copyTo(passwordUnits);
        passwordUnits[length] = u'\0';
        done(Accepted);
    }
}

void PasswordDialog::askAgain(std::size_t firstLength) {
    line_->copyTo(passwordUnits);
    passwordUnits[firstLength] = u'\0';
    firstLength_ = firstLength;
    line_->wipe();
    setWindowTitle(QStringLiteral("Confirm Password"));
    if (firstLength < STRONG_PASSWORD_UNITS) {
        warning_->setText(QStringLiteral("Only the first %1 of its %2 characters count.\n"
                                         "velk-tool rekey --harden makes every one count.")
                              .arg(countedCharacters(firstLength))
                              .arg(firstLength));
        warning_->show();
        centreOnScreen();  // grown by the warning's line
    }
    line_->installEventFilter(this);  // Enter and Esc belong to the dialog again
}

void PasswordDialog::cancel() {
    line_->removeEventFilter(this);
    done(Rejected);
}

void PasswordDialog::rejectWith(const QString& message) {
    line_->wipe();  // the text is not needed while the box is open
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Error"), message, QMessageBox::Ok, this);
    box.exec();
    done(Rejected);
}

void PasswordDialog::done(int result) {
    guarded([this, result] {
        line_->wipe();
        // A first entry that was not confirmed is no password.
        if (result != 1 && firstLength_ > 0) wipePassword();
        QDialog::done(result);
    });
}

}  // namespace velk
