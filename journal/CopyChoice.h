#pragma once

// Which copy of a record counts. A save that was cut short (a kill, a power
// cut) can leave a record with more than one live copy, one of them torn; a
// copy is judged by the format's own rules, and of the live copies of one
// record the newest whole one is shown. velk's index, verify, recover,
// export and merge all choose through here.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "BlockFile.h"
#include "RecordFormat.h"

namespace velk {

// How whole a copy is, best first.
enum class CopyState : std::uint8_t {
    // Its body is all in the file, sized as the format says, zero bytes after
    // the data; a day's text is UTF-8 ending in exactly one zero byte.
    Whole,
    // Its data can be read (the body is there and holds them), but some rule
    // above does not hold: a torn or damaged copy.
    Readable,
    // Its data cannot be read whole: the file cuts the body off, or the sizes
    // contradict each other.
    Broken,
};

// Judges the copy whose header, as read, lies at `offset` of `file`. Reads
// its body in pieces of at most a megabyte. A read error raises Exception.
CopyState judgeCopy(BlockFile& file, std::uint64_t offset, const RecordHeader& header);

// The same for a copy whose body plaintext is in memory: body holds the
// `present` bytes of it that the file has (at most allocatedSize).
CopyState judgeCopy(const RecordHeader& header, const std::uint8_t* body, std::uint64_t present);

// The rule itself, on any list of live copies: sorts `copies` by record and
// offset (`place` gives a copy's RecordId and offset as a std::pair), and
// keeps for each record the copy it shows: the newest (highest offset)
// whole one; when none is whole, the newest readable one; else the newest.
// `judge` tells a copy's CopyState, and is asked only about records that
// have more than one live copy: a lone copy is shown whatever its state.
// The copies that lose go to `losers`, when given, in record order. A list
// in rising record order (the usual case) is not sorted again.
template <class Copy, class Place, class Judge>
void keepShownCopies(std::vector<Copy>& copies, Place place, Judge judge, std::vector<Copy>* losers = nullptr) {
    const auto byRecord = [&](const Copy& a, const Copy& b) { return place(a) < place(b); };
    if (!std::is_sorted(copies.begin(), copies.end(), byRecord)) std::sort(copies.begin(), copies.end(), byRecord);
    std::size_t kept = 0;
    for (std::size_t first = 0; first < copies.size();) {
        const RecordId id = place(copies[first]).first;
        std::size_t end = first + 1;
        while (end < copies.size() && place(copies[end]).first == id) ++end;
        // The best state wins; among copies of one state, the newest.
        std::size_t shown = end - 1;
        if (end - first > 1) {
            CopyState best = judge(copies[shown]);
            for (std::size_t copy = end - 1; copy > first && best != CopyState::Whole; --copy) {
                const CopyState state = judge(copies[copy - 1]);
                if (state < best) {
                    best = state;
                    shown = copy - 1;
                }
            }
        }
        if (losers != nullptr) {
            for (std::size_t copy = first; copy < end; ++copy) {
                if (copy != shown) losers->push_back(copies[copy]);
            }
        }
        copies[kept++] = copies[shown];
        first = end;
    }
    copies.resize(kept);
}

// Whether a reader can have a copy's data: they lie inside its body, and
// the file holds `present` bytes of the body, all of it.
bool dataReadable(const RecordHeader& header, std::uint64_t present);
// What a reader gets of such a copy: its dataLength, or 0 when the data
// cannot be had (no damaged size ever reaches a caller's allocation).
inline std::uint32_t readableLength(const RecordHeader& header, std::uint64_t present) {
    return dataReadable(header, present) ? header.dataLength : 0;
}

// One live copy as the commands see it; `tag` is the caller's own (an index
// into its list of copies).
struct LiveCopy {
    RecordId id;
    std::uint64_t offset = 0;
    std::size_t tag = 0;
};

template <class Judge>
void keepShownCopies(std::vector<LiveCopy>& copies, Judge judge, std::vector<LiveCopy>* losers = nullptr) {
    keepShownCopies(
        copies, [](const LiveCopy& copy) { return std::pair(copy.id, copy.offset); }, judge, losers);
}

}  // namespace velk
