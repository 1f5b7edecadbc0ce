#pragma once

// A wall clock that stands still, for tests of which day is today at a
// chosen moment (the night after a clock change, say), in-process and in a
// child program alike.
//
// FixedClock.cpp defines the C library's time() under its own name; linked
// into a test program as the object library velk_fixed_clock, it takes the
// place of libc's. While a moment is set, time() returns it; otherwise the
// real time. A program linked with it also takes the moment from the
// environment at start, VELK_FIXED_CLOCK=SECONDS (since the epoch, UTC), so
// that a parent test can set it for a child such as velk_program_harness.
// Only time() stands still: timers and the monotonic clock run on.

#include <ctime>

namespace velk::fixedclock {

void set(std::time_t moment);
void clear();

// Sets the moment for its lifetime.
class Moment {
public:
    explicit Moment(std::time_t moment) { set(moment); }
    ~Moment() { clear(); }
    Moment(const Moment&) = delete;
    Moment& operator=(const Moment&) = delete;
};

}  // namespace velk::fixedclock
