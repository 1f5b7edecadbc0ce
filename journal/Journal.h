#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "DayKey.h"
#include "RecordFormat.h"
#include "crypto/BlockCipher.h"

namespace velk {

// One row of the in-memory index. A placeholder for a day without records
// has recordType 0, recordNumber 0 and offset NO_OFFSET.
struct IndexEntry {
    DayKey dayKey = 0;
    std::uint32_t recordType = 0;
    std::uint32_t recordNumber = 0;
    std::uint32_t offset = NO_OFFSET;

    bool isPlaceholder() const { return offset == NO_OFFSET; }
};

// Asked after a failed write with the text for the user; true means retry.
using RetryPrompt = std::function<bool(const std::u16string& message)>;

enum class OpenMode {
    ReadWrite,  // creates the file, holds the exclusive lock
    ReadOnly,   // never creates, writes or locks: for readers beside a running velk
};

// The encrypted record store: open file, sorted day index, current day.
// Every operation writes through to the file before it returns.
class Journal {
public:
    // Raises Exception "Can't open ..." or "The password supplied for ...".
    Journal(const std::string& fileName, BlockCipher& cipher, RetryPrompt askRetry = {},
            OpenMode mode = OpenMode::ReadWrite);
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // Navigation. seekDay must come before everything else.
    bool seekDay(DayKey day);
    bool previousDay();
    bool nextDay();
    DayKey currentDay() const;
    bool findRecord(std::uint32_t recordType, std::uint32_t recordNumber);

    // Records of the current day.
    std::uint32_t recordLength(std::uint32_t recordType, std::uint32_t recordNumber);
    // REQUIRES: buffer has room for recordLength(...) bytes.
    std::uint32_t readRecord(std::uint32_t recordType, std::uint32_t recordNumber,
                             std::uint8_t* buffer);
    void writeRecord(std::uint32_t recordType, std::uint32_t recordNumber,
                     const std::uint8_t* data, std::uint32_t length);
    bool removeRecord(std::uint32_t recordType, std::uint32_t recordNumber);

    // The index as it stands, in order (for tools and tests).
    const std::vector<IndexEntry>& index() const { return index_; }

private:
    // Filled in by the implementation.
    std::vector<IndexEntry> index_;
};

}  // namespace velk
