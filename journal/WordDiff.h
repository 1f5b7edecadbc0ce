#pragma once

// The words that two texts share, in order: the comparison under the join of
// two texts of a day.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "crypto/SecureBuffer.h"

namespace velk {

// A run of bytes other than ASCII white space, and the white space behind
// it. Every white-space run belongs to the word before it, so that putting
// words of two texts one after the other never changes where a word ends.
struct Word {
    std::uint32_t start = 0;
    std::uint32_t length = 0;
    std::uint32_t spaceLength = 0;
    std::uint32_t hash = 0;  // of the bytes below, to sort words by
    // The first and the last (up to) eight bytes: with the length they tell
    // most words apart at once, and words of up to 16 bytes whole.
    std::uint64_t head = 0;
    std::uint64_t tail = 0;
};

// A text as words. The first entry is empty and holds the white space before
// the first word, so that every text has one, even an empty text.
class WordText {
public:
    // REQUIRES: text shorter than 4 GiB; it must outlive this object.
    explicit WordText(std::string_view text);

    std::size_t size() const { return words_.size(); }
    std::string_view text() const { return bytes_; }
    std::string_view word(std::size_t i) const { return bytes_.substr(words_[i].start, words_[i].length); }
    std::string_view space(std::size_t i) const {
        return bytes_.substr(words_[i].start + words_[i].length, words_[i].spaceLength);
    }
    // The word with its white space, as it stands in the text.
    std::string_view withSpace(std::size_t i) const {
        return bytes_.substr(words_[i].start, words_[i].length + words_[i].spaceLength);
    }
    bool sameWord(std::size_t i, const WordText& other, std::size_t j) const;
    std::uint32_t hashOf(std::size_t i) const { return words_[i].hash; }

private:
    std::string_view bytes_;
    // Offsets and bytes of plaintext words: wiped as the text is.
    std::vector<Word, ZeroingAllocator<Word>> words_;
};

bool isAsciiSpace(char c);

// Words [first, first + length) of one text equal words [second, second +
// length) of the other.
struct SharedRun {
    std::size_t first = 0;
    std::size_t second = 0;
    std::size_t length = 0;
};

// Runs of words that both texts have, in the order of both, as few edits
// apart as possible (Myers' difference algorithm). Texts whose parts
// between their common start and end share fewer than half the words of
// the shorter part were written apart: they share that start and end only. A part of the texts that would take too long
// to compare word by word shares nothing; a run given is always shared.
std::vector<SharedRun> sharedRuns(const WordText& first, const WordText& second);

// Whether `whole` has every word of `part`, in the same order.
bool holdsInOrder(const WordText& whole, const WordText& part);

}  // namespace velk
