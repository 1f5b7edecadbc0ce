// What an ending signal does to a velk-tool run: the handlers are process
// state, so they live here at the program's top, not in the core.

#include "RunSignals.h"

#include <unistd.h>

#include <climits>
#include <cstring>

namespace velk {

void TidyOnEndingSignal::install(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_mask = endingSignalSet();
    for (std::size_t i = 0; i < std::size(ENDING_SIGNALS); ++i) ::sigaction(ENDING_SIGNALS[i], &action, &previous_[i]);
}

void TidyOnEndingSignal::restore() {
    for (std::size_t i = 0; i < std::size(ENDING_SIGNALS); ++i) ::sigaction(ENDING_SIGNALS[i], &previous_[i], nullptr);
}

void TidyOnEndingSignal::endAsBefore(int signal) {
    restore();
    ::raise(signal);
}

namespace {

// The named new file being written, for the handler that removes it.
char pendingPath[PATH_MAX];
volatile std::sig_atomic_t pendingSet = 0;
TidyOnEndingSignal removal;

// The signal mask before the rename held the ending signals; held: not yet released.
sigset_t maskBeforeHold;
bool signalsHeld = false;

extern "C" void removePendingAndEnd(int signal) {
    if (pendingSet) ::unlink(pendingPath);
    removal.endAsBefore(signal);
}

// One name at a time, and one that fits.
void removeOnSignal(const char* path) {
    const std::size_t length = std::strlen(path);
    if (pendingSet || length >= sizeof pendingPath) return;
    std::memcpy(pendingPath, path, length + 1);
    pendingSet = 1;
    removal.install(removePendingAndEnd);
}

void keepOnSignal(const char* path) {
    if (!pendingSet || std::strcmp(path, pendingPath) != 0) return;
    removal.restore();
    pendingSet = 0;
}

void holdEndingSignals() {
    if (signalsHeld) return;
    const sigset_t ending = endingSignalSet();
    ::sigprocmask(SIG_BLOCK, &ending, &maskBeforeHold);
    signalsHeld = true;
}

void restoreSignalMask() {
    if (!signalsHeld) return;
    ::sigprocmask(SIG_SETMASK, &maskBeforeHold, nullptr);
    signalsHeld = false;
}

constexpr ReplacementSteps COMMAND_LINE_STEPS{removeOnSignal, keepOnSignal, holdEndingSignals, restoreSignalMask};

}  // namespace

const ReplacementSteps& commandLineSteps() { return COMMAND_LINE_STEPS; }

bool releaseEndingSignals() {
    if (!signalsHeld) return false;
    // What came in while they were held asked to end a run that was done.
    const sigset_t ending = endingSignalSet();
    const std::timespec noWait{};
    bool any = false;
    while (::sigtimedwait(&ending, nullptr, &noWait) > 0) any = true;
    restoreSignalMask();
    return any;
}

}  // namespace velk
