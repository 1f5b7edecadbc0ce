#include "Progress.h"

namespace velk {

Progress::Progress(std::ostream& err, bool enabled, std::string label)
    : err(err), enabled(enabled), label(std::move(label)) {}

Progress::~Progress() { finish(); }

void Progress::start(std::uint64_t work) {
    total = work;
    nextUpdate = enabled && total >= MIN_TOTAL ? 0 : UINT64_MAX;
}

void Progress::show(std::uint64_t done) {
    const std::uint64_t percent = done >= total ? 100 : done * 100 / total;
    err << '\r' << label << ": " << percent << '%' << std::flush;
    shown = true;
    // The next whole percent.
    nextUpdate = percent >= 100 ? UINT64_MAX : (total * (percent + 1) + 99) / 100;
}

void Progress::finish() {
    if (shown) err << '\r' << std::string(label.size() + 6, ' ') << '\r' << std::flush;
    shown = false;
    nextUpdate = UINT64_MAX;
}

}  // namespace velk
