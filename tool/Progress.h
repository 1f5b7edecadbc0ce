#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace velk {

// "verify: 42%" on standard error while long work goes on, only when that is
// a terminal and the work is large enough to take a noticeable time. The
// line is cleared when the work ends.
class Progress {
public:
    static constexpr std::uint64_t MIN_TOTAL = 4 << 20;  // bytes

    Progress(std::ostream& err, bool enabled, std::string label);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void start(std::uint64_t total);
    void update(std::uint64_t done) {
        if (done >= nextUpdate_) show(done);
    }
    void finish();

private:
    void show(std::uint64_t done);

    std::ostream& err_;
    bool enabled_;
    std::string label_;
    std::uint64_t total_ = 0;
    std::uint64_t nextUpdate_ = UINT64_MAX;
    bool shown_ = false;
};

}  // namespace velk
