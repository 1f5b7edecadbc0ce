#pragma once

// A fixture for the record tests: one journal file in a fresh directory, the
// real cipher, and short ways to write, read and inspect day texts.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "crypto/PasswordCipher.h"
#include "journal/Journal.h"
#include "journal/JournalTestSupport.h"

namespace velk {

class JournalFileTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string path = dir.file("journal.db");
    PasswordCipher cipher{u"secret"};
    RecordFileBuilder file{cipher};

    std::unique_ptr<Journal> open(RetryPrompt askRetry = {}) {
        return std::make_unique<Journal>(path, cipher, std::move(askRetry));
    }

    static void writeBytes(Journal& journal, std::uint32_t length, std::uint8_t fill = 'x') {
        const Bytes data(length, fill);
        journal.writeRecord(DAY_TEXT_TYPE, 0, data.data(), length);
    }

    // The current day's text without its zero byte; "" when there is none.
    static std::string textOf(Journal& journal) {
        const std::uint32_t length = journal.recordLength(DAY_TEXT_TYPE, 0);
        if (length == 0) return "";
        Bytes buffer(length);
        const std::uint32_t read = journal.readRecord(DAY_TEXT_TYPE, 0, buffer.data());
        EXPECT_EQ(read, length);
        if (read == 0) return "";
        return std::string(buffer.begin(), buffer.begin() + read - 1);
    }

    // Offset of the day's text record in the index; NO_OFFSET if none.
    static std::uint32_t recordOffset(const Journal& journal, DayKey day) {
        for (const IndexEntry& entry : journal.index()) {
            if (entry.dayKey == day && !entry.isPlaceholder() && entry.recordType == DAY_TEXT_TYPE) {
                return entry.offset;
            }
        }
        return NO_OFFSET;
    }

    Bytes plaintext() { return decryptAll(cipher, readFileBytes(path)); }
    RecordHeader headerOnDisk(std::size_t offset) { return headerAt(plaintext(), offset); }
    std::uint64_t size() const { return fileSizeOf(path); }
};

}  // namespace velk
