// time() that returns a set moment instead of the real one. See FixedClock.h.

#include "FixedClock.h"

#include <time.h>

#include <atomic>
#include <cstdlib>

namespace velk::fixedclock {

namespace {

std::atomic<bool> isSet{false};
std::atomic<std::time_t> fixed{0};

__attribute__((constructor)) void setFromEnvironment() {
    const char* text = std::getenv("VELK_FIXED_CLOCK");
    if (text == nullptr || *text == '\0') return;
    char* end = nullptr;
    const long long seconds = std::strtoll(text, &end, 10);
    if (*end == '\0') set(static_cast<std::time_t>(seconds));
}

}  // namespace

void set(std::time_t moment) {
    fixed = moment;
    isSet = true;
}

void clear() { isSet = false; }

}  // namespace velk::fixedclock

extern "C" time_t time(time_t* out) __THROW {
    time_t now = 0;
    if (velk::fixedclock::isSet) {
        now = velk::fixedclock::fixed;
    } else {
        timespec real{};
        ::clock_gettime(CLOCK_REALTIME, &real);
        now = real.tv_sec;
    }
    if (out != nullptr) *out = now;
    return now;
}
