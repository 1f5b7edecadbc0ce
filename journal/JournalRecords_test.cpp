/*
 * Checks where records land in the file, and what their headers and the index say, after writes,
 * rewrites, moves and removals. The cases seek a day before they write, because a new record takes
 * its day from the index entry at the current position. Results are compared both through the
 * journal and with the decrypted bytes on disk. Where a journal is closed by an inner block, the
 * next opening builds its index from the file alone, so it shows what survives a run.
 */
#include <algorithm>
#include <filesystem>

#include "testing/JournalTestFixture.h"
#include "testing/TestDays.h"

namespace velk {
namespace {

// The range is half-open: 36 to 52 checks bytes 36 through 51. The caller keeps both ends within
// the bytes.
bool allZero(const Bytes& bytes, std::size_t from, std::size_t to) {
    return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                       bytes.begin() + static_cast<std::ptrdiff_t>(to), [](std::uint8_t b) { return b == 0; });
}

using RecordTest = JournalFileTest;

// Nine characters and the zero byte make 10. The body is that rounded up to 16 plus 256 spare
// bytes, 272, and with the 64-byte header the file has 336.
TEST_F(RecordTest, AFirstTextOfTenBytesAppendsOneFreshRecord) {
    {
        auto journal = open();
        journal->seekDay(D1);
        writeText(*journal, "123456789");
    }
    EXPECT_EQ(size(), 336u);
    const Bytes plain = plaintext();
    const RecordHeader header = headerAt(plain, 0);
    EXPECT_TRUE(header.hasSignature());
    EXPECT_EQ(header.dayKey, D1);
    EXPECT_EQ(header.recordType, DAY_TEXT_TYPE);
    EXPECT_EQ(header.recordNumber, 0u);
    EXPECT_EQ(header.allocatedSize, 272u);
    EXPECT_EQ(header.dataLength, 10u);
    EXPECT_EQ(header.flags, RECORD_LIVE);
    EXPECT_TRUE(allZero(plain, 36, 52));  // reserved
    EXPECT_TRUE(allZero(plain, 56, 64));  // reserved
    EXPECT_EQ(std::string(plain.begin() + 64, plain.begin() + 73), "123456789");
    EXPECT_TRUE(allZero(plain, 73, 336));  // the zero byte, then the zero padding
}

TEST_F(RecordTest, RewritesInPlaceWhileTheBodyHasRoomAndMovesBeyondIt) {
    // State expected after writing length bytes. 272 bytes fill the first body exactly and stay at
    // offset 0; 273 are one too many and go behind it at 336, with a body of 288 + 256 = 544, so
    // the file ends at 336 + 64 + 544 = 944.
    const struct Step {
        std::uint32_t length;
        std::uint64_t fileSize;
        std::uint32_t offset;
        std::uint32_t allocatedSize;
    } sequences[][3] = {
        {{10, 336, 0, 272}, {200, 336, 0, 272}, {300, 960, 336, 560}},
        {{10, 336, 0, 272}, {272, 336, 0, 272}, {273, 944, 336, 544}},
    };
    for (const auto& steps : sequences) {
        std::filesystem::remove(path_);
        auto journal = open();
        journal->seekDay(D1);
        for (const Step& step : steps) {
            // Taken before the write, since a move changes the offset in the entry.
            const std::uint32_t before = journal->index().empty() ? NO_OFFSET : journal->index()[0].offset;
            writeBytes(*journal, step.length);
            const RecordHeader header = headerOnDisk(step.offset);
            EXPECT_EQ(size(), step.fileSize) << step.length;
            EXPECT_EQ(journal->index()[0].offset, step.offset) << step.length;
            EXPECT_EQ(header.allocatedSize, step.allocatedSize) << step.length;
            EXPECT_EQ(header.dataLength, step.length);
            EXPECT_TRUE(header.isLive());
            if (before != NO_OFFSET && before != step.offset) {
                const RecordHeader old = headerOnDisk(before);
                EXPECT_FALSE(old.isLive()) << "the old copy stays live";
                // Only the live bit goes; the dead copy must still be recognisable as a record.
                EXPECT_TRUE(old.hasSignature());
            }
        }
    }
}

// The short text keeps the 272-byte body of the long one, so the rest of that body has to be
// overwritten too: from 64 + 5 = 69 up to its end at 336.
TEST_F(RecordTest, AShorterRewriteLeavesNothingOfTheLongerText) {
    auto journal = open();
    journal->seekDay(D1);
    writeBytes(*journal, 200, 'a');
    writeText(*journal, "short");
    const Bytes plain = plaintext();
    EXPECT_EQ(std::string(plain.begin() + 64, plain.begin() + 69), "short");
    EXPECT_TRUE(allZero(plain, 69, 336));
    EXPECT_EQ(textOf(*journal), "short");
}

TEST_F(RecordTest, AfterAMoveTheNextOpeningHoldsOnlyTheNewCopy) {
    {
        auto journal = open();
        journal->seekDay(D1);
        writeText(*journal, "first");
        journal->seekDay(D2);
        writeText(*journal, "other day");
        journal->seekDay(D1);
        writeText(*journal, std::string(400, 'm'));
    }
    auto journal = open();
    ASSERT_EQ(journal->index().size(), 2u);
    // The two first records take 336 bytes each, so the moved copy starts at 672.
    EXPECT_EQ(journal->index()[0].offset, 672u);
    ASSERT_TRUE(journal->seekDay(D1));
    EXPECT_EQ(textOf(*journal), std::string(400, 'm'));

    // Every header begins with the same ciphertext block: ECB under one key.
    const Bytes file = readFileBytes(path_);
    for (const std::size_t offset : {336u, 672u}) {
        EXPECT_TRUE(std::equal(file.begin(), file.begin() + 16, file.begin() + offset)) << offset;
    }
    // The file is exactly its records laid end to end.
    const Bytes plain = plaintext();
    // Steps over the dead copy as well: 0, 336, 672, then 672 + 64 + 672 = 1408, as 401 bytes get
    // a body of 416 + 256. A wrong size in a header would make the walk miss the end.
    std::uint64_t offset = 0;
    while (offset < plain.size()) offset += HEADER_SIZE + headerAt(plain, offset).allocatedSize;
    EXPECT_EQ(offset, plain.size());
    EXPECT_EQ(plain.size() % 16, 0u);
}

// Removal clears the live bit on disk but leaves the index entry, and reading a header through
// that entry does not ask for the bit. The 14 bytes are 13 characters and the zero byte.
TEST_F(RecordTest, ARemovedRecordKeepsItsLengthUntilTheNextOpening) {
    {
        auto journal = open();
        journal->seekDay(D1);
        writeText(*journal, "to be removed");
        EXPECT_TRUE(journal->removeRecord(DAY_TEXT_TYPE, 0));
        EXPECT_FALSE(headerOnDisk(0).isLive());
        EXPECT_EQ(journal->recordLength(DAY_TEXT_TYPE, 0), 14u);
        EXPECT_EQ(textOf(*journal), "to be removed");
        EXPECT_FALSE(journal->removeRecord(DAY_TEXT_TYPE, 1));
    }
    auto journal = open();
    EXPECT_TRUE(journal->index().empty());
    EXPECT_FALSE(journal->seekDay(D1));
    EXPECT_EQ(journal->recordLength(DAY_TEXT_TYPE, 0), 0u);
    EXPECT_FALSE(journal->removeRecord(DAY_TEXT_TYPE, 0));
}

// The entry left by the removal makes this a rewrite, not a new record, and the live bit is set
// again. The shadow copy written behind the record is cut off afterwards, so the size stays 336.
TEST_F(RecordTest, WritingARemovedRecordThatFitsRevivesItInPlace) {
    auto journal = open();
    journal->seekDay(D1);
    writeText(*journal, "first words");
    journal->removeRecord(DAY_TEXT_TYPE, 0);
    writeText(*journal, "second");
    EXPECT_EQ(size(), 336u);
    EXPECT_TRUE(headerOnDisk(0).isLive());
    EXPECT_EQ(headerOnDisk(0).dataLength, 7u);
}

TEST_F(RecordTest, ANewRecordGoesInFrontOfTheDaysPlaceholder) {
    auto journal = open();
    journal->seekDay(D2);
    // Though it returns false, the seek makes D1 the current day, and the write below goes there.
    EXPECT_FALSE(journal->seekDay(D1));
    writeText(*journal, "new");
    const std::vector<IndexEntry>& index = journal->index();
    // The new record, then the placeholders of D1 and D2.
    ASSERT_EQ(index.size(), 3u);
    EXPECT_EQ(index[0].dayKey, D1);
    EXPECT_FALSE(index[0].isPlaceholder());
    EXPECT_EQ(index[0].offset, 0u);
    EXPECT_EQ(index[1].dayKey, D1);
    EXPECT_TRUE(index[1].isPlaceholder());
    EXPECT_EQ(journal->currentDay(), D1);
    EXPECT_TRUE(journal->findRecord(DAY_TEXT_TYPE, 0));
    // A second kind of record on the same day is a record of its own.
    const Bytes other = {9, 9, 9};
    journal->writeRecord(7, 3, other.data(), 3);
    EXPECT_EQ(journal->recordLength(7, 3), 3u);
    EXPECT_EQ(textOf(*journal), "new");
    EXPECT_TRUE(journal->nextDay());
    EXPECT_EQ(journal->currentDay(), D2);
}

TEST_F(RecordTest, ReadRecordFillsAnExactBufferAndNoMore) {
    auto journal = open();
    journal->seekDay(D1);
    // Lengths on both sides of the 16-byte block edge. The first write already allocates 272
    // bytes, so the later ones, up to the last that fills the body, are rewrites in place.
    for (const std::uint32_t length : {1u, 15u, 16u, 17u, 100u, 272u}) {
        Bytes data(length);
        for (std::uint32_t i = 0; i < length; ++i) data[i] = static_cast<std::uint8_t>(i * 31 + 1);
        journal->writeRecord(DAY_TEXT_TYPE, 0, data.data(), length);
        ASSERT_EQ(journal->recordLength(DAY_TEXT_TYPE, 0), length);
        // Exactly sized on the heap, so that the sanitizers see any overrun.
        auto exact = std::make_unique<std::uint8_t[]>(length);
        EXPECT_EQ(journal->readRecord(DAY_TEXT_TYPE, 0, exact.get()), length);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), exact.get())) << length;
        // Decrypting 17 bytes takes two blocks, 32 bytes; the 15 surplus ones would show up in
        // this guard.
        Bytes guarded(length + 16, 0xEE);
        EXPECT_EQ(journal->readRecord(DAY_TEXT_TYPE, 0, guarded.data()), length);
        EXPECT_TRUE(std::all_of(guarded.begin() + length, guarded.end(), [](std::uint8_t b) { return b == 0xEE; }))
            << length;
        // A buffer one byte short gets nothing rather than a cut-off record.
        EXPECT_EQ(journal->readRecord(DAY_TEXT_TYPE, 0, guarded.data(), length - 1), 0u);
    }
}

TEST_F(RecordTest, AMoveCarriesReservedBytesAndFlagBitsOver) {
    // The record is laid into the file by hand, with reserved bytes and a flag bit that the
    // journal must carry along without setting them itself.
    RecordHeader header = freshHeader(D1, 4);
    header.reserved1[3] = 0x33;
    header.reserved2[7] = 0x77;
    header.flags = RECORD_LIVE | 0x20;
    file_.add(header, textBytes("abc"));
    file_.writeTo(path_);
    auto journal = open();
    journal->seekDay(D1);
    writeText(*journal, "in place");
    RecordHeader rewritten = headerOnDisk(0);
    EXPECT_EQ(rewritten.reserved1[3], 0x33);
    EXPECT_EQ(rewritten.flags, RECORD_LIVE | 0x20);

    // 301 bytes with the zero byte exceed the 272 of the first body, so the record moves to 336.
    writeText(*journal, std::string(300, 'z'));
    const RecordHeader old = headerOnDisk(0);
    const RecordHeader moved = headerOnDisk(336);
    // The old copy loses the live bit alone and keeps 0x20.
    EXPECT_EQ(old.flags, 0x20u);
    EXPECT_EQ(moved.flags, RECORD_LIVE | 0x20);
    EXPECT_EQ(moved.reserved1, header.reserved1);
    EXPECT_EQ(moved.reserved2, header.reserved2);
    EXPECT_EQ(moved.allocatedSize, 304u + 256u);
}

}  // namespace
}  // namespace velk
