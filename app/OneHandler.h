#pragma once

#include <exception>
#include <utility>

#include "journal/Exception.h"

namespace velk {

// The one handler for Exception: shows it (no box for an empty message) and
// ends the process at once with exit code 1. Nothing is saved or released:
// after a failure the text on screen may no longer match the file.
[[noreturn]] void endWithException(const Exception& exception);

// The same for a failure below the journal (the crypto library, memory):
// its text is shown like an Exception's.
[[noreturn]] void endWithFailure(const std::exception& failure);

// Every entry from Qt into this program's code goes through here, so that
// an Exception never crosses Qt's event loop.
template <typename Entry>
decltype(auto) guarded(Entry&& entry) {
    try {
        return std::forward<Entry>(entry)();
    } catch (const Exception& exception) {
        endWithException(exception);
    } catch (const std::exception& failure) {
        endWithFailure(failure);
    }
}

}  // namespace velk
