/*
 * Turns a signal into a call on the event loop through a pipe. The handler writes one byte, the
 * notifier wakes on the read end, and signalArrived() empties the pipe and hands over to
 * quitWhenJournalIdle(), which calls quit_ at once or tries again until journalUseDepth is back to
 * 0. The pipe ends are shared by the whole process, so only one object may live at a time.
 */
#include "ShutdownSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <iterator>
#include <utility>

#include "AppState.h"
#include "OneHandler.h"

namespace velk {
namespace {

constexpr int QUIT_RETRY_MS = 50;

// One process-wide pipe: a signal handler cannot find an object.
int pipeEnds[2] = {-1, -1};

extern "C" void onShutdownSignal(int) {
    // The interrupted code may be about to read errno, which write() can change.
    const int savedErrno = errno;
    const char byte = 1;
    // Async-signal-safe; a full pipe already holds a pending request.
    [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], &byte, 1);
    errno = savedErrno;
}

}  // namespace

ShutdownSignals::ShutdownSignals(std::function<void()> quit) : quit_(std::move(quit)) {
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) {
        pipeEnds[0] = pipeEnds[1] = -1;
        return;  // the signals keep their default action
    }
    notifier_ = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this,
            [this] { guarded([this] { signalArrived(); }); });

    struct sigaction action {};
    action.sa_handler = onShutdownSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // Installed last, once the pipe and its reader exist; each old action is kept at its signal's
    // index for the destructor.
    for (std::size_t i = 0; i < std::size(ENDING_SIGNALS); ++i) sigaction(ENDING_SIGNALS[i], &action, &previous_[i]);
}

ShutdownSignals::~ShutdownSignals() {
    if (notifier_ == nullptr) return;
    // The handlers go first, so that none writes to a closed or reused descriptor.
    for (std::size_t i = 0; i < std::size(ENDING_SIGNALS); ++i) sigaction(ENDING_SIGNALS[i], &previous_[i], nullptr);
    delete notifier_;
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    pipeEnds[0] = pipeEnds[1] = -1;
}

void ShutdownSignals::stopListening() { listening_ = false; }

void ShutdownSignals::signalArrived() {
    char bytes[64];
    // The read end does not block, so this ends once the pipe is empty; several waiting bytes
    // become one request.
    while (::read(pipeEnds[0], bytes, sizeof bytes) > 0) {
    }
    if (listening_) quitWhenJournalIdle();
}

void ShutdownSignals::quitWhenJournalIdle() {
    // Checked again, as stopListening() may have come between two tries.
    if (!listening_) return;
    if (journalUseDepth > 0) {
        QTimer::singleShot(QUIT_RETRY_MS, this,
                           [this] { guarded([this] { quitWhenJournalIdle(); }); });
        return;
    }
    quit_();
}

}  // namespace velk
