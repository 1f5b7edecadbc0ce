/*
 * Drives the block layer of JournalRep directly, without records, against a small file in a
 * temporary folder. What writeBlocks stores is decrypted again outside the journal or read back
 * through readBlocks. The cases cover the rounding to 16-byte blocks, runs that the file or the
 * size limit cuts off, the growth of the scratch buffer, and how a failure is reported: a refused
 * write returns 0 and leaves its errno in writeError, while a failed read raises Exception.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "crypto/PasswordCipher.h"
#include "journal/Exception.h"
#include "journal/JournalRep.h"
#include "testing/JournalTestSupport.h"

namespace velk {
namespace {

class BlockLayerTest : public ::testing::Test {
protected:
    // Declared before path_, whose initializer asks it for the file name.
    TempDir dir_;
    std::string path_ = dir_.file("blocks.db");
    PasswordCipher cipher_{u"secret"};
};

TEST_F(BlockLayerTest, WriteBlocksPadsWithZerosAndLeavesTheSourceAlone) {
    const Bytes source = {1, 2, 3, 4, 5};
    const Bytes before = source;
    {
        JournalRep journal(path_, cipher_);
        EXPECT_EQ(journal.writeBlocks(0, source.data(), 5, 16), 16u);
    }
    EXPECT_EQ(source, before);
    const Bytes file = readFileBytes(path_);
    ASSERT_EQ(file.size(), 16u);
    // Encryption happens in the scratch buffer, so the caller's bytes stay plain while the file's
    // do not.
    EXPECT_NE(Bytes(file.begin(), file.begin() + 5), source);  // ciphertext on disk
    const Bytes expected = {1, 2, 3, 4, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(decryptAll(cipher_, file), expected);
}

TEST_F(BlockLayerTest, ReadBlocksDeliversExactlyTheLengthAsked) {
    Bytes plain(48);
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i + 1);
    JournalRep journal(path_, cipher_);
    ASSERT_EQ(journal.writeBlocks(0, plain.data(), 48, 48), 48u);

    // The return value is the rounded run, not the length asked: 17 bytes need two blocks and give
    // 32. Lengths 16 and 48 are decrypted straight in the destination; the others go through
    // scratch, and only the bytes asked for are copied out.
    const struct {
        std::uint32_t length;
        std::uint32_t returned;
    } cases[] = {{5, 16}, {16, 16}, {17, 32}, {31, 32}, {48, 48}};
    for (const auto& c : cases) {
        Bytes destination(c.length + 8, 0xEE);  // the tail must stay untouched
        EXPECT_EQ(journal.readBlocks(0, destination.data(), c.length), c.returned) << c.length;
        EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + c.length, destination.begin())) << c.length;
        for (std::size_t i = c.length; i < destination.size(); ++i) {
            EXPECT_EQ(destination[i], 0xEE) << c.length << " overran at " << i;
        }
    }
}

TEST_F(BlockLayerTest, ReadBlocksReturnsZeroWhenTheFileEndsInsideTheRun) {
    // 40 bytes, the first block the signature: a first write cut short.
    Bytes start(40, 0);
    // The encrypted signature lets the key be accepted when the journal opens this short file.
    std::copy(HEADER_SIGNATURE.begin(), HEADER_SIGNATURE.end(), start.begin());
    cipher_.encrypt(start.data(), start.data(), 1);
    writeFileBytes(path_, start);
    JournalRep journal(path_, cipher_);  // no whole header: an empty journal
    const struct {
        std::uint64_t offset;
        // A run counts only when it is whole: 32+1 rounds up to 16 bytes, but only 8 are left. In
        // the last case 0xFFFFFFF1 + 15 wraps to 0, which is below the length, so readBlocks
        // returns before it touches the 64-byte destination.
        std::uint32_t length;
    } cases[] = {{0, 64}, {32, 16}, {32, 1}, {40, 16}, {4096, 16},
                 {0, 0xFFFFFFF1u}};  // rounds past 32 bits: more than any file holds
    for (const auto& c : cases) {
        std::uint8_t destination[64];
        EXPECT_EQ(journal.readBlocks(c.offset, destination, c.length), 0u)
            << c.offset << "+" << c.length;
    }
    std::uint8_t destination[32];
    // Offsets need not be multiples of 16. The 24 bytes round up to 32, and 8 + 32 ends exactly at
    // the file's 40 bytes.
    EXPECT_EQ(journal.readBlocks(8, destination, 24), 32u);  // bytes 8..39
}

TEST_F(BlockLayerTest, WriteBlocksRefusesImpossibleRunsAndWritesNothing) {
    const Bytes source(64, 7);
    JournalRep journal(path_, cipher_);
    const struct {
        std::uint64_t offset;
        std::uint32_t length;
        std::uint32_t total;
        int error;
    } cases[] = {
        {0, 20, 24, EINVAL},                     // not whole blocks
        {0, 33, 32, EINVAL},                     // total below length
        {MAX_FILE_SIZE - 16, 5, 32, EFBIG},      // would cross 2 GiB
    };
    for (const auto& c : cases) {
        EXPECT_EQ(journal.writeBlocks(c.offset, source.data(), c.length, c.total), 0u);
        EXPECT_EQ(journal.writeError, c.error);
    }
    EXPECT_EQ(fileSizeOf(path_), 0u);
}

TEST_F(BlockLayerTest, ScratchOnlyGrows) {
    JournalRep journal(path_, cipher_);
    EXPECT_EQ(journal.scratch.size(), 0u);
    // The size becomes exactly what was asked, 100 and not 112; a smaller request keeps the block
    // there is.
    const std::pair<std::uint32_t, std::uint32_t> steps[] = {{64, 64}, {32, 64}, {100, 100}, {0, 100}};
    for (const auto& [asked, size] : steps) {
        EXPECT_TRUE(journal.ensureScratch(asked));
        EXPECT_EQ(journal.scratch.size(), size) << asked;
    }
}

TEST_F(BlockLayerTest, AFailedReadRaisesTheSystemText) {
    JournalRep journal(path_, cipher_);
    // Put a file that cannot be read under the journal's descriptor: pread
    // fails with EBADF. The journal's own is kept aside, and its lock with it.
    const int held = journal.held.file.descriptor();
    const int own = ::dup(held);
    const int writeOnly = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(own, 0);
    ASSERT_GE(writeOnly, 0);
    // The journal keeps using the same descriptor number, which now stands for the write-only
    // file.
    ASSERT_EQ(::dup2(writeOnly, held), held);
    std::uint8_t destination[16];
    try {
        journal.readBlocks(0, destination, 16);
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.message(), u"Error while reading: Bad file descriptor");
        EXPECT_EQ(e.code(), 0);
    }
    ::dup2(own, held);
    ::close(own);
    ::close(writeOnly);
}

}  // namespace
}  // namespace velk
