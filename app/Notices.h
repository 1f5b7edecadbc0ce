#pragma once

#include <string>

#include "journal/Notice.h"

namespace velk {

// Things the user should know that are no errors ("Velk" boxes): queued
// where they arise, and shown at the next moment the user can take them in
// (once the main window shows, after paging, at a quit the user chose), each once,
// in the order they came.
void deferNotice(std::u16string text);
void deferNotice(Notice notice);

// Shows the queued notices, then the journal's own (Journal::takeNotices),
// one after the other, and empties the queue. While a journal operation
// waits in a prompt, it leaves them for the next moment.
void showDeferredNotices();

// Empties the queue unshown: the run ends where no one may read them.
void dropDeferredNotices();

}  // namespace velk
