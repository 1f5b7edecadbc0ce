#include "Notices.h"

#include <deque>
#include <utility>

#include "AppState.h"
#include "ErrorReporting.h"
#include "journal/Journal.h"
#include "journal/Utf8.h"

namespace velk {
namespace {

std::deque<Notice> pending;

}  // namespace

void deferNotice(std::u16string text) { pending.push_back(plainNotice(toUtf8(text))); }

void deferNotice(Notice notice) { pending.push_back(std::move(notice)); }

void showDeferredNotices() {
    if (journalUseDepth > 0) return;
    // The journal's own (a conflict copy it made, a backup that failed) come
    // after those queued before them.
    if (journal != nullptr) {
        for (Notice& notice : journal->takeNotices()) pending.push_back(std::move(notice));
    }
    // A box runs a loop of its own, where a notice may be queued: take each
    // off the queue before it is shown.
    while (!pending.empty()) {
        const Notice notice = std::move(pending.front());
        pending.pop_front();
        showNotice(notice);
    }
}

void dropDeferredNotices() {
    pending.clear();
    if (journal != nullptr) journal->takeNotices();
}

}  // namespace velk
