#pragma once

#include <string>

namespace velk {

// Whether the journal at `fileName` takes any password: there is no file, an
// empty regular one, or a hardened one of its preamble alone. The first entry written then fixes the password, so
// a new password is asked twice. Anything else (a journal, a file that
// cannot be looked at, something that is not a regular file) is opened with
// the password asked once, and refused by the opening if it must be.
bool isNewJournal(const std::string& fileName);

}  // namespace velk
