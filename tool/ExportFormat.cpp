/*
 * Formats days one by one and gathers the output in a buffer of fixed size. add writes what
 * separates two days in front of the later one, so finish has to be called once after the last
 * day, to close the array and pass on what is still buffered. Plain pieces are copied in by put,
 * while JSON text is escaped directly into the space that room gives.
 */
#include "ExportFormat.h"

#include <charconv>
#include <cstring>
#include <string>

#include "JsonText.h"
#include "SecretJson.h"

namespace velk {

namespace {

// Escaped text goes into the buffer in pieces of this much text.
constexpr std::size_t JSON_PIECE = 64 * 1024;

}  // namespace

ExportWriter::ExportWriter(std::ostream& out, ExportFormat format) : out_(out), format_(format) {
    // Below FLUSH_SIZE used bytes there is still space for one piece at its full escape growth.
    buffer_.resize(FLUSH_SIZE + JSON_PIECE * JSON_ESCAPE_GROWTH);
}

void ExportWriter::flush() {
    out_.write(buffer_.data(), static_cast<std::streamsize>(used_));
    used_ = 0;
}

char* ExportWriter::room(std::size_t n) {
    // REQUIRES: n <= buffer.size() - FLUSH_SIZE, so that room is always there
    // once the buffer is flushed.
    if (used_ + n > buffer_.size()) flush();
    return buffer_.data() + used_;
}

void ExportWriter::put(std::string_view piece) {
    if (piece.size() > FLUSH_SIZE) {
        // A long text goes straight from where it lies.
        flush();
        // The flush before this keeps the order: what was buffered earlier must reach the stream
        // first.
        out_.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        return;
    }
    char* at = room(piece.size());
    std::memcpy(at, piece.data(), piece.size());
    used_ += piece.size();
    if (used_ >= FLUSH_SIZE) flush();
}

void ExportWriter::add(DayKey day, std::string_view text, bool validUtf8) {
    const bool first = entries_++ == 0;
    if (format_ == ExportFormat::Json) {
        put(first ? "[\n  {\"date\":\"" : ",\n  {\"date\":\"");
        put(dates_.isoDate(day));
        char number[16];
        const auto written = std::to_chars(number, number + sizeof number, day);
        put("\",\"dayKey\":");
        put({number, static_cast<std::size_t>(written.ptr - number)});
        put(",\"text\":\"");
        addJsonText(text, validUtf8);
        put("\"}");
        return;
    }
    if (!first) put("\n");
    if (format_ == ExportFormat::Markdown) put("# ");
    put(dates_.longDate(day));
    put("\n\n");
    put(text);
    // An empty text gets a line break too, so the "\n" before the next day always makes a blank
    // line.
    if (text.empty() || text.back() != '\n') put("\n");
}

void ExportWriter::addJsonText(std::string_view text, bool validUtf8) {
    if (!validUtf8) {
        // Rare: the library's replacement of bad bytes.
        const SecretJson value = SecureString(text);
        const SecureString quoted = value.dump(-1, ' ', false, SecretJson::error_handler_t::replace);
        // dump puts quotes around the text, but add writes its own, so the first and last
        // characters are cut off.
        put(std::string_view(quoted).substr(1, quoted.size() - 2));
        return;
    }
    for (std::size_t at = 0; at < text.size(); at += JSON_PIECE) {
        const std::string_view piece = text.substr(at, JSON_PIECE);
        // The escaped length is known only afterwards, so the worst case is reserved and used_
        // grows by what was really written.
        char* into = room(piece.size() * JSON_ESCAPE_GROWTH);
        used_ += escapeJson(piece, into);
        if (used_ >= FLUSH_SIZE) flush();
    }
}

void ExportWriter::finish() {
    // Without entries add has not written the opening bracket, so both brackets come from here.
    if (format_ == ExportFormat::Json) put(entries_ == 0 ? "[]\n" : "\n]\n");
    flush();
    out_.flush();
}

}  // namespace velk
