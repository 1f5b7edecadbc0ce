#pragma once

#include <string>

namespace velk {

class EditorPane;

// The journal's retry prompt in this program: the retry box, except while a
// save runs that the user did not ask for. Such a save gives a failed write
// up at once: a box that came up in the middle of typing would take the keys
// meant for the text, and Esc there would give the write up.
bool askRetryUnlessQuiet(const std::u16string& message);

// Saves the pane's modified text as save() does, with the retry prompt.
// False when the user gave the write up: the journal has gone back to what
// the file holds, and the text stays in the pane, modified, for a later save.
// Other Exceptions go on to the caller.
bool saveUnlessGivenUp(EditorPane& shown);

// Saves the pane's modified text as save() does, but asks nothing: a failed
// write is given up and the text stays modified, so the next save stores it
// (one that the user asks for shows the retry box). Returns whether the
// text is stored. Other Exceptions go on to the caller.
bool saveQuietly(EditorPane& shown);

// Qt ends the process with exit() when its connection to the display breaks,
// which is how a desktop session without a session manager ends. From this
// call on, such an end saves today's modified text quietly first, unless a
// journal operation is under way. Registered once per process.
void saveQuietlyAtExit();

}  // namespace velk
