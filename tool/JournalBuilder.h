#pragma once

#include <cstdint>
#include <vector>

#include "crypto/BlockCipher.h"
#include "journal/DayKey.h"

namespace velk {

// Writes a new journal file from the start, each record exactly as the
// Journal appends a new copy (signature, live, fresh reserve, zero reserved
// bytes), in large encrypted runs and with one sync at the end instead of
// one per record. The tests hold it to the Journal's own output byte for
// byte.
class JournalBuilder {
public:
    // fd: an empty file open for writing, not owned.
    JournalBuilder(int fd, BlockCipher& cipher);
    JournalBuilder(const JournalBuilder&) = delete;
    JournalBuilder& operator=(const JournalBuilder&) = delete;

    // Appends a day's text record holding data[0..length). Raises ToolError
    // with the core's "Error while writing" text when the file can't take it.
    void add(DayKey day, const std::uint8_t* data, std::uint32_t length);
    // Writes what is buffered and syncs the file.
    void finish();

    std::uint64_t size() const { return written + pending.size(); }

private:
    static constexpr std::size_t RUN_SIZE = 1 << 20;

    void flush();

    int fd;
    BlockCipher& cipher;
    std::vector<std::uint8_t> pending;  // encrypted, not yet written
    std::uint64_t written = 0;
};

}  // namespace velk
