#pragma once

// Counting the words of a text by Unicode's word boundaries, through ICU's
// word break iterator, with a fast path for plain ASCII words.

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

namespace velk {

class WordCounter {
public:
    WordCounter();
    ~WordCounter();
    WordCounter(const WordCounter&) = delete;
    WordCounter& operator=(const WordCounter&) = delete;

    // The segments between word boundaries that hold a letter, a digit or
    // an ideograph (UTF-8; bad bytes count as U+FFFD).
    //
    // The iterator takes far longer than reading the file does, so a run of ASCII letters and digits between ASCII spaces,
    // line breaks or other characters that break on both sides in every
    // context (Word_Break Other in ICU's data, where ICU's rules agree) is counted
    // here as the one word it always is. Everything else, and the stretch
    // around it up to the next such certain boundary, goes to ICU.
    std::uint64_t count(std::string_view text);
    // The same through ICU alone, for the tests that hold the fast path to it.
    std::uint64_t countByLibrary(std::string_view text);

private:
    enum Kind : std::uint8_t { Slow, Delimiter, Newline, Mid, WordChar };
    enum class Token { None, OneWord, Library };
    std::array<Kind, 256> classify();
    bool libraryAgrees(char c, Kind kind);
    std::uint64_t countPlain(const unsigned char* bytes, std::size_t size, bool& plain) const;
    Token classify(const unsigned char* bytes, std::size_t start, std::size_t end) const;

    struct Iterator;
    std::unique_ptr<Iterator> iterator;
    Kind kinds[256];  // bytes from 0x80 on are Slow
};

}  // namespace velk
