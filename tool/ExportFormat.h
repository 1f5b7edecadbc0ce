#pragma once

#include <cstddef>
#include <ostream>
#include <string_view>
#include <vector>

#include "DateTexts.h"
#include "crypto/SecureBuffer.h"
#include "journal/DayKey.h"

namespace velk {

enum class ExportFormat { Markdown, Text, Json };

// Writes days, in the order given, each under its date as velk shows it
// (Markdown, text), or as a JSON array of {"date", "dayKey", "text"}. The
// output is put together in a buffer of its own and handed on a megabyte at
// a time; the buffer holds plaintext, so it wipes itself.
class ExportWriter {
public:
    ExportWriter(std::ostream& out, ExportFormat format);
    ExportWriter(const ExportWriter&) = delete;
    ExportWriter& operator=(const ExportWriter&) = delete;

    // text: as velk shows it, without the zero byte. validUtf8 false: JSON
    // gets U+FFFD for the bad bytes; the other forms keep them as they are.
    void add(DayKey day, std::string_view text, bool validUtf8);
    // Closes the JSON array and hands everything on.
    void finish();

private:
    static constexpr std::size_t FLUSH_SIZE = 1 << 20;

    void put(std::string_view piece);
    // Room for n more bytes at the end of the buffer.
    char* room(std::size_t n);
    void flush();
    void addJsonText(std::string_view text, bool validUtf8);

    std::ostream& out_;
    ExportFormat format_;
    DateTexts dates_;
    std::vector<char, ZeroingAllocator<char>> buffer_;
    std::size_t used_ = 0;
    std::size_t entries_ = 0;
};

}  // namespace velk
