// A hardened journal's preamble: what it holds, how its kind is told from
// the first bytes alone, what damage to it gives, and which key a journal
// of each kind opens with.

#include "journal/Preamble.h"

#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <cstring>
#include <optional>

#include "journal/ErrorTexts.h"
#include "journal/Exception.h"
#include "journal/Utf8.h"
#include "testing/JournalTestFixture.h"

namespace velk {
namespace {

Bytes preamble() { return preambleOf(testHardenedRule()); }

TEST(PreambleTest, HoldsTheRuleAndReadsBackAsSound) {
    const Bytes bytes = preamble();
    ASSERT_EQ(bytes.size(), PREAMBLE_SIZE);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "VELK-KEY");
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 16, bytes.begin() + 16)) << "its first block twice";
    const Preamble read = readPreamble(bytes.data(), bytes.size());
    EXPECT_EQ(read.state, Preamble::State::Sound);
    EXPECT_EQ(read.rule, testHardenedRule());
}

// A legacy journal's first two blocks are the encryptions of the first
// header's first two plaintext blocks under one key: the signature, and a
// block whose last four bytes are the allocated size, a multiple of 16 in
// every header written, which the signature's last four bytes are not. AES
// keeps different blocks different, so the two never match, whatever the key.
TEST(PreambleTest, NoLegacyJournalReadsAsHardened) {
    RecordHeader signatureAsFields;
    std::memcpy(&signatureAsFields.allocatedSize, HEADER_SIGNATURE.data() + 12, 4);
    EXPECT_NE(signatureAsFields.allocatedSize % CIPHER_BLOCK_SIZE, 0u);
    // And a sample of keys, to see the rule at work: sizes of every kind,
    // the short files of a first write cut short included.
    for (int i = 0; i < 2000; ++i) {
        std::uint8_t password[8];
        ASSERT_EQ(RAND_bytes(password, sizeof password), 1);
        std::u16string units;
        for (const std::uint8_t byte : password) units.push_back(static_cast<char16_t>(u'!' + byte % 90));
        PasswordCipher cipher(units.c_str());
        RecordFileBuilder builder(cipher);
        builder.addText(makeDayKey(2000 + i % 100, static_cast<std::uint32_t>(i % 365)), std::string(i % 50, 'x'));
        const Bytes& bytes = builder.bytes();
        for (const std::size_t size : {bytes.size(), std::size_t{32}, std::size_t{48}, std::size_t{63}}) {
            EXPECT_FALSE(readPreamble(bytes.data(), size).present()) << "key " << i;
        }
    }
}

TEST(PreambleTest, DamageIsToldFromAForeignFile) {
    struct Case {
        const char* name;
        std::size_t offset;  // a byte flipped; SIZE_MAX: none
        std::size_t available;
        Preamble::State state;
        const char* problem;  // part of it
    };
    const Case cases[] = {
        {"whole", SIZE_MAX, PREAMBLE_SIZE, Preamble::State::Sound, ""},
        {"the magic", 2, PREAMBLE_SIZE, Preamble::State::None, ""},
        {"its copy", 20, PREAMBLE_SIZE, Preamble::State::None, ""},
        {"fewer than two blocks", SIZE_MAX, 31, Preamble::State::None, ""},
        {"cut short", SIZE_MAX, 40, Preamble::State::Damaged, "is cut short"},
        {"the memory", 33, PREAMBLE_SIZE, Preamble::State::Damaged, "does not match its check value"},
        {"the salt", 50, PREAMBLE_SIZE, Preamble::State::Damaged, "does not match its check value"},
        {"the check", 62, PREAMBLE_SIZE, Preamble::State::Damaged, "does not match its check value"},
    };
    for (const Case& c : cases) {
        Bytes bytes = preamble();
        if (c.offset != SIZE_MAX) bytes[c.offset] ^= 0x10;
        const Preamble read = readPreamble(bytes.data(), c.available);
        EXPECT_EQ(read.state, c.state) << c.name;
        EXPECT_NE(read.problem.find(c.problem), std::string::npos) << c.name << ": " << read.problem;
    }
}

TEST(PreambleTest, ALaterVersionAndAnImpossibleCostAreToldAsSuch) {
    Bytes later = preamble();
    later[8] = later[24] = 2;  // the version, in both copies of the first block
    EXPECT_NE(readPreamble(later.data(), later.size()).problem.find("version 2"), std::string::npos);
    HardenedKeyRule costly = testHardenedRule();
    costly.memoryKiB = MAX_HARDENED_MEMORY_KIB * 2;
    const Bytes tooCostly = preambleOf(costly);
    const Preamble read = readPreamble(tooCostly.data(), tooCostly.size());
    EXPECT_EQ(read.state, Preamble::State::Damaged);
    EXPECT_NE(read.problem.find("memory"), std::string::npos) << read.problem;
}

// A file of one kind opens only with a key of its own rule: any other is a
// wrong password, and a damaged preamble says so whatever the key.
TEST(JournalKeyRuleTest, AJournalOpensWithTheKeyOfItsOwnRuleAlone) {
    TempDir dir;
    const TestKey legacy(u"secret", JournalKind::Legacy);
    const TestKey hardened(u"secret", JournalKind::Hardened);
    HardenedKeyRule otherSalt = testHardenedRule();
    otherSalt.salt[0] ^= 1;
    const auto otherSalted = cipherFor(u"secret", otherSalt);
    const std::string legacyFile = dir.file("legacy.db");
    const std::string hardenedFile = dir.file("hardened.db");
    const std::string damagedFile = dir.file("damaged.db");
    for (const auto& [key, at] : {std::pair(&legacy, legacyFile), std::pair(&hardened, hardenedFile)}) {
        RecordFileBuilder builder(*key);
        builder.addText(makeDayKey(2026, 1), "one");
        builder.writeTo(at);
    }
    Bytes damaged = readFileBytes(hardenedFile);
    damaged[40] ^= 1;
    writeFileBytes(damagedFile, damaged);
    const std::u16string wrong = u"The password supplied for \"";
    const auto opening = [](const std::string& at, JournalKey key) -> std::u16string {
        try {
            Journal journal(at, key, {}, OpenMode::ReadOnly);
            return u"opens";
        } catch (const Exception& failure) {
            return failure.message();
        }
    };
    EXPECT_EQ(opening(legacyFile, legacy), u"opens");
    EXPECT_EQ(opening(hardenedFile, hardened), u"opens");
    EXPECT_EQ(opening(legacyFile, hardened), toUtf16(wrongPasswordText(legacyFile)));
    EXPECT_EQ(opening(hardenedFile, legacy), toUtf16(wrongPasswordText(hardenedFile)));
    EXPECT_EQ(opening(hardenedFile, {*otherSalted, otherSalt}), toUtf16(wrongPasswordText(hardenedFile)));
    for (const JournalKey key : {JournalKey(legacy), JournalKey(hardened)}) {
        EXPECT_EQ(opening(damagedFile, key),
                  toUtf16(damagedPreambleText(damagedFile, "does not match its check value")));
    }
    EXPECT_EQ(keyRuleOf(hardenedFile), testHardenedRule());
    EXPECT_EQ(keyRuleOf(legacyFile), std::nullopt);
    EXPECT_EQ(keyRuleOf(dir.file("missing.db")), std::nullopt);
    EXPECT_THROW(keyRuleOf(damagedFile), Exception);
}

class HardenedJournalTest : public JournalFileTest {
protected:
    HardenedJournalTest() : JournalFileTest(JournalKind::Hardened) {}
};

// The preamble stays where it is, and offsets, sizes and cuts are the records'.
TEST_F(HardenedJournalTest, TheRecordsLieBehindThePreamble) {
    const Bytes start = readFileBytes(path_);
    ASSERT_EQ(start, preamble());
    {
        auto journal = open();
        writeText(*journal, makeDayKey(2026, 1), "one");
        writeText(*journal, makeDayKey(2026, 2), "two");
        EXPECT_EQ(recordOffset(*journal, makeDayKey(2026, 1)), 0u);
        writeText(*journal, makeDayKey(2026, 1), "one, rewritten in place");
    }
    const Bytes file = readFileBytes(path_);
    EXPECT_TRUE(std::equal(start.begin(), start.end(), file.begin())) << "the preamble is kept";
    EXPECT_EQ(headerOnDisk(0).dayKey, makeDayKey(2026, 1));
    EXPECT_EQ(size(), 2 * (HEADER_SIZE + 16 + GROWTH_RESERVE)) << "the shadow copy was cut off behind the records";
    auto again = open();
    again->seekDay(makeDayKey(2026, 1));
    EXPECT_EQ(textOf(*again), "one, rewritten in place");
}

// Any password opens a journal without records, and the first record's new
// file carries the preamble of the key it was written with.
TEST_F(HardenedJournalTest, AnEmptyFileOrAPreambleAloneTakesAKeyOfEitherRule) {
    const TestKey legacy(u"secret", JournalKind::Legacy);
    {
        Journal journal(path_, legacy);
        writeText(journal, makeDayKey(2026, 1), "legacy now");
    }
    EXPECT_EQ(keyRuleOf(path_), std::nullopt);
    writeFileBytes(path_, {});
    {
        Journal journal(path_, cipher_);
        writeText(journal, makeDayKey(2026, 1), "hardened now");
    }
    EXPECT_EQ(keyRuleOf(path_), testHardenedRule());
    auto journal = open();
    journal->seekDay(makeDayKey(2026, 1));
    EXPECT_EQ(textOf(*journal), "hardened now");
}

}  // namespace
}  // namespace velk
