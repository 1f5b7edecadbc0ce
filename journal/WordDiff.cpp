#include "WordDiff.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <type_traits>
#include <utility>

namespace velk {

namespace {

// Word comparisons a diff may make before the rest of its part counts as
// not shared: some 0.1 s, far beyond any day's text written by hand.
constexpr std::int64_t COMPARISON_BUDGET = 50'000'000;
// Parts this small are compared word by word at once.
constexpr std::size_t SMALL_DIFF = 64 * 64;

// A word's first and last bytes, up to eight each, as numbers.
Word wordAt(std::string_view text, std::size_t start, std::size_t end, std::size_t spaceEnd) {
    Word word;
    word.start = static_cast<std::uint32_t>(start);
    word.length = static_cast<std::uint32_t>(end - start);
    word.spaceLength = static_cast<std::uint32_t>(spaceEnd - end);
    const std::size_t part = std::min<std::size_t>(8, end - start);
    for (std::size_t i = 0; i < part; ++i) {
        word.head |= std::uint64_t{static_cast<unsigned char>(text[start + i])} << (8 * i);
        word.tail |= std::uint64_t{static_cast<unsigned char>(text[end - part + i])} << (8 * i);
    }
    const std::uint64_t mixed = (word.head * 0x9E3779B97F4A7C15ull) ^ (word.tail + word.length);
    word.hash = static_cast<std::uint32_t>(mixed ^ (mixed >> 32));
    return word;
}

// ASCII white space, looked up rather than compared six times a byte.
constexpr auto SPACE_TABLE = [] {
    std::array<bool, 256> table{};
    for (const unsigned char c : {' ', '\t', '\n', '\r', '\v', '\f'}) table[c] = true;
    return table;
}();

// How many words the parts [a0, a1) and [b0, b1) have in common, each as
// often as both have it (by hash, so now and then one more): a bound on the
// words a diff can find shared there.
std::size_t sharedWordCount(const WordText& a, std::size_t a0, std::size_t a1, const WordText& b, std::size_t b0,
                            std::size_t b1) {
    using Hashes = std::vector<std::uint32_t, ZeroingAllocator<std::uint32_t>>;
    const auto sortedHashes = [](const WordText& text, std::size_t from, std::size_t to) {
        Hashes hashes;
        hashes.reserve(to - from);
        for (std::size_t i = from; i < to; ++i) hashes.push_back(text.hashOf(i));
        std::sort(hashes.begin(), hashes.end());
        return hashes;
    };
    const Hashes x = sortedHashes(a, a0, a1), y = sortedHashes(b, b0, b1);
    std::size_t shared = 0;
    for (std::size_t i = 0, j = 0; i < x.size() && j < y.size();) {
        if (x[i] < y[j]) {
            ++i;
        } else if (y[j] < x[i]) {
            ++j;
        } else {
            ++shared, ++i, ++j;
        }
    }
    return shared;
}

// Myers' O(ND) algorithm in linear space, as Neil Fraser's diff-match-patch
// lays it out ("bisect"): the middle snake splits each part in two.
class Differ {
public:
    Differ(const WordText& first, const WordText& second, std::vector<SharedRun>& runs)
        : a_(first), b_(second), runs_(runs) {}

    void diff(std::size_t a0, std::size_t a1, std::size_t b0, std::size_t b1);

private:
    bool same(std::size_t i, std::size_t j) {
        --budget_;
        return a_.sameWord(i, b_, j);
    }
    void bisect(std::size_t a0, std::size_t a1, std::size_t b0, std::size_t b1);
    void addRun(std::size_t i, std::size_t j, std::size_t length);

    const WordText& a_;
    const WordText& b_;
    std::vector<SharedRun>& runs_;
    std::optional<bool> related_;  // the texts' middles share enough to be worth a diff
    std::int64_t budget_ = COMPARISON_BUDGET;
};

void Differ::addRun(std::size_t i, std::size_t j, std::size_t length) {
    if (length == 0) return;
    if (!runs_.empty()) {
        SharedRun& last = runs_.back();
        if (last.first + last.length == i && last.second + last.length == j) {
            last.length += length;
            return;
        }
    }
    runs_.push_back({i, j, length});
}

void Differ::diff(std::size_t a0, std::size_t a1, std::size_t b0, std::size_t b1) {
    std::size_t prefix = 0;
    while (a0 + prefix < a1 && b0 + prefix < b1 && a_.sameWord(a0 + prefix, b_, b0 + prefix)) ++prefix;
    addRun(a0, b0, prefix);
    a0 += prefix;
    b0 += prefix;
    std::size_t suffix = 0;
    while (a1 - suffix > a0 && b1 - suffix > b0 && a_.sameWord(a1 - suffix - 1, b_, b1 - suffix - 1)) ++suffix;
    a1 -= suffix;
    b1 -= suffix;
    if (!related_) {
        // Texts written apart share no more than common words ("the",
        // "and") between their shared start and end, told in n log n: then
        // no time goes into matching those one by one.
        const std::size_t n = a1 - a0, m = b1 - b0;
        related_ = n * m <= SMALL_DIFF || 2 * sharedWordCount(a_, a0, a1, b_, b0, b1) >= std::min(n, m);
    }
    if (*related_ && a0 < a1 && b0 < b1) bisect(a0, a1, b0, b1);
    addRun(a1, b1, suffix);
}

void Differ::bisect(std::size_t a0, std::size_t a1, std::size_t b0, std::size_t b1) {
    const auto n = static_cast<std::ptrdiff_t>(a1 - a0);
    const auto m = static_cast<std::ptrdiff_t>(b1 - b0);
    const std::ptrdiff_t maxD = (n + m + 1) / 2;
    const std::ptrdiff_t offset = maxD;
    // Two more than the paths reach: the first step reads one past the offset.
    const std::ptrdiff_t length = 2 * maxD + 2;
    std::vector<std::ptrdiff_t> forward(static_cast<std::size_t>(length), -1);
    std::vector<std::ptrdiff_t> backward(static_cast<std::size_t>(length), -1);
    forward[static_cast<std::size_t>(offset + 1)] = 0;
    backward[static_cast<std::size_t>(offset + 1)] = 0;
    const std::ptrdiff_t delta = n - m;
    // An odd delta: the paths meet on a forward step, else on a backward one.
    const bool front = delta % 2 != 0;
    std::ptrdiff_t k1start = 0, k1end = 0, k2start = 0, k2end = 0;
    const auto at = [](std::vector<std::ptrdiff_t>& v, std::ptrdiff_t i) -> std::ptrdiff_t& {
        return v[static_cast<std::size_t>(i)];
    };
    const auto split = [&](std::ptrdiff_t x, std::ptrdiff_t y) {
        const std::size_t ax = a0 + static_cast<std::size_t>(x);
        const std::size_t by = b0 + static_cast<std::size_t>(y);
        diff(a0, ax, b0, by);
        diff(ax, a1, by, b1);
    };
    // How far diagonal k gets in d steps, from the start or (fromEnd) from
    // the end of both ranges, along the run of equal words it then meets.
    const auto reach = [&](std::vector<std::ptrdiff_t>& v, std::ptrdiff_t k, std::ptrdiff_t d, auto fromEnd) {
        const std::ptrdiff_t i = offset + k;
        std::ptrdiff_t x = (k == -d || (k != d && at(v, i - 1) < at(v, i + 1))) ? at(v, i + 1) : at(v, i - 1) + 1;
        std::ptrdiff_t y = x - k;
        const auto equal = [&] {
            if constexpr (decltype(fromEnd)::value) {
                return same(a0 + static_cast<std::size_t>(n - x - 1), b0 + static_cast<std::size_t>(m - y - 1));
            } else {
                return same(a0 + static_cast<std::size_t>(x), b0 + static_cast<std::size_t>(y));
            }
        };
        while (x < n && y < m && equal()) {
            ++x;
            ++y;
        }
        at(v, i) = x;
        return std::pair{x, y};
    };
    for (std::ptrdiff_t d = 0; d < maxD && budget_ > 0; ++d) {
        for (std::ptrdiff_t k1 = -d + k1start; k1 <= d - k1end; k1 += 2) {
            const auto [x1, y1] = reach(forward, k1, d, std::false_type{});
            if (x1 > n) {
                k1end += 2;
            } else if (y1 > m) {
                k1start += 2;
            } else if (front) {
                const std::ptrdiff_t j = offset + delta - k1;
                if (j >= 0 && j < length && at(backward, j) != -1 && x1 >= n - at(backward, j)) {
                    return split(x1, y1);
                }
            }
        }
        for (std::ptrdiff_t k2 = -d + k2start; k2 <= d - k2end; k2 += 2) {
            const auto [x2, y2] = reach(backward, k2, d, std::true_type{});
            if (x2 > n) {
                k2end += 2;
            } else if (y2 > m) {
                k2start += 2;
            } else if (!front) {
                const std::ptrdiff_t j = offset + delta - k2;
                if (j >= 0 && j < length && at(forward, j) != -1) {
                    const std::ptrdiff_t x1 = at(forward, j);
                    const std::ptrdiff_t y1 = offset + x1 - j;
                    if (x1 >= n - x2) return split(x1, y1);
                }
            }
        }
    }
    // Nothing shared here, or not found in time: no run.
}

}  // namespace

bool isAsciiSpace(char c) { return SPACE_TABLE[static_cast<unsigned char>(c)]; }

WordText::WordText(std::string_view text) : bytes_(text) {
    words_.reserve(text.size() / 6 + 1);
    std::size_t at = 0;
    while (at < text.size() && isAsciiSpace(text[at])) ++at;
    words_.push_back(wordAt(text, 0, 0, at));
    while (at < text.size()) {
        const std::size_t start = at;
        while (at < text.size() && !isAsciiSpace(text[at])) ++at;
        const std::size_t end = at;
        while (at < text.size() && isAsciiSpace(text[at])) ++at;
        words_.push_back(wordAt(text, start, end, at));
    }
}

bool WordText::sameWord(std::size_t i, const WordText& other, std::size_t j) const {
    const Word& mine = words_[i];
    const Word& theirs = other.words_[j];
    if (mine.length != theirs.length || mine.head != theirs.head || mine.tail != theirs.tail) return false;
    return mine.length <= 16 ||
           std::memcmp(bytes_.data() + mine.start + 8, other.bytes_.data() + theirs.start + 8, mine.length - 16) == 0;
}

std::vector<SharedRun> sharedRuns(const WordText& first, const WordText& second) {
    std::vector<SharedRun> runs;
    Differ(first, second, runs).diff(0, first.size(), 0, second.size());
    return runs;
}

bool holdsInOrder(const WordText& whole, const WordText& part) {
    std::size_t next = 0;
    for (std::size_t i = 0; i < whole.size() && next < part.size(); ++i) {
        if (whole.sameWord(i, part, next)) ++next;
    }
    return next == part.size();
}

}  // namespace velk
