#pragma once

// The entries of a JSON export, [{"date": "YYYY-MM-DD", "dayKey": N,
// "text": "..."}, ...], read as a stream: a pass over the file checks all
// of it and notes where each entry's text lies, and each text is read
// again from there when it is wanted. Memory follows the number of entries
// and the longest text, not the size of the file. Every byte of a text
// passes through buffers that wipe themselves, and no error message holds
// any: errors are told by their byte offset and entry.

#include <cstdint>
#include <string>
#include <vector>

#include "crypto/SecureBuffer.h"
#include "journal/DayKey.h"

namespace velk {

struct JsonEntry {
    DayKey day = 0;
    std::uint32_t index = 0;         // from 0, in the file's order
    std::uint64_t textStart = 0;     // the text's string, inside its quotes
    std::uint64_t textBytes = 0;     // ... as the file spells it
    std::uint64_t length = 0;        // the text's bytes, escapes undone
};

// A file read a window at a time.
class JsonInput {
public:
    // fd: open for reading, not owned; its name for the messages.
    JsonInput(int fd, std::string fileName);

    const std::string& name() const { return fileName_; }
    std::uint64_t offset() const { return base_ + begin_; }
    // Up to `count` bytes from the cursor on (fewer only at the end of the
    // file): the bytes held, which cursor() points to.
    std::size_t available(std::size_t count) { return end_ - begin_ >= count ? count : refill(count); }
    const std::uint8_t* cursor() const { return buffer_.data() + begin_; }
    void advance(std::size_t count) { begin_ += count; }
    // Goes to `at`, for a string of `length` bytes there: a window's worth
    // is read when that lies just ahead, else only what it takes.
    void seek(std::uint64_t at, std::uint64_t length);

private:
    std::size_t refill(std::size_t count);

    int fd_;
    std::string fileName_;
    SecureBytes buffer_;        // bytes of the file from `base` on
    std::size_t begin_ = 0;     // the cursor, in buffer
    std::size_t end_ = 0;       // bytes held
    std::uint64_t base_ = 0;
    bool atEnd_ = false;
    std::size_t window_;        // what one read asks for
};

// The file's entries, checked, in file order. Raises ToolError
// (TOOL_FAILED) for a file that is not valid JSON or whose entries are no
// days that a journal can hold, with "nothing was imported".
std::vector<JsonEntry> readJsonEntries(JsonInput& input);

// An entry's text, read again into `text` (emptied first). Raises
// ToolError when the file no longer holds it where it did.
void readJsonText(JsonInput& input, const JsonEntry& entry, SecureString& text);

}  // namespace velk
