#pragma once

// A fixture for the record tests: one journal file in a fresh directory, the
// real cipher, and short ways to write, read and inspect day texts.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "JournalTestSupport.h"
#include "crypto/PasswordCipher.h"
#include "journal/Journal.h"

namespace velk {

// The journal is of the legacy kind unless a test of both kinds says
// otherwise (JournalKindTest); a new hardened journal is its preamble alone.
class JournalFileTest : public ::testing::Test {
protected:
    explicit JournalFileTest(JournalKind kind = JournalKind::Legacy) : cipher_(u"secret", kind) {
        if (cipher_.rule()) file_.writeTo(path_);
    }

    TempDir dir_;
    std::string path_ = dir_.file("journal.db");
    TestKey cipher_;
    RecordFileBuilder file_{cipher_};

    std::unique_ptr<Journal> open(RetryPrompt askRetry = {}) {
        return std::make_unique<Journal>(path_, cipher_, std::move(askRetry));
    }

    // The file's records, without a preamble, and the file made of them.
    Bytes recordBytes() const {
        const Bytes all = readFileBytes(path_);
        return Bytes(all.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(cipher_.base(), all.size())),
                     all.end());
    }
    void writeRecordBytes(const Bytes& records) const {
        Bytes all = preambleOf(cipher_.rule());
        all.insert(all.end(), records.begin(), records.end());
        writeFileBytes(path_, all);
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

    Bytes plaintext() { return decryptAll(cipher_, recordBytes()); }
    RecordHeader headerOnDisk(std::size_t offset) { return headerAt(plaintext(), offset); }
    // The records' size.
    std::uint64_t size() const { return fileSizeOf(path_) - cipher_.base(); }
};

// The same on a journal of each kind: TEST_P, and
// INSTANTIATE_TEST_SUITE_P(Kinds, NAME, testing::ValuesIn(BOTH_KINDS), kindTestName).
class JournalKindTest : public JournalFileTest, public ::testing::WithParamInterface<JournalKind> {
protected:
    JournalKindTest() : JournalFileTest(GetParam()) {}
};

inline std::string kindTestName(const ::testing::TestParamInfo<JournalKind>& info) { return kindName(info.param); }

}  // namespace velk
