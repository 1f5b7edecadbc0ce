#include "journal/CopyChoice.h"

#include <gtest/gtest.h>

#include "crypto/PasswordCipher.h"
#include "journal/JournalFile.h"
#include "testing/JournalTestSupport.h"
#include "testing/TestDays.h"

namespace velk {
namespace {

struct JudgeCase {
    const char* name;
    RecordHeader header;
    Bytes body;                 // the body's plaintext, zero-padded to allocatedSize by the builder
    std::uint64_t present;      // body bytes in the file; UINT64_MAX: all of them
    CopyState expected;
};

RecordHeader textHeader(std::uint32_t dataLength) { return freshHeader(D1, dataLength); }

RecordHeader withSizes(std::uint32_t allocatedSize, std::uint32_t dataLength) {
    RecordHeader header = textHeader(dataLength);
    header.allocatedSize = allocatedSize;
    return header;
}

RecordHeader otherKind(std::uint32_t dataLength) { return freshHeader(D1, dataLength, 7, 1); }

RecordHeader withoutSignature(std::uint32_t dataLength) {
    RecordHeader header = textHeader(dataLength);
    header.signature[0] ^= 1;
    return header;
}

// A text of more than a megabyte whose two-byte letter straddles the first
// piece the judgement reads, and the same with a bad byte behind the piece.
Bytes longText(bool badByteLate) {
    Bytes text((1 << 20) + 100, 'a');
    text[(1 << 20) - 1] = 0xC3;
    text[1 << 20] = 0xA9;
    if (badByteLate) text[(1 << 20) + 50] = 0xFF;
    text.push_back(0);
    return text;
}

class CopyJudgementTest : public ::testing::Test {
protected:
    TempDir dir_;
    PasswordCipher cipher_{u"secret"};

    // Both forms of the judgement, which must agree: on the file, read in
    // pieces, and on the body in memory.
    void expectJudged(const JudgeCase& c) {
        SCOPED_TRACE(c.name);
        RecordFileBuilder builder(cipher_);
        builder.add(c.header, c.body, c.present);
        const std::string path = dir_.file("copy.db");
        builder.writeTo(path);
        JournalFile file(path, JournalFile::Mode::Read);
        BlockFile blocks(file, cipher_);
        EXPECT_EQ(judgeCopy(blocks, 0, c.header), c.expected);
        const Bytes plain = decryptAll(cipher_, builder.bytes());
        const std::uint64_t held = plain.size() - HEADER_SIZE;
        EXPECT_EQ(judgeCopy(c.header, plain.data() + HEADER_SIZE, held), c.expected);
    }
};

TEST_F(CopyJudgementTest, AppliesTheFormatsOwnRules) {
    const std::uint64_t ALL = UINT64_MAX;
    const JudgeCase cases[] = {
        {"a whole text", textHeader(4), textBytes("one"), ALL, CopyState::Whole},
        {"an empty record of another kind", otherKind(0), {}, ALL, CopyState::Whole},
        {"any data of another kind", otherKind(3), {0, 0xFF, 0}, ALL, CopyState::Whole},
        {"a text without its zero byte", textHeader(3), {'o', 'n', 'e'}, ALL, CopyState::Readable},
        {"a text with a zero byte inside", textHeader(4), {'o', 0, 'e', 0}, ALL, CopyState::Readable},
        {"a text that is not UTF-8", textHeader(4), {'o', 0xC3, 'e', 0}, ALL, CopyState::Readable},
        {"a text with no data", textHeader(0), {}, ALL, CopyState::Readable},
        {"padding that is not zero", textHeader(4), {'o', 'n', 'e', 0, 1}, ALL, CopyState::Readable},
        {"padding of another kind's record", otherKind(2), {'a', 'b', 'c'}, ALL, CopyState::Readable},
        {"a damaged signature", withoutSignature(4), textBytes("one"), ALL, CopyState::Readable},
        {"a body cut off", textHeader(4), textBytes("one"), 100, CopyState::Broken},
        {"data longer than the body", withSizes(272, 273), textBytes("one"), ALL, CopyState::Broken},
        {"a body of no whole blocks", withSizes(20, 4), textBytes("one"), ALL, CopyState::Broken},
        {"a long text read in pieces", textHeader((1 << 20) + 101), longText(false), ALL, CopyState::Whole},
        {"a bad byte in a later piece", textHeader((1 << 20) + 101), longText(true), ALL, CopyState::Readable},
    };
    for (const JudgeCase& c : cases) expectJudged(c);
}

// The copies of one record, oldest first, by their states: the best state
// wins, and of copies in the same state the newest.
TEST(CopyChoiceTest, TheNewestOfTheBestStateIsShown) {
    using S = CopyState;
    const struct {
        std::vector<CopyState> states;
        std::size_t shown;
    } cases[] = {
        {{S::Whole}, 0},
        {{S::Broken}, 0},
        {{S::Whole, S::Whole}, 1},
        {{S::Whole, S::Readable}, 0},
        {{S::Readable, S::Whole}, 1},
        {{S::Broken, S::Readable}, 1},
        {{S::Readable, S::Broken}, 0},
        {{S::Broken, S::Broken}, 1},
        {{S::Whole, S::Readable, S::Whole}, 2},
        {{S::Whole, S::Broken, S::Readable}, 0},
        {{S::Readable, S::Readable, S::Broken}, 1},
    };
    for (const auto& c : cases) {
        // A day of its own before and after, so that the groups are found.
        std::vector<LiveCopy> copies = {{RecordId{D1, DAY_TEXT_TYPE, 0}, 0, 0}};
        for (std::size_t i = 0; i < c.states.size(); ++i) {
            copies.push_back({RecordId{D2, DAY_TEXT_TYPE, 0}, 1000 + 100 * i, i});
        }
        copies.push_back({RecordId{D3, DAY_TEXT_TYPE, 0}, 5000, 0});
        std::vector<LiveCopy> losers;
        keepShownCopies(
            copies, [&](const LiveCopy& copy) { return copy.id.dayKey == D2 ? c.states[copy.tag] : CopyState::Whole; },
            &losers);
        ASSERT_EQ(copies.size(), 3u);
        EXPECT_EQ(copies[1].tag, c.shown) << "of " << c.states.size();
        EXPECT_EQ(losers.size(), c.states.size() - 1);
    }
}

TEST(CopyChoiceTest, CopiesInAnyOrderAreGroupedByRecordAndOffset) {
    const RecordId day1{D1, DAY_TEXT_TYPE, 0};
    const RecordId other{D1, 7, 1};
    const RecordId day2{D2, DAY_TEXT_TYPE, 0};
    std::vector<LiveCopy> copies = {{day2, 900, 0}, {day1, 500, 1}, {other, 300, 2}, {day1, 100, 3}};
    keepShownCopies(copies, [](const LiveCopy&) { return CopyState::Whole; });
    ASSERT_EQ(copies.size(), 3u);
    EXPECT_EQ(copies[0].id, other);  // day, then type, then number
    EXPECT_EQ(copies[1].id, day1);
    EXPECT_EQ(copies[1].offset, 500u);  // the newer of its two
    EXPECT_EQ(copies[2].id, day2);
}

}  // namespace
}  // namespace velk
