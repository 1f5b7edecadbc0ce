#pragma once

#include <cstddef>

#include <QDialog>

#include "journal/PasswordLimits.h"

class QLabel;

namespace velk {

class MaskedLineEdit;

// Units of the process-wide password buffer: up to 255 units and a zero.
inline constexpr std::size_t PASSWORD_UNITS = MAX_PASSWORD_UNITS + 1;

// Shows the password dialog modally. True when a password of 1 to 255 units
// was confirmed with Enter; it is then in passwordBuffer(), followed by a zero
// unit. False for Esc, for a closed window and for a rejected length (after
// its error box); the buffer is then left as it was. With `twice` (a new
// journal, which takes any password) the password is asked a second time in
// the same dialog, and two entries that differ are refused with "The
// passwords do not match."; the buffer is then wiped.
// REQUIRES: a QApplication exists.
bool askPassword(bool twice = false);

// The buffer: PASSWORD_UNITS units, zero-terminated, all zero at start.
const char16_t* passwordBuffer();

// Zeroes all PASSWORD_UNITS units with OPENSSL_cleanse.
void wipePassword();

// The modal "Enter Password" dialog: one masked line, no buttons but a close
// box, fixed in size and wide enough for its whole caption in a title bar.
// Enter confirms, Esc (and the close box, or any close request) cancels;
// both are caught before the line sees them. The result is 1 when the
// password was stored in the buffer, 0 otherwise; there is no second try.
// Asking `twice`, the first Enter keeps the entry in the buffer, captions the
// dialog "Confirm Password" and empties the line for the second entry, with
// a one-line warning under it when the password is short.
class PasswordDialog final : public QDialog {
    Q_OBJECT

public:
    explicit PasswordDialog(bool twice = false, QWidget* parent = nullptr);

    // Wipes the line before the dialog ends, whatever ends it.
    void done(int result) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void confirm();
    void askAgain(std::size_t firstLength);
    void cancel();
    // A box owned by the dialog, caption "Error", no icon, OK; then result 0.
    void rejectWith(const QString& message);
    void centreOnScreen();
    // Widens the line until a title bar has room for the whole caption.
    void makeRoomForCaption();

    MaskedLineEdit* line_;
    QLabel* warning_;
    bool twice_;
    std::size_t firstLength_ = 0;  // units of the first entry, once it is in the buffer
};

}  // namespace velk
