/*
 * Turns a JSON export of days into a list of entries that say where each text lies, and later
 * decodes single texts from those places. EntryParser walks the input once through JsonInput,
 * storing no text: readString only counts its bytes, and keep turns the fields of each finished
 * entry into a JsonEntry or remembers the first refusal. Syntax errors travel as SyntaxError and
 * become a ToolError in run, so they are told ahead of a refused entry or a day given twice.
 * readJsonText goes back with seek and runs the same readString, this time with an output, and
 * compares the result with what the first pass noted. Both steps share the JsonInput, whose cursor
 * and window move with every read.
 */
#include "JsonEntries.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <tuple>

#include "ToolError.h"
#include "journal/DayKey.h"
#include "journal/Utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velk {

namespace {

// The usual amount asked of the file in one read, 1 MiB; the constructor and seek may set window_
// to something else.
constexpr std::size_t WINDOW = 1 << 20;
// The longest escape: a surrogate pair, \uD83D\uDCD6.
constexpr std::size_t LONGEST_ESCAPE = 12;

// Where the syntax goes wrong, and how.
struct SyntaxError {
    // Counted from the start of the file. It need not be the cursor: a lone backslash at the end
    // is told one byte behind it.
    std::uint64_t offset;
    std::string reason;
};

// The bytes from p on that stand for themselves in a string: printable
// ASCII but '"' and '\\'.
std::size_t plainRun(const std::uint8_t* p, std::size_t n) {
    // Stopping early is harmless, since readString calls again for the rest. A result of 0 with n
    // > 0 means that the first byte needs handling of its own: a quote, a backslash, a control
    // character or a byte from 0x80 on.
    std::size_t run = 0;
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), space = _mm_set1_epi8(0x20);
    for (; run + 16 <= n; run += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + run));
        // Signed, bytes from 0x80 on are below the space too.
        const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                                             _mm_cmplt_epi8(bytes, space));
        const int mask = _mm_movemask_epi8(special);
        // The mask has one bit for each byte, the lowest for the first, so the count of trailing
        // zeros is the index of the first special byte. With run at 16 and a mask of 0b1000 the
        // result is 19.
        if (mask != 0) return run + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
#endif
    while (run < n && p[run] >= 0x20 && p[run] < 0x80 && p[run] != '"' && p[run] != '\\') ++run;
    return run;
}

// Returns -1 for anything but a hex digit. Setting bit 0x20 folds capitals onto small letters: 'B'
// is 0x42, becomes 0x62 and gives 11.
int hexValue(std::uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') return (c | 0x20) - 'a' + 10;
    return -1;
}

// The number of bytes that c takes in UTF-8, worked out from its value because the checking pass
// writes no text that could be measured.
std::size_t utf8Length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// The first bytes of a short string, a name or a date: nothing of a text.
struct ShortText {
    static constexpr std::size_t ROOM = 16;
    char bytes[ROOM];
    std::size_t size = 0;  // past ROOM: too long to be what is looked for

    void append(const char* from, std::size_t count) {
        // A piece that does not fit is dropped whole, yet size still grows, so view() turns empty
        // for good. Two pieces of 10 bytes leave size at 20: such a name equals none of the names
        // looked for, instead of matching by its first 16 bytes.
        if (size + count <= ROOM) std::memcpy(bytes + size, from, count);
        size += count;
    }
    void push_back(char c) { append(&c, 1); }
    std::string_view view() const { return size <= ROOM ? std::string_view(bytes, size) : std::string_view(); }
};

// A string from its opening quote, at the cursor, to behind its closing
// one. Its bytes go to `out` unless null; returns how many there are.
template <class Out>
std::uint64_t readString(JsonInput& in, Out* out, bool& zero) {
    // The caller has already seen the quote with peek or available, so it is stepped over
    // unchecked.
    in.advance(1);
    std::uint64_t length = 0;
    for (;;) {
        // Asks for a good stretch at once so that plainRun has something to run over. Fewer bytes
        // may come at the end of the file, and none at all means that the string was never closed.
        const std::size_t held = in.available(4096);
        if (held == 0) throw SyntaxError{in.offset(), "invalid string: missing closing quote"};
        const std::uint8_t* p = in.cursor();
        const std::size_t run = plainRun(p, held);
        if (run > 0) {
            if (out != nullptr) out->append(reinterpret_cast<const char*>(p), run);
            length += run;
            in.advance(run);
            continue;
        }
        if (p[0] == '"') {
            in.advance(1);
            return length;
        }
        // Raw control characters are refused here, so a zero character can come into a string only
        // through an escape. A raw tab is told as U+0009.
        if (p[0] < 0x20) {
            char reason[64];
            std::snprintf(reason, sizeof reason, "invalid string: control character U+%04X must be escaped", p[0]);
            throw SyntaxError{in.offset(), reason};
        }
        if (p[0] >= 0x80) {
            char32_t c = 0;
            const std::size_t bytes = decodeUtf8(p, in.available(4), c);
            if (bytes == 0) throw SyntaxError{in.offset(), "invalid string: ill-formed UTF-8 byte"};
            if (out != nullptr) out->append(reinterpret_cast<const char*>(in.cursor()), bytes);
            length += bytes;
            in.advance(bytes);
            continue;
        }
        // An escape.
        const std::size_t escape = in.available(LONGEST_ESCAPE);
        // Asking for more bytes may refill the buffer and move them, so the pointer is fetched
        // again before the escape is looked at.
        p = in.cursor();
        if (escape < 2) throw SyntaxError{in.offset() + escape, "invalid string: missing closing quote"};
        char32_t c = 0;
        std::size_t used = 2;
        switch (p[1]) {
            case '"': c = '"'; break;
            case '\\': c = '\\'; break;
            case '/': c = '/'; break;
            case 'b': c = '\b'; break;
            case 'f': c = '\f'; break;
            case 'n': c = '\n'; break;
            case 'r': c = '\r'; break;
            case 't': c = '\t'; break;
            case 'u': {
                const auto unit = [&](std::size_t at) -> int {
                    if (at + 6 > escape || p[at] != '\\' || p[at + 1] != 'u') return -1;
                    int value = 0;
                    for (std::size_t k = at + 2; k < at + 6; ++k) {
                        const int digit = hexValue(p[k]);
                        if (digit < 0) return -1;
                        value = value * 16 + digit;
                    }
                    return value;
                };
                const int first = unit(0);
                if (first < 0) throw SyntaxError{in.offset(), "invalid string: '\\u' must be followed by 4 hex digits"};
                used = 6;
                c = static_cast<char32_t>(first);
                // A low surrogate in first place has no partner, as a proper pair is consumed in
                // one go below.
                if (first >= 0xDC00 && first < 0xE000) {
                    throw SyntaxError{in.offset(), "invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF"};
                }
                if (first >= 0xD800 && first < 0xDC00) {
                    const int second = unit(6);
                    // The -1 of a missing or broken second unit is below 0xDC00 too, so this one
                    // test covers it.
                    if (second < 0xDC00 || second >= 0xE000) {
                        throw SyntaxError{in.offset(),
                                          "invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF"};
                    }
                    c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(second) - 0xDC00);
                    used = 12;
                }
                break;
            }
            default: throw SyntaxError{in.offset() + 1, "invalid string: forbidden character after backslash"};
        }
        zero = zero || c == 0;
        if (out != nullptr) appendUtf8(*out, c);
        length += utf8Length(c);
        in.advance(used);
    }
}

constexpr const char* LITERALS[] = {"true", "false", "null"};

bool isSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// An entry as the pass meets it.
struct EntryFields {
    bool object = false;
    std::optional<std::string> date;     // as written; empty optional: none
    bool dateIsText = true;
    // Kept apart from dayKey so that a key that is given but unusable, such as -5 or "x", is
    // refused instead of being taken for a missing one.
    bool hasDayKey = false;
    std::optional<std::uint64_t> dayKey;  // none: not an unsigned whole number
    bool hasText = false;                 // and it is a string
    bool textHasZero = false;
    std::uint64_t textStart = 0, textBytes = 0, textLength = 0;
};

// The whole file, value by value, noting the entries of a top array.
class EntryParser {
public:
    explicit EntryParser(JsonInput& in) : in_(in) {}

    // For one call on a parser, since the entries are moved out at the end.
    std::vector<JsonEntry> run() {
        try {
            if (peek() == '[') {
                array();
            } else {
                value(nullptr);
                // A top value of another kind is still read to its end, so that broken JSON is
                // told as such before the missing array is.
                noArray_ = true;
            }
            // Only white space may follow the top value.
            if (peek() != EOF) throw unexpected("expected end of input");
        } catch (const SyntaxError& error) {
            throw ToolError{TOOL_FAILED, "\"" + in_.name() + "\" is not valid JSON at byte offset " +
                                             std::to_string(error.offset) + where() + " (" + error.reason +
                                             "); nothing was imported."};
        }
        if (noArray_) throw ToolError{TOOL_FAILED, "\"" + in_.name() + "\" holds no array of days."};
        checkDays();
        return std::move(entries_);
    }

private:
    // The next byte that is no white space, or EOF.
    int peek() {
        // Does not take the byte it returns, so it can be called repeatedly. The byte is unsigned,
        // hence EOF, which is negative, cannot be mistaken for one.
        for (;;) {
            const std::size_t held = in_.available(1);
            if (held == 0) return EOF;
            const std::uint8_t c = *in_.cursor();
            if (!isSpace(c)) return c;
            in_.advance(1);
        }
    }

    // Builds the error for the token at the cursor without taking it. The peek first skips white
    // space, so that the offset is that of the token itself.
    SyntaxError unexpected(const char* expected) {
        const int c = peek();
        std::string what;
        if (c == EOF) {
            what = "unexpected end of input";
        } else if (c == '"') {
            what = "unexpected string literal";
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            what = "unexpected number literal";
        } else if (std::strchr("[]{}:,", c) != nullptr) {
            what = std::string("unexpected '") + static_cast<char>(c) + "'";
        } else {
            return {in_.offset(), "invalid literal"};
        }
        return {in_.offset(), what + "; " + expected};
    }

    void array() {
        in_.advance(1);
        inArray_ = true;
        if (peek() == ']') {
            in_.advance(1);
            return;
        }
        for (;;) {
            // A token that begins no value is no entry yet.
            if (!beginsValue()) throw unexpected("expected a value");
            // Stays set when value throws, which is how where() can name the entry that the error
            // lies in.
            inEntry_ = true;
            EntryFields fields;
            value(&fields);
            inEntry_ = false;
            // Must come before complete_ is raised, because keep uses that count as the entry's
            // index from 0.
            keep(fields);
            ++complete_;
            const int c = peek();
            if (c != ',' && c != ']') throw unexpected("expected ',' or ']'");
            in_.advance(1);
            if (c == ']') return;
        }
    }

    // Looks ahead without taking the token. In [{}, ] the bracket after the comma begins no value,
    // so the error is told "after entry 1" and not "in entry 2".
    bool beginsValue() {
        const int c = peek();
        if (c == EOF) return false;
        if (std::strchr("{[\"-0123456789", c) != nullptr) return true;
        for (const char* literal : LITERALS) {
            const std::size_t length = std::strlen(literal);
            if (in_.available(length) == length && std::memcmp(in_.cursor(), literal, length) == 0) return true;
        }
        return false;
    }

    // A value; the fields of an entry when `fields` is given.
    void value(EntryFields* fields) {
        const int c = peek();
        if (c == '{') return object(fields);
        if (c == '[') {
            in_.advance(1);
            // The empty array needs its own test, as value refuses a closing bracket; for the same
            // reason [1,] is an error.
            if (peek() == ']') {
                in_.advance(1);
                return;
            }
            for (;;) {
                value(nullptr);
                const int next = peek();
                if (next == ']' || next == ',') in_.advance(1);
                if (next == ']') return;
                if (next != ',') throw unexpected("expected ',' or ']'");
            }
        }
        if (c == '"') {
            bool zero = false;
            // With a null output the string is checked but not stored. The type has to be spelled
            // out because it cannot be deduced from nullptr.
            readString<ShortText>(in_, nullptr, zero);
            return;
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            number();
            return;
        }
        for (const char* literal : LITERALS) {
            const std::size_t length = std::strlen(literal);
            if (in_.available(length) == length && std::memcmp(in_.cursor(), literal, length) == 0) {
                // What follows the literal is left to the caller: in [truex] the loop finds an x
                // where it expects a comma or bracket, and refuses it.
                in_.advance(length);
                return;
            }
        }
        throw unexpected("expected a value");
    }

    void object(EntryFields* fields) {
        in_.advance(1);
        if (fields != nullptr) fields->object = true;
        if (peek() == '}') {
            in_.advance(1);
            return;
        }
        for (;;) {
            // This also refuses a comma before the closing brace, since a name must follow each
            // comma.
            if (peek() != '"') throw unexpected("expected a name in quotes");
            ShortText name;
            bool zero = false;
            readString(in_, &name, zero);
            if (peek() != ':') throw unexpected("expected ':'");
            in_.advance(1);
            member(fields, name.view());
            const int next = peek();
            if (next == '}' || next == ',') in_.advance(1);
            if (next == '}') return;
            if (next != ',') throw unexpected("expected ',' or '}'");
        }
    }

    void member(EntryFields* fields, std::string_view name) {
        const int c = peek();
        // Values inside nested objects and arrays are read with null fields, so a "text" deeper
        // down is not mistaken for the entry's own. When a name comes twice in an entry, the last
        // one counts, because each branch below sets its fields anew.
        if (fields == nullptr || (name != "text" && name != "date" && name != "dayKey")) return value(nullptr);
        if (name == "text") {
            fields->hasText = c == '"';
            if (c != '"') return value(nullptr);
            // The positions leave out both quotes. If the opening quote is at 20 and the string is
            // spelled a\n, the text starts at 21 and the cursor ends at 25, which gives 25 - 1 -
            // 21 = 3 bytes in the file, while textLength is 2.
            fields->textStart = in_.offset() + 1;
            fields->textHasZero = false;
            fields->textLength = readString<ShortText>(in_, nullptr, fields->textHasZero);
            fields->textBytes = in_.offset() - 1 - fields->textStart;
        } else if (name == "date") {
            fields->dateIsText = c == '"';
            // Marks the date as given even when its value is no string, so that keep refuses it
            // and does not fall back on dayKey.
            fields->date.emplace();
            if (c != '"') return value(nullptr);
            ShortText date;
            bool zero = false;
            readString(in_, &date, zero);
            fields->date = std::string(date.view());
        } else {
            fields->hasDayKey = true;
            fields->dayKey.reset();
            if (c == '-' || (c >= '0' && c <= '9')) {
                fields->dayKey = number();
            } else {
                value(nullptr);
            }
        }
    }

    // A number; its value when it is an unsigned whole number that fits.
    std::optional<std::uint64_t> number() {
        // Remembered for the error about an extra leading 0, which is known only after the digits
        // have been read.
        const std::uint64_t start = in_.offset();
        bool whole = true, fits = true;
        std::uint64_t value = 0;
        const auto digits = [&](bool keep) {
            std::size_t count = 0;
            while (in_.available(1) == 1 && *in_.cursor() >= '0' && *in_.cursor() <= '9') {
                const unsigned digit = *in_.cursor() - '0';
                if (keep) {
                    // Tests before multiplying whether value * 10 + digit still fits.
                    // 18446744073709551615 passes, and a final 6 instead of the 5 fails. The sum
                    // may then wrap, but it is not returned, as fits stays false.
                    fits = fits && value <= (UINT64_MAX - digit) / 10;
                    value = value * 10 + digit;
                }
                in_.advance(1);
                ++count;
            }
            return count;
        };
        const auto at = [&](char c) { return in_.available(1) == 1 && *in_.cursor() == c; };
        if (at('-')) {
            // Any sign, fraction or exponent rules out a whole number, whatever its value: -0, 1.0
            // and 1e3 are valid JSON but give no value here.
            whole = false;
            in_.advance(1);
        }
        const bool leadingZero = at('0');
        const std::size_t integer = digits(true);
        if (integer == 0) throw SyntaxError{in_.offset(), "invalid number; expected digit after '-'"};
        if (leadingZero && integer > 1) throw SyntaxError{start, "invalid number; a number starts with no extra 0"};
        if (at('.')) {
            whole = false;
            in_.advance(1);
            if (digits(false) == 0) throw SyntaxError{in_.offset(), "invalid number; expected digit after '.'"};
        }
        if (at('e') || at('E')) {
            whole = false;
            in_.advance(1);
            if (at('+') || at('-')) in_.advance(1);
            if (digits(false) == 0) throw SyntaxError{in_.offset(), "invalid number; expected digit after exponent"};
        }
        if (whole && fits) return value;
        return std::nullopt;
    }

    std::string where() const {
        if (!inArray_) return "";
        if (inEntry_) return ", in entry " + std::to_string(complete_ + 1);
        if (complete_ == 0) return ", before the first entry";
        return ", after entry " + std::to_string(complete_);
    }

    ToolError badEntry(std::size_t index, const std::string& why) const {
        return ToolError{TOOL_FAILED, "\"" + in_.name() + "\", entry " + std::to_string(index + 1) + ": " + why +
                                          "; nothing was imported."};
    }

    // The entry's day, or why it has none that a journal can hold. The
    // first such entry is told once the whole file is known to be JSON.
    void keep(const EntryFields& fields) {
        // Nothing is stored from the first refused entry on, so entries_ holds only entries that
        // come before it.
        if (problem_) return;
        const std::size_t index = complete_;
        // Records the refusal and does not throw, because a syntax error further on has to be told
        // instead.
        const auto refuse = [&](const std::string& why) {
            problem_ = badEntry(index, why);
            problemIndex_ = index;
        };
        if (!fields.object) return refuse("not an object");
        if (!fields.hasText) return refuse("no \"text\"");
        std::optional<DayKey> fromDate;
        if (fields.date) {
            if (!fields.dateIsText) return refuse("\"date\" is not a text");
            fromDate = parseIsoDate(*fields.date);
            if (!fromDate) return refuse("\"date\" is no date of the form YYYY-MM-DD");
        }
        DayKey day = 0;
        if (!fields.hasDayKey) {
            if (!fromDate) return refuse("neither \"date\" nor \"dayKey\" is given");
            day = *fromDate;
        } else {
            if (!fields.dayKey) return refuse("\"dayKey\" is no whole number");
            const std::uint64_t number = *fields.dayKey;
            // The range is tested before the cast, so that a number too large is not cut down to
            // one that happens to name a day.
            if (number > UINT32_MAX || !isValidDayKey(static_cast<DayKey>(number))) {
                return refuse("\"dayKey\" " + std::to_string(number) +
                              " names no real date of the years 0001 to 9999");
            }
            day = static_cast<DayKey>(number);
            // A date that is given is checked even when dayKey supplies the day, and the two must
            // agree.
            if (fromDate && *fromDate != day) return refuse("\"date\" and \"dayKey\" name different days");
        }
        if (fields.textHasZero) return refuse("the text holds a zero character, which a journal text cannot");
        entries_.push_back({day, static_cast<std::uint32_t>(index), fields.textStart, fields.textBytes,
                           fields.textLength});
    }

    // A day given twice is told at its second entry, unless an earlier
    // entry is wrong otherwise.
    void checkDays() {
        // Pointers are sorted, not the entries, so that the list returned stays in file order.
        // They hold because entries_ does not change in here.
        std::vector<const JsonEntry*> byDay;
        byDay.reserve(entries_.size());
        for (const JsonEntry& entry : entries_) byDay.push_back(&entry);
        const auto dayOrder = [](const JsonEntry* a, const JsonEntry* b) {
            return std::tie(a->day, a->index) < std::tie(b->day, b->index);
        };
        // An export's entries come in day order.
        if (!std::is_sorted(byDay.begin(), byDay.end(), dayOrder)) std::sort(byDay.begin(), byDay.end(), dayOrder);
        const JsonEntry* second = nullptr;
        for (std::size_t i = 1; i < byDay.size(); ++i) {
            // Equal days are neighbours, ordered by index. Of all repeats the one earliest in the
            // file is chosen: for days A, B, B, A the repeats have index 2 and 3, and entry 3 is
            // told.
            if (byDay[i]->day == byDay[i - 1]->day && (second == nullptr || byDay[i]->index < second->index)) {
                second = byDay[i];
            }
        }
        if (second != nullptr && (!problem_ || second->index < problemIndex_)) {
            throw badEntry(second->index, "a second entry for " + longDate(second->day));
        }
        if (problem_) throw *problem_;
    }

    JsonInput& in_;
    std::vector<JsonEntry> entries_;
    std::optional<ToolError> problem_;
    std::size_t problemIndex_ = 0;
    bool noArray_ = false;
    bool inArray_ = false;
    bool inEntry_ = false;
    std::size_t complete_ = 0;
};

}  // namespace

JsonInput::JsonInput(int fd, std::string fileName) : fd_(fd), fileName_(std::move(fileName)), window_(WINDOW) {
    // A small file needs no window of a megabyte.
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        // When fstat fails or the input is no regular file, the full window stays. A file of 100
        // bytes gets 4096, one of 300000 bytes gets 300000.
        window_ = std::clamp<std::size_t>(static_cast<std::size_t>(status.st_size), 4096, WINDOW);
    }
}

// Called when fewer than `count` bytes are held. It may move or replace the buffer, so pointers
// taken from cursor() earlier no longer hold, while offset() stays the same.
std::size_t JsonInput::refill(std::size_t count) {
    if (atEnd_) return end_ - begin_;
    // What is left goes to the front, and the file is read on behind it.
    const std::size_t left = end_ - begin_;
    // Leaves room for a full read behind the bytes kept, and for `count` when that is larger than
    // the window.
    const std::size_t want = left + std::max(window_, count);
    if (buffer_.size() < want) {
        SecureBytes grown(want);
        // The unread bytes are copied before the swap; the old buffer then goes away with `grown`
        // at the end of the block.
        if (left > 0) std::memcpy(grown.data(), buffer_.data() + begin_, left);
        buffer_.swap(grown);
    } else if (left > 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, left);
    }
    // The bytes before the cursor are gone, so base_ moves up by as much as begin_ falls, and
    // their sum is unchanged.
    base_ += begin_;
    begin_ = 0;
    end_ = left;
    while (end_ < count && !atEnd_) {
        // Reads at an explicit offset, so the position of fd neither matters nor moves. A read may
        // bring less than asked for, hence the loop until `count` bytes are there or a read
        // returns 0.
        const ssize_t got = ::pread(fd_, buffer_.data() + end_, want - end_, static_cast<off_t>(base_ + end_));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw ToolError{TOOL_FAILED, "\"" + fileName_ + "\": " + readErrorText(errno)};
        if (got == 0) atEnd_ = true;
        end_ += static_cast<std::size_t>(got);
    }
    return std::min(count, end_);
}

void JsonInput::seek(std::uint64_t at, std::uint64_t length) {
    // A place inside the bytes held, or just at their end, needs no reading: only the cursor
    // moves, backwards too.
    if (at >= base_ && at <= base_ + end_) {
        begin_ = static_cast<std::size_t>(at - base_);
        return;
    }
    // Just ahead: texts in file order, read a window at a time. Elsewhere:
    // only the text and its closing quote.
    const bool ahead = at > base_ + end_ && at - (base_ + end_) < (1u << 16);
    // readJsonText passes the spelled text and one quote as length, so the added 1 covers the
    // other quote: 5 bytes of text make a window of 7. A larger count asked of available still
    // takes precedence in refill.
    window_ = ahead ? std::max(window_, WINDOW) : static_cast<std::size_t>(length) + 1;
    base_ = at;
    begin_ = end_ = 0;
    // The end may have been met during an earlier read; left set, it would keep refill from
    // reading at the new place.
    atEnd_ = false;
}

// Parses from wherever the cursor stands, so the input should be fresh, at offset 0.
std::vector<JsonEntry> readJsonEntries(JsonInput& input) { return EntryParser(input).run(); }

// When this throws, `text` may already hold part of the string.
void readJsonText(JsonInput& input, const JsonEntry& entry, SecureString& text) {
    text.clear();
    // Room is made for the decoded length, not for textBytes: an escaped line break takes two
    // bytes in the file and one in the text.
    text.reserve(static_cast<std::size_t>(entry.length) + 1);
    // Goes to the opening quote, one byte before the text, because readString begins there.
    input.seek(entry.textStart - 1, entry.textBytes + 1);
    bool zero = false;
    const auto changed = [&] {
        return ToolError{TOOL_FAILED, "\"" + input.name() + "\" changed while it was read; nothing was imported."};
    };
    try {
        if (input.available(1) != 1 || *input.cursor() != '"') throw changed();
        const std::uint64_t length = readString(input, &text, zero);
        // The decoded length, the place of the closing quote and the absence of zero characters
        // must all be as in the first pass. For a text at 21 spelled in 3 bytes, the cursor must
        // now be at 25.
        if (length != entry.length || input.offset() != entry.textStart + entry.textBytes + 1 || zero) throw changed();
    } catch (const SyntaxError&) {
        throw changed();
    }
}

}  // namespace velk
