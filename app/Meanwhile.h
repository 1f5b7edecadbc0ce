#pragma once

#include <QCoreApplication>
#include <QEventLoop>

#include <chrono>
#include <future>
#include <utility>

namespace velk {

// How long the window's thread waits for work before it goes on with other
// events, and then at a time between them: within a frame.
inline constexpr std::chrono::milliseconds WORK_WITHIN_A_FRAME{8};
inline constexpr std::chrono::milliseconds WORK_GLANCE{4};

// Runs work on a thread of its own and returns what it gives (raises what
// it raises). Most work is done within a frame, and then nothing else runs
// meanwhile (work posted for the window waits for the window); longer work
// lets every event but the user's input in, which waits in the queue for the
// text box, so that no key is lost and nothing else waits on the work.
template <class Work>
auto offTheWindowThread(Work work) -> decltype(work()) {
    auto running = std::async(std::launch::async, std::move(work));
    if (running.wait_for(WORK_WITHIN_A_FRAME) != std::future_status::ready) {
        while (running.wait_for(WORK_GLANCE) != std::future_status::ready) {
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        }
    }
    return running.get();
}

}  // namespace velk
