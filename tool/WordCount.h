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
    // What a Mid character joins when it stands between two of them
    // ("it's", "3.14"); a letter and a digit it joins never.
    enum Joins : std::uint8_t { JoinsNone = 0, JoinsLetters = 1, JoinsDigits = 2 };
    struct Classes {
        std::array<Kind, 256> kinds;
        std::array<std::uint8_t, 256> joins;    // of Mid characters
        std::array<std::uint8_t, 256> isDigit;  // of WordChar characters: 1 a digit, 0 a letter
        // ICU's letters and digits among ASCII are A-Z, a-z and 0-9, and
        // space and line feed part words: plain text may be taken in blocks.
        bool asciiWordsAreAlphanumeric = false;
    };
    Classes classify();
    bool libraryAgrees(char c, Kind kind);
    std::uint8_t joinsOf(char c);
    std::uint64_t countPlain(const unsigned char* bytes, std::size_t size, bool& plain) const;
    // The words of an ASCII token, or LIBRARY when ICU must count them.
    static constexpr std::uint64_t LIBRARY = UINT64_MAX;
    std::uint64_t tokenWords(const unsigned char* bytes, std::size_t start, std::size_t end) const;

    struct Iterator;
    std::unique_ptr<Iterator> iterator_;
    Kind kinds_[256];  // bytes from 0x80 on are Slow
    std::uint8_t joins_[256];
    std::uint8_t isDigit_[256];
    bool asciiWordsAreAlphanumeric_ = false;
};

}  // namespace velk
