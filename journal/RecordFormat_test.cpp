/*
 * Pins the header's byte layout and the rounding to cipher blocks. One header test checks known
 * values at fixed positions, the other a round trip, which alone would miss an offset that encoder
 * and decoder both had wrong.
 */
#include "journal/RecordFormat.h"

#include <gtest/gtest.h>

namespace velk {
namespace {

TEST(RoundUp16Test, RoundsToWholeBlocks) {
    // The last case is the largest input that does not wrap: adding 15 gives 0xFFFFFFFF, while one
    // more would round to 0.
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {0, 0}, {1, 16}, {15, 16}, {16, 16}, {17, 32}, {64, 64}, {0xFFFFFFF0u, 0xFFFFFFF0u},
    };
    for (const auto& [n, expected] : cases) EXPECT_EQ(roundUp16(n), expected) << n;
}

TEST(RecordHeaderTest, EncodesFieldsLittleEndianAtTheirOffsets) {
    RecordHeader header;
    header.signature = HEADER_SIGNATURE;
    header.dayKey = 0x07D50162;
    header.recordType = DAY_TEXT_TYPE;
    header.recordNumber = 0x01020304;
    header.allocatedSize = 0x00000110;
    header.dataLength = 0x0000000A;
    // The top bit is one that reservedClear refuses, but the encoder must write it unchanged.
    header.flags = 0x80000001;
    // Counting values let the first and last byte of each array show that it lies whole and in
    // order.
    for (std::uint8_t i = 0; i < 16; ++i) header.reserved1[i] = static_cast<std::uint8_t>(0xA0 + i);
    for (std::uint8_t i = 0; i < 8; ++i) header.reserved2[i] = static_cast<std::uint8_t>(0xC0 + i);

    std::uint8_t bytes[HEADER_SIZE];
    encodeHeader(header, bytes);

    EXPECT_TRUE(std::equal(HEADER_SIGNATURE.begin(), HEADER_SIGNATURE.end(), bytes));
    const struct {
        std::size_t at;
        std::uint8_t b0, b1, b2, b3;
    } fields[] = {
        {16, 0x62, 0x01, 0xD5, 0x07},  // dayKey
        {20, 0xCA, 0x6A, 0x83, 0x00},  // recordType
        {24, 0x04, 0x03, 0x02, 0x01},  // recordNumber
        {28, 0x10, 0x01, 0x00, 0x00},  // allocatedSize
        {32, 0x0A, 0x00, 0x00, 0x00},  // dataLength
        {52, 0x01, 0x00, 0x00, 0x80},  // flags
    };
    for (const auto& f : fields) {
        EXPECT_EQ(bytes[f.at], f.b0) << f.at;
        EXPECT_EQ(bytes[f.at + 1], f.b1) << f.at;
        EXPECT_EQ(bytes[f.at + 2], f.b2) << f.at;
        EXPECT_EQ(bytes[f.at + 3], f.b3) << f.at;
    }
    EXPECT_EQ(bytes[36], 0xA0);
    EXPECT_EQ(bytes[51], 0xAF);
    EXPECT_EQ(bytes[56], 0xC0);
    EXPECT_EQ(bytes[63], 0xC7);
}

TEST(RecordHeaderTest, DecodeReversesEncodeIncludingReservedBytes) {
    std::uint8_t bytes[HEADER_SIZE];
    // Multiplying by an odd number keeps all 64 bytes different, so a swapped or dropped byte
    // shows. The first is 3, not the signature's 'V'.
    for (std::size_t i = 0; i < HEADER_SIZE; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    const RecordHeader header = decodeHeader(bytes);
    std::uint8_t again[HEADER_SIZE];
    encodeHeader(header, again);
    EXPECT_TRUE(std::equal(bytes, bytes + HEADER_SIZE, again));
    EXPECT_FALSE(header.hasSignature());
}

}  // namespace
}  // namespace velk
