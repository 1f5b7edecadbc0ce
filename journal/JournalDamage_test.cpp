// Files damaged on purpose: cut off, with impossible sizes, or left with two
// live copies of a record by an interrupted move.

#include <algorithm>

#include "journal/Exception.h"
#include "testing/JournalTestFixture.h"
#include "testing/TestDays.h"

namespace velk {
namespace {

using DamageTest = JournalFileTest;

// The header's last block (reserved bytes, flags) made to read as the
// signature, which is no header: the record stays live.
void spellSignatureInLastBlock(RecordHeader& header) {
    const std::uint8_t* spelled = HEADER_SIGNATURE.data();
    std::copy_n(spelled, 4, header.reserved1.begin() + 12);
    header.flags = 0;
    for (int i = 3; i >= 0; --i) header.flags = header.flags << 8 | spelled[4 + i];  // little-endian
    std::copy_n(spelled + 8, 8, header.reserved2.begin());
    ASSERT_TRUE(header.isLive());
}

// What an interrupted append leaves at the end of the file is no record: a
// last copy that is not whole and shows the marks of a write cut short (a
// body the end of the file cuts off, blocks that never reached the disk and
// read as zero bytes). The journal opens without it, and writing the day
// again goes where it stood. A last copy that a writer made whole, sizes
// that contradict each other included, stays a record, and reads as
// nothing when its data cannot be had.
TEST_F(DamageTest, ALastCopyCutShortIsAnInterruptedAppend) {
    const struct {
        const char* name;
        std::uint32_t allocatedSize;
        std::uint32_t dataLength;
        std::uint64_t bodyBytes;
        std::size_t zeroedBlock;  // of the copy, counted from its header; 0: none
        bool signatureInHeader;   // its reserved bytes and flags spell the signature
        bool interrupted;
    } cases[] = {
        {"body cut off in its first block", 368, 101, 0, 0, false, true},
        {"body cut off in its data", 368, 101, 50, 0, false, true},
        {"body cut off in its padding", 368, 101, 367, 0, false, true},
        {"4 GiB of data in a small file", 0xFFFFFFF0u, 0xFFFFFFFFu, 960, 0, false, true},
        {"2 GiB claimed, the data there", 0x7FFFFF00u, 10, 960, 0, false, true},
        {"a block of its data never written", 368, 101, 368, 5, false, true},
        {"a block of its padding never written", 368, 101, 368, 20, false, true},
        {"its header's last block reads as the signature", 368, 101, 50, 0, true, true},
        {"data longer than the body", 272, 273, 272, 0, false, false},
    };
    for (const auto& c : cases) {
        RecordFileBuilder damaged(cipher_);
        damaged.addText(D1, "whole");
        RecordHeader header = freshHeader(D2, c.dataLength);
        header.allocatedSize = c.allocatedSize;
        if (c.signatureInHeader) spellSignatureInLastBlock(header);
        damaged.add(header, textBytes(std::string(100, 'c')), c.bodyBytes);
        Bytes bytes = damaged.bytes();
        if (c.zeroedBlock != 0) std::fill_n(bytes.begin() + 336 + 16 * c.zeroedBlock, 16, 0);
        writeFileBytes(path_, bytes);
        {
            auto journal = open();
            EXPECT_EQ(journal->seekDay(D2), !c.interrupted) << c.name;
            EXPECT_EQ(journal->recordLength(DAY_TEXT_TYPE, 0), 0u) << c.name;
            writeText(*journal, "repaired");
            if (c.interrupted) {
                EXPECT_EQ(recordOffset(*journal, D2), 336u) << c.name;
            }
        }
        if (c.interrupted) {
            EXPECT_EQ(size(), 672u) << c.name;
        }
        auto journal = open();
        ASSERT_TRUE(journal->seekDay(D2));
        EXPECT_EQ(textOf(*journal), "repaired") << c.name;
        ASSERT_TRUE(journal->seekDay(D1));
        EXPECT_EQ(textOf(*journal), "whole") << c.name;
    }
}

// A record whose sizes contradict each other, with records behind it: it
// reads as nothing (no damaged size reaches a caller's allocation), and
// writing it again stays within its body and touches nothing behind it.
TEST_F(DamageTest, SizesThatTheBodyCannotHoldDeliverNothing) {
    RecordHeader header = freshHeader(D1, 273);
    header.allocatedSize = 272;
    file_.add(header, textBytes("ninebytes"));
    file_.addText(D2, "behind it");
    file_.writeTo(path_);
    const Bytes before = readFileBytes(path_);
    {
        auto journal = open();
        ASSERT_TRUE(journal->seekDay(D1));
        EXPECT_EQ(journal->recordLength(DAY_TEXT_TYPE, 0), 0u);
        Bytes buffer(16, 0xEE);
        EXPECT_EQ(journal->readRecord(DAY_TEXT_TYPE, 0, buffer.data()), 0u);
        EXPECT_EQ(buffer, Bytes(16, 0xEE));
        writeText(*journal, "repaired");
    }
    const Bytes after = readFileBytes(path_);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_TRUE(std::equal(before.begin() + 336, before.end(), after.begin() + 336));
    auto journal = open();
    ASSERT_TRUE(journal->seekDay(D1));
    EXPECT_EQ(textOf(*journal), "repaired");
    ASSERT_TRUE(journal->seekDay(D2));
    EXPECT_EQ(textOf(*journal), "behind it");
}

TEST_F(DamageTest, AnEmptyWriteFitsARecordWithoutBody) {
    RecordHeader bodiless = freshHeader(D1, 0);
    bodiless.allocatedSize = 0;
    file_.add(bodiless, {});
    file_.addText(D2, "behind it");
    file_.writeTo(path_);
    {
        auto journal = open();  // no retry prompt: a failure would raise
        ASSERT_TRUE(journal->seekDay(D1));
        journal->writeRecord(DAY_TEXT_TYPE, 0, nullptr, 0);
        EXPECT_EQ(recordOffset(*journal, D1), 0u);
    }
    EXPECT_EQ(size(), 64u + 336);
    EXPECT_TRUE(headerOnDisk(0).isLive());
    auto journal = open();
    ASSERT_TRUE(journal->seekDay(D2));
    EXPECT_EQ(textOf(*journal), "behind it");
}

TEST_F(DamageTest, NewCopiesGoBehindTheLastWholeRecordNotBehindATail) {
    const struct {
        const char* name;
        std::size_t keep;  // bytes of the second record that remain
    } tails[] = {{"partial header", 40}, {"cut-off dead body", 64 + 100}};
    for (const auto& tail : tails) {
        RecordFileBuilder damaged(cipher_);
        damaged.addText(D1, "kept");
        RecordHeader dead = freshHeader(D2, 200);
        dead.flags = 0;
        damaged.add(dead, Bytes(200, 'd'));
        Bytes bytes = damaged.bytes();
        bytes.resize(336 + tail.keep);
        writeFileBytes(path_, bytes);
        {
            auto journal = open();
            journal->seekDay(D3);
            writeText(*journal, "appended");
            EXPECT_EQ(recordOffset(*journal, D3), 336u) << tail.name;
        }
        EXPECT_EQ(size(), 672u) << tail.name;  // the tail is gone, the copy whole
        auto journal = open();
        ASSERT_TRUE(journal->seekDay(D3)) << tail.name;
        EXPECT_EQ(textOf(*journal), "appended") << tail.name;
        ASSERT_TRUE(journal->seekDay(D1));
        EXPECT_EQ(textOf(*journal), "kept");
    }
}

// A damaged size in the middle makes a record claim more than the file holds
// and so hides the records behind it. Writing would cut them off (or hide the
// new copy), so such a file is not opened, whether the hidden ones follow a
// live or a dead record, and it is left as it was for a recovery. Readers
// may still open it.
TEST_F(DamageTest, AFileWhoseRecordsADamagedSizeHidesIsNotOpened) {
    for (const std::uint32_t flags : {RECORD_LIVE, 0u}) {
        RecordFileBuilder damaged(cipher_);
        damaged.addText(D1, "before");
        RecordHeader swallowing = freshHeader(D2, 4);
        swallowing.allocatedSize = 0x10000000;  // 256 MiB claimed, 272 there
        swallowing.flags = flags;
        damaged.add(swallowing, textBytes("two"), 272);
        damaged.addText(D3, "hidden behind it");
        damaged.writeTo(path_);
        try {
            open();
            ADD_FAILURE() << "opened, flags " << flags;
        } catch (const Exception& e) {
            EXPECT_EQ(e.message(), u"The journal \"" + toUtf16(path_) +
                                       u"\" is damaged: a record's size hides the records behind it.");
            EXPECT_EQ(e.code(), 0);
        }
        EXPECT_EQ(readFileBytes(path_), damaged.bytes());
        Journal reader(path_, cipher_, {}, OpenMode::ReadOnly);  // which never cuts
        ASSERT_TRUE(reader.seekDay(D1));
        EXPECT_EQ(textOf(reader), "before");
    }
}

// D1 "kept" at 0 (336 bytes), then D2's record at 336 cut off 50 bytes into
// its body, as an interrupted append leaves it.
void writeWithSecondRecordCutOff(RecordFileBuilder& file, const std::string& path) {
    file.addText(D1, "kept");
    file.addText(D2, std::string(100, 'c'));
    Bytes bytes = file.bytes();
    bytes.resize(336 + 64 + 50);
    writeFileBytes(path, bytes);
}

TEST_F(DamageTest, ALiveRecordCutOffAtTheEndGivesWayToTheFirstAppend) {
    writeWithSecondRecordCutOff(file_, path_);
    {
        auto journal = open();
        ASSERT_EQ(journal->index().size(), 1u);  // the cut-off record is no record
        journal->seekDay(D3);
        writeText(*journal, "appended");
        EXPECT_EQ(recordOffset(*journal, D3), 336u);
        EXPECT_FALSE(journal->seekDay(D2));
        EXPECT_FALSE(journal->findRecord(DAY_TEXT_TYPE, 0));
        writeText(*journal, "d2 again");
        EXPECT_EQ(recordOffset(*journal, D2), 672u);
    }
    EXPECT_EQ(size(), 1008u);
    auto journal = open();
    const std::pair<DayKey, std::string> expected[] = {{D1, "kept"}, {D2, "d2 again"}, {D3, "appended"}};
    for (const auto& [day, text] : expected) {
        ASSERT_TRUE(journal->seekDay(day));
        EXPECT_EQ(textOf(*journal), text);
    }
}

TEST_F(DamageTest, ACutOffRecordWrittenAgainMovesOntoItsOwnPlace) {
    writeWithSecondRecordCutOff(file_, path_);
    {
        auto journal = open();
        EXPECT_FALSE(journal->seekDay(D2));
        writeText(*journal, "fresh");
        EXPECT_EQ(recordOffset(*journal, D2), 336u);
        EXPECT_TRUE(headerOnDisk(336).isLive());  // not marked dead over the new copy
    }
    EXPECT_EQ(size(), 672u);
    auto journal = open();
    ASSERT_TRUE(journal->seekDay(D2));
    EXPECT_EQ(textOf(*journal), "fresh");
}

TEST_F(DamageTest, RemovingARecordWithTwoLiveCopiesBuriesBoth) {
    file_.addText(D1, "older copy");
    file_.addText(D2, "other day");
    file_.addText(D1, "newer copy");
    file_.writeTo(path_);
    {
        auto journal = open();
        ASSERT_TRUE(journal->seekDay(D1));
        EXPECT_EQ(textOf(*journal), "newer copy");
        EXPECT_TRUE(journal->removeRecord(DAY_TEXT_TYPE, 0));
    }
    EXPECT_FALSE(headerOnDisk(0).isLive());
    EXPECT_FALSE(headerOnDisk(672).isLive());
    auto journal = open();
    EXPECT_FALSE(journal->seekDay(D1));  // no older text comes back
    ASSERT_TRUE(journal->seekDay(D2));
    EXPECT_EQ(textOf(*journal), "other day");
}

// The next save of a record with two live copies keeps the newest text,
// whether it moves or rewrites in place, and buries the older copy, which
// could otherwise come back in place of a copy torn later.
TEST_F(DamageTest, SavingOneOfTwoLiveCopiesKeepsTheNewestTextAndBuriesTheOther) {
    for (const std::size_t length : {500u, 20u}) {
        RecordFileBuilder twice(cipher_);
        twice.addText(D1, "older copy");
        twice.addText(D1, "newer copy");
        twice.writeTo(path_);
        const std::string text(length, 'n');
        {
            auto journal = open();
            ASSERT_TRUE(journal->seekDay(D1));
            writeText(*journal, text);
        }
        EXPECT_FALSE(headerOnDisk(0).isLive()) << length;
        auto journal = open();
        ASSERT_TRUE(journal->seekDay(D1));
        EXPECT_EQ(textOf(*journal), text);
    }
}

// A damaged size in a record that is not the last swallows the record behind
// it, and the scan steps over that one: a rewrite in place would destroy it.
// The rewrite goes to a new copy instead and leaves those bytes as they are;
// a body that merely has room (no header in it) is still rewritten in place.
TEST_F(DamageTest, ARewriteInPlaceNeverOverwritesARecordThatADamagedSizeHides) {
    const struct {
        const char* name;
        bool hidesRecord;
        std::uint64_t sizeAfter;
    } cases[] = {
        {"a record hidden in the body", true, 1008 + 64 + 416 + 256},
        {"zero bytes in the body", false, 1008},
    };
    for (const auto& c : cases) {
        RecordFileBuilder damaged(cipher_);
        RecordHeader swallowing = freshHeader(D1, 6);
        swallowing.allocatedSize = 272 + 336;  // its body and the next record
        if (c.hidesRecord) {
            damaged.add(swallowing, textBytes("first"), 272);
            damaged.addText(D2, "hidden");
        } else {
            damaged.add(swallowing, textBytes("first"));
        }
        damaged.addText(D3, "after");
        damaged.writeTo(path_);
        const Bytes before = readFileBytes(path_);
        {
            auto journal = open();
            EXPECT_FALSE(journal->seekDay(D2)) << c.name;
            ASSERT_TRUE(journal->seekDay(D1));
            writeText(*journal, std::string(400, 'w'));  // fits the damaged size
        }
        EXPECT_EQ(size(), c.sizeAfter) << c.name;
        const Bytes after = readFileBytes(path_);
        if (c.hidesRecord) {
            EXPECT_TRUE(std::equal(before.begin() + 64, before.begin() + 1008, after.begin() + 64)) << c.name;
        }
        auto journal = open();
        const std::pair<DayKey, std::string> expected[] = {{D1, std::string(400, 'w')}, {D3, "after"}};
        for (const auto& [day, text] : expected) {
            ASSERT_TRUE(journal->seekDay(day)) << c.name;
            EXPECT_EQ(textOf(*journal), text) << c.name;
        }
    }
}

}  // namespace
}  // namespace velk
