#pragma once

#include <functional>
#include <string>
#include <vector>

class QSessionManager;

namespace velk {

class Journal;
struct JournalKey;

inline constexpr const char* DEFAULT_JOURNAL_NAME = "velk.db";

// Where start-up gets the password: ask (true when one was confirmed; its
// argument asks for it twice, for a new journal), the zero-terminated buffer
// holding it, and its wipe.
struct PasswordSource {
    std::function<bool(bool twice)> ask;
    std::function<const char16_t*()> buffer;
    std::function<void()> wipe;
};

// The password dialog and its buffer.
PasswordSource dialogPassword();

// What the session's end does (the session manager's request to save): a
// session that ends would take unsaved text with it, so today's text is
// saved at once, since the process may be ended right after, and the run
// then quits as on Esc. When the user goes back to text that could not be
// saved, the session manager is asked to cancel the end.
void saveForSessionEnd(QSessionManager* manager = nullptr);

// The journal opened as velk opens it, on a thread of its own while the
// window's thread goes on with every event but the user's input (which
// waits for the text box). Raises what the opening raises.
Journal* openJournal(const std::string& fileName, const JournalKey& key);

// The whole run on an existing QApplication: today, the password (asked
// twice when the journal is new), the cipher, the journal named by
// arguments[1] (else DEFAULT_JOURNAL_NAME), the main window, the event loop
// and the shutdown. Returns the exit code: 0 at
// a normal end, 1 without a password. An Exception ends the process through
// the one handler with exit code 1.
int runProgram(const std::vector<std::string>& arguments, const PasswordSource& password);

}  // namespace velk
