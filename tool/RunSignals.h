#pragma once

#include <csignal>
#include <iterator>

#include "journal/ReplacementFile.h"
#include "process/EndingSignals.h"

namespace velk {

// Handlers for the signals that end a run which tidy up what the run would
// leave (a terminal without echo, a half-written file) and then let the
// signal end it as it would have. One at a time: install, restore.
class TidyOnEndingSignal {
public:
    // `handler` runs with the other ending signals held, and ends with endAsBefore.
    void install(void (*handler)(int));
    void restore();
    // In the handler (async-signal-safe): the actions from before back, and
    // the signal raised again under them.
    void endAsBefore(int signal);

private:
    struct sigaction previous_[std::size(ENDING_SIGNALS)];
};

// The steps of velk-tool's replacements: Ctrl-C, kill or a closed terminal
// leaves no named new file behind, and once the new file is in place those
// signals wait until releaseEndingSignals(), since the run has done its work
// then and must not end as if it had failed.
const ReplacementSteps& commandLineSteps();

// Ends that wait; the signals that came in meanwhile are dropped, since the
// run had done its work. True when one had come in.
bool releaseEndingSignals();

}  // namespace velk
