#pragma once

#include <string>

class QMessageBox;

namespace velk {

class Exception;
struct Notice;

// The error box: no owner window, caption "Error", the critical icon, OK,
// the exception's message as its text. Nothing at all for an empty message
// (the user has been told already). Returns when the box is closed. While a
// box of this file is open, the pointer is shown.
// REQUIRES: a QApplication exists.
void showException(const Exception& exception);

// The retry prompt after a failed write: no owner window, caption "Error",
// the warning icon, Retry (the default, R) and Cancel (no letter). True for
// Retry; Cancel, Esc and closing the box give false. Fits Journal's
// RetryPrompt.
// REQUIRES: a QApplication exists.
bool askRetry(const std::u16string& message);

// Asked when the user quits and today's text could not be saved: no owner
// window, caption "Error", the warning icon, Yes and No (the default, N).
// True only for Yes; No, Enter, Esc and closing the box go back to the text.
// REQUIRES: a QApplication exists.
bool askQuitAndLoseText();

// A notice of the program's own: no owner window, caption "Velk", the
// information icon, OK. Returns when the box is closed.
// REQUIRES: a QApplication exists.
void showNotice(const std::u16string& message);
void showNotice(const Notice& notice);

// The notice's text in the box: its prose kept to the screen as by
// keepToScreen, then its command whole, each line as it is, when every line
// fits a line of the box and all of them the screen; else, in their place,
// what the notice says instead. The text can be selected with the mouse,
// so that the command can be copied as it stands.
void setNoticeText(QMessageBox& box, const Notice& notice);

// Keeps a box to its screen, whatever the length of a name in its text: a
// line that would take more than a quarter of the screen's height at half its
// width loses its middle to an ellipsis, so that its beginning, its end (the
// reason, mostly) and the box's buttons stay in sight. The text is shown as
// plain text. Call it once the text is set, before the box is shown.
void keepToScreen(QMessageBox& box);

}  // namespace velk
