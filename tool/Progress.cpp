/*
 * Redraws one percentage line, and only once a precomputed byte threshold is reached, so frequent
 * update calls cost a single comparison.
 */
#include "Progress.h"

namespace velk {

Progress::Progress(std::ostream& err, bool enabled, std::string label)
    : err_(err), enabled_(enabled), label_(std::move(label)) {}

Progress::~Progress() { finish(); }

void Progress::start(std::uint64_t work) {
    total_ = work;
    nextUpdate_ = enabled_ && total_ >= MIN_TOTAL ? 0 : UINT64_MAX;
}

void Progress::show(std::uint64_t done) {
    const std::uint64_t percent = done >= total_ ? 100 : done * 100 / total_;
    err_ << '\r' << label_ << ": " << percent << '%' << std::flush;
    shown_ = true;
    // The next whole percent.
    nextUpdate_ = percent >= 100 ? UINT64_MAX : (total_ * (percent + 1) + 99) / 100;
}

void Progress::finish() {
    // Six covers the widest tail behind the label, ": " and "100%", so the spaces overwrite it
    // all.
    if (shown_) err_ << '\r' << std::string(label_.size() + 6, ' ') << '\r' << std::flush;
    shown_ = false;
    nextUpdate_ = UINT64_MAX;
}

}  // namespace velk
