#pragma once

#include <QCoreApplication>
#include <QEventLoop>

#include <chrono>
#include <future>

namespace velk {

// How long the window's thread waits for work done on a thread of its own
// before it goes on with other events, and then at a time between them:
// within a frame.
inline constexpr std::chrono::milliseconds WORK_WITHIN_A_FRAME{8};
inline constexpr std::chrono::milliseconds WORK_GLANCE{4};

// The result of `work`, running on a thread of its own, while this thread
// goes on with every event but the user's input, which waits in the queue
// for the text box: no key is lost, and nothing else waits on the work.
// Work done within a frame lets nothing else in (what was posted for the
// window waits for it). Raises what the work raises.
template <typename T>
T awaitWithEvents(std::future<T> work) {
    if (work.wait_for(WORK_WITHIN_A_FRAME) != std::future_status::ready) {
        while (work.wait_for(WORK_GLANCE) != std::future_status::ready) {
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        }
    }
    return work.get();
}

}  // namespace velk
