/*
 * Holds JournalBuilder to the Journal's own output: the same records go through both, and the two
 * files must match byte for byte, for each kind of journal. Further tests cover a file without
 * records and a descriptor that cannot be written.
 */
#include "journal/JournalBuilder.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "crypto/PasswordCipher.h"
#include "journal/Exception.h"
#include "journal/Journal.h"
#include "testing/JournalTestSupport.h"

namespace velk {
namespace {

struct Record {
    DayKey day;
    std::uint32_t type;
    std::uint32_t number;
    Bytes data;
};

// Texts of several sizes (one past the builder's one-megabyte run), a
// record of another kind and one of no bytes, in the order written.
std::vector<Record> someRecords() {
    // The text of 1 << 20 bytes outgrows the run once its header is added. The five records before
    // it are therefore flushed, it is written alone, and the last one stays buffered until finish.
    return {{makeDayKey(2024, 10), DAY_TEXT_TYPE, 0, textBytes("x")},
            {makeDayKey(2024, 11), DAY_TEXT_TYPE, 0, textBytes(std::string(15, 'a'))},
            {makeDayKey(2024, 11), 7, 3, Bytes{0, 1, 2, 0xFF}},
            {makeDayKey(2024, 12), DAY_TEXT_TYPE, 0, textBytes(std::string(1000, 'b'))},
            {makeDayKey(2024, 13), 9, 0, Bytes{}},
            {makeDayKey(2024, 14), DAY_TEXT_TYPE, 0, textBytes(std::string(1 << 20, 'c'))},
            {makeDayKey(2025, 0), DAY_TEXT_TYPE, 0, textBytes("d\xC3\xA4gbok")}};
}

class JournalBuilderKindTest : public testing::TestWithParam<JournalKind> {};

// A hardened journal's preamble too: the Journal starts from the preamble alone.
TEST_P(JournalBuilderKindTest, WritesWhatTheJournalWrites) {
    TempDir dir;
    const TestKey cipher(u"secret", GetParam());
    const std::string byJournal = dir.file("journal.db");
    if (cipher.rule()) RecordFileBuilder(cipher).writeTo(byJournal);
    {
        Journal journal(byJournal, cipher);
        for (const Record& r : someRecords()) {
            // The Journal takes the day from its current position, and writeRecord raises without
            // one; the builder gets the day with each record.
            journal.seekDay(r.day);
            journal.writeRecord(r.type, r.number, r.data.data(), static_cast<std::uint32_t>(r.data.size()));
        }
    }
    const std::string built = dir.file("built.db");
    // O_EXCL guarantees a new, empty file, which the builder needs because it writes from offset
    // 0.
    const int fd = ::open(built.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    JournalBuilder builder(fd, cipher);
    for (const Record& r : someRecords()) {
        builder.add(r.day, r.type, r.number, r.data.data(), static_cast<std::uint32_t>(r.data.size()));
    }
    builder.finish();
    ::close(fd);
    // After finish nothing is buffered, so size() is the number of bytes written, preamble
    // included.
    EXPECT_EQ(builder.size(), fileSizeOf(byJournal));
    EXPECT_EQ(readFileBytes(built), readFileBytes(byJournal));
}

// A journal without records is an empty file, of either kind.
TEST_P(JournalBuilderKindTest, NoRecordsMakeAnEmptyFile) {
    TempDir dir;
    const TestKey cipher(u"secret", GetParam());
    const std::string built = dir.file("built.db");
    const int fd = ::open(built.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    JournalBuilder builder(fd, cipher);
    // With nothing buffered, finish only syncs. The preamble is written by the first add, so a
    // hardened key leaves the file empty too.
    builder.finish();
    ::close(fd);
    EXPECT_EQ(builder.size(), 0u);
    EXPECT_EQ(fileSizeOf(built), 0u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, JournalBuilderKindTest, testing::ValuesIn(BOTH_KINDS),
                         [](const testing::TestParamInfo<JournalKind>& run) { return kindName(run.param); });

TEST(JournalBuilderTest, AFileThatCannotTakeTheRecordsRaisesTheSystemText) {
    TempDir dir;
    PasswordCipher cipher(u"secret");
    const std::string path = dir.file("read-only.db");
    writeFileBytes(path, {});
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    JournalBuilder builder(fd, cipher);
    const Bytes text = textBytes("one");
    // Succeeds although the descriptor is read-only, because the short record only goes into the
    // buffer. The write, and with it the error EBADF, comes in finish, which is why only that call
    // stands inside the try.
    builder.add(makeDayKey(2024, 1), text.data(), static_cast<std::uint32_t>(text.size()));
    try {
        builder.finish();
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.message(), u"Error while writing: Bad file descriptor");
    }
    ::close(fd);
}

}  // namespace
}  // namespace velk
