#pragma once

#include <cstdint>
#include <vector>

#include "DayKey.h"
#include "JournalKey.h"
#include "crypto/BlockCipher.h"
#include "crypto/SecureBuffer.h"

namespace velk {

// Writes a new journal file from the start, the bulk writer beside
// Journal::writeRecord: each record exactly as the Journal appends a new
// copy (newCopyHeader). Records are put together in a buffer, encrypted a
// megabyte at a time and written with one call, and the file is synced once
// at the end instead of once per record. The tests hold it to the Journal's
// own output byte for byte. A hardened key's preamble goes in front of the
// first record: a journal without records is an empty file, as a new one is.
class JournalBuilder {
public:
    // fd: an empty file open for writing, not owned.
    JournalBuilder(int fd, JournalKey key);
    JournalBuilder(const JournalBuilder&) = delete;
    JournalBuilder& operator=(const JournalBuilder&) = delete;

    // Appends a day's text record holding data[0..length). Raises Exception
    // "Error while writing: ..." when the file can't take it.
    void add(DayKey day, const std::uint8_t* data, std::uint32_t length);
    // The same for a record of any kind.
    void add(DayKey day, std::uint32_t recordType, std::uint32_t recordNumber, const std::uint8_t* data,
             std::uint32_t length);
    // Writes what is buffered and syncs the file.
    void finish();

    // The file's size so far, its preamble included.
    std::uint64_t size() const { return written_ + used_; }

private:
    static constexpr std::size_t RUN_SIZE = 1 << 20;

    // Encrypts and writes the buffered records.
    void flush();
    void encryptAndWrite(std::uint8_t* bytes, std::size_t count);

    // The preamble in front of the first record, if the key's rule has one.
    void startFile();

    int fd_;
    BlockCipher& cipher_;
    KeyRule rule_;
    std::uint64_t base_ = 0;  // where the records begin, once the first is added
    SecureBytes run_;  // plaintext until flushed
    std::size_t used_ = 0;
    std::uint64_t written_ = 0;
};

}  // namespace velk
