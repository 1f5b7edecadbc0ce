#include "Notices.h"

#include <deque>
#include <utility>

#include "AppState.h"
#include "ErrorReporting.h"
#include "journal/Journal.h"

namespace velk {
namespace {

std::deque<std::u16string> pending;

}  // namespace

void deferNotice(std::u16string text) { pending.push_back(std::move(text)); }

void showDeferredNotices() {
    if (journalUseDepth > 0) return;
    // The journal's own (a conflict copy it made, a backup that failed) come
    // after those queued before them.
    if (journal != nullptr) {
        for (std::u16string& notice : journal->takeNotices()) pending.push_back(std::move(notice));
    }
    // A box runs a loop of its own, where a notice may be queued: take each
    // off the queue before it is shown.
    while (!pending.empty()) {
        const std::u16string text = std::move(pending.front());
        pending.pop_front();
        showNotice(text);
    }
}

void dropDeferredNotices() {
    pending.clear();
    if (journal != nullptr) journal->takeNotices();
}

}  // namespace velk
