// A wall clock that stands still, for child programs of the tests (such as
// velk_program_harness) that must run at a chosen moment: the night after a
// clock change, say. In-process tests hand their clock to the code instead
// (currentJournalDay(now), ToolContext::clock).
//
// This file defines the C library's time() under its own name; linked into
// a program as the object library velk_fixed_clock, it takes the place of
// libc's. With VELK_FIXED_CLOCK=SECONDS (since the epoch, UTC) in the
// environment at start, time() returns that moment; otherwise the real time.
// Only time() stands still: timers and the monotonic clock run on.

#include <time.h>

#include <cstdlib>

namespace {

bool isSet = false;
time_t fixedMoment = 0;

__attribute__((constructor)) void setFromEnvironment() {
    const char* text = std::getenv("VELK_FIXED_CLOCK");
    if (text == nullptr || *text == '\0') return;
    char* end = nullptr;
    const long long seconds = std::strtoll(text, &end, 10);
    if (*end != '\0') return;
    fixedMoment = static_cast<time_t>(seconds);
    isSet = true;
}

}  // namespace

extern "C" time_t time(time_t* out) __THROW {
    time_t now = 0;
    if (isSet) {
        now = fixedMoment;
    } else {
        timespec real{};
        ::clock_gettime(CLOCK_REALTIME, &real);
        now = real.tv_sec;
    }
    if (out != nullptr) *out = now;
    return now;
}
