#pragma once

#include <QObject>

#include <csignal>
#include <functional>
#include <iterator>

#include "process/EndingSignals.h"

class QSocketNotifier;

namespace velk {

// The signals that end a run (SIGTERM, SIGHUP, SIGINT, SIGQUIT), which would
// otherwise kill the process and lose today's unsaved text, become a quit request: the handler only writes
// to a pipe, and the event loop reads it. Today's text is saved at shutdown;
// a write given up there ends the run with exit code 1, since no one may be
// there to be asked. While a journal operation
// waits in a prompt, the quit waits until it is done. The previous handlers
// are put back on destruction.
class ShutdownSignals final : public QObject {
public:
    explicit ShutdownSignals(std::function<void()> quit);
    ~ShutdownSignals() override;
    ShutdownSignals(const ShutdownSignals&) = delete;
    ShutdownSignals& operator=(const ShutdownSignals&) = delete;

    // From shutdown on, a signal is taken and dropped: the final save runs
    // to its end.
    void stopListening();

private:
    void signalArrived();
    void quitWhenJournalIdle();

    std::function<void()> quit_;
    QSocketNotifier* notifier_ = nullptr;
    bool listening_ = true;
    struct sigaction previous_[std::size(ENDING_SIGNALS)];
};

}  // namespace velk
