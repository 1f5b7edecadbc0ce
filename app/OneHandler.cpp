#include "OneHandler.h"

#include <cstdlib>

#include "ErrorReporting.h"

namespace velk {

void endWithException(const Exception& exception) {
    const Exception copy = exception;
    showException(copy);
    // _Exit: no static destructors and no Qt clean-up run behind the box.
    std::_Exit(1);
}

void endWithFailure(const std::exception& failure) {
    endWithException(Exception(toUtf16(failure.what()), 0));
}

}  // namespace velk
