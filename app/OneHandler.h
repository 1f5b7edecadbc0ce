#pragma once

#include <utility>

#include "journal/Exception.h"

namespace velk {

// The one handler for Exception: shows it (no box for an empty message) and
// ends the process at once with exit code 1. Nothing is saved or released:
// after a failure the text on screen may no longer match the file.
[[noreturn]] void endWithException(const Exception& exception);

// Every entry from Qt into this program's code goes through here, so that
// an Exception never crosses Qt's event loop.
template <typename Entry>
decltype(auto) guarded(Entry&& entry) {
    try {
        return std::forward<Entry>(entry)();
    } catch (const Exception& exception) {
        endWithException(exception);
    }
}

}  // namespace velk
