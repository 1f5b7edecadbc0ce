#pragma once

#include <csignal>

namespace velk {

// The signals that end a run of either program: Ctrl-C and Ctrl-\ at a
// terminal, kill, a closed terminal or session. velk saves today's text on
// them and quits; velk-tool tidies up what a run leaves and lets the signal
// end it. The core installs no handler: each program's top does.
inline constexpr int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The same as a set, for masks.
inline sigset_t endingSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : ENDING_SIGNALS) sigaddset(&set, signal);
    return set;
}

}  // namespace velk
