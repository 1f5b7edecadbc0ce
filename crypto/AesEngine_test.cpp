/*
 * Checks AesEngine's return codes and output bytes in ECB mode, with the FIPS-197 example as the
 * reference for both directions. An engine has to be configured for a direction before it
 * transforms blocks, and lengths go in and come back in bits, not bytes. The fixture keeps one
 * engine and a marker-filled output buffer for tests about a sequence of calls; the table-driven
 * tests build a new engine for each row, so that no key or direction carries over.
 */
#include "crypto/AesEngine.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace velk {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Two digits make one byte, so "0f10" gives {0x0f, 0x10}. A last digit without a partner is
// dropped, and an empty string gives an empty vector.
Bytes fromHex(const std::string& hex) {
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// FIPS-197, Appendix C.1: AES-128 (Nk=4, Nr=10).
const Bytes FIPS_KEY = fromHex("000102030405060708090a0b0c0d0e0f");
const Bytes FIPS_PLAIN = fromHex("00112233445566778899aabbccddeeff");
const Bytes FIPS_CIPHER = fromHex("69c4e0d86a7b0430d8cdb78070b4c55a");

constexpr std::uint8_t UNTOUCHED = 0xA5;

class AesEngineTest : public ::testing::Test {
protected:
    std::int32_t configure(std::int32_t direction) {
        return engine_.configure(AesEngine::MODE_ECB, direction, FIPS_KEY.data(),
                                AesEngine::KEY_SIZE_128, nullptr);
    }

    AesEngine engine_;
    // Parentheses matter here: they ask for 32 copies of the marker, while braces would make a
    // vector of the two elements 32 and 0xA5.
    Bytes output_ = Bytes(32, UNTOUCHED);
};

TEST_F(AesEngineTest, KnownAnswerBothDirections) {
    ASSERT_EQ(configure(AesEngine::DIRECTION_ENCRYPT), AesEngine::OK);
    EXPECT_EQ(engine_.encryptBlocks(FIPS_PLAIN.data(), 128, output_.data()), 128);
    EXPECT_EQ(Bytes(output_.begin(), output_.begin() + 16), FIPS_CIPHER);

    // The same engine is set up again rather than replaced, so this also shows that a second
    // configure takes over from the first.
    ASSERT_EQ(configure(AesEngine::DIRECTION_DECRYPT), AesEngine::OK);
    EXPECT_EQ(engine_.decryptBlocks(FIPS_CIPHER.data(), 128, output_.data()), 128);
    EXPECT_EQ(Bytes(output_.begin(), output_.begin() + 16), FIPS_PLAIN);
}

TEST_F(AesEngineTest, InPlaceTransformsEveryBlockAlone) {
    Bytes buffer;
    // Equal plaintext blocks tell ECB from a chained mode: each must encrypt to the same FIPS
    // ciphertext, where chaining would change the second and third.
    for (int i = 0; i < 3; ++i) buffer.insert(buffer.end(), FIPS_PLAIN.begin(), FIPS_PLAIN.end());
    ASSERT_EQ(configure(AesEngine::DIRECTION_ENCRYPT), AesEngine::OK);
    EXPECT_EQ(engine_.encryptBlocks(buffer.data(), 3 * 128, buffer.data()), 3 * 128);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Bytes(buffer.begin() + 16 * i, buffer.begin() + 16 * (i + 1)), FIPS_CIPHER)
            << "block " << i;
    }
    ASSERT_EQ(configure(AesEngine::DIRECTION_DECRYPT), AesEngine::OK);
    EXPECT_EQ(engine_.decryptBlocks(buffer.data(), 3 * 128, buffer.data()), 3 * 128);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 16), FIPS_PLAIN);
    EXPECT_EQ(Bytes(buffer.end() - 16, buffer.end()), FIPS_PLAIN);
}

TEST_F(AesEngineTest, ConfigureCodes) {
    const std::array<std::uint8_t, 16> iv{};
    struct Case {
        const char* name;
        std::int32_t mode;
        std::int32_t direction;
        const std::uint8_t* key;
        std::int32_t keySize;
        const std::uint8_t* iv;
        std::int32_t expected;
    };
    // The mode, direction and key size are plain numbers, which pins the values behind the
    // constants. The key size is a code, not a count of bytes: 0 goes with the 16-byte key and 16
    // is refused. Each failing row has one wrong argument, so the table doesn't fix which check
    // comes first.
    const Case cases[] = {
        {"encrypt", 0, 0, FIPS_KEY.data(), 0, nullptr, AesEngine::OK},
        {"decrypt", 0, 1, FIPS_KEY.data(), 0, nullptr, AesEngine::OK},
        {"iv given", 0, 0, FIPS_KEY.data(), 0, iv.data(), AesEngine::OK},
        {"mode 1", 1, 0, FIPS_KEY.data(), 0, nullptr, AesEngine::MODE_NOT_SUPPORTED},
        {"mode -1", -1, 0, FIPS_KEY.data(), 0, nullptr, AesEngine::MODE_NOT_SUPPORTED},
        {"direction 2", 0, 2, FIPS_KEY.data(), 0, nullptr, AesEngine::BAD_DIRECTION},
        {"direction -1", 0, -1, FIPS_KEY.data(), 0, nullptr, AesEngine::BAD_DIRECTION},
        {"key size 1", 0, 0, FIPS_KEY.data(), 1, nullptr, AesEngine::KEY_SIZE_NOT_SUPPORTED},
        {"key size 16", 0, 0, FIPS_KEY.data(), 16, nullptr, AesEngine::KEY_SIZE_NOT_SUPPORTED},
        {"no key", 0, 0, nullptr, 0, nullptr, AesEngine::NO_KEY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AesEngine fresh;
        EXPECT_EQ(fresh.configure(c.mode, c.direction, c.key, c.keySize, c.iv), c.expected);
        // Usable exactly when configuring succeeded.
        const bool decrypting = c.direction == AesEngine::DIRECTION_DECRYPT;
        // Directions 2 and -1 take the encrypting branch; their engine was never set up, so the
        // call must be refused.
        const std::int32_t result =
            decrypting ? fresh.decryptBlocks(FIPS_CIPHER.data(), 128, output_.data())
                       : fresh.encryptBlocks(FIPS_PLAIN.data(), 128, output_.data());
        EXPECT_EQ(result, c.expected == AesEngine::OK ? 128 : AesEngine::NOT_USABLE);
    }
}

TEST_F(AesEngineTest, FailedConfigureLeavesEngineNotUsable) {
    // A working setup comes first, so that the failed one has something to take away. If the old
    // key stayed active, a caller that missed the error would go on encrypting under it.
    ASSERT_EQ(configure(AesEngine::DIRECTION_ENCRYPT), AesEngine::OK);
    EXPECT_EQ(engine_.configure(AesEngine::MODE_ECB, AesEngine::DIRECTION_ENCRYPT, nullptr,
                               AesEngine::KEY_SIZE_128, nullptr),
              AesEngine::NO_KEY);
    EXPECT_EQ(engine_.encryptBlocks(FIPS_PLAIN.data(), 128, output_.data()), AesEngine::NOT_USABLE);
    EXPECT_EQ(output_, Bytes(32, UNTOUCHED));
}

TEST_F(AesEngineTest, BlockOperationResults) {
    struct Case {
        const char* name;
        bool configured;
        bool decrypt;  // the call made on an engine set up for encryption
        bool nullInput;
        std::int32_t bitLength;
        std::int32_t expected;
    };
    // Null input gives 0 even on an engine that isn't usable, so that check outranks the engine's
    // state. Lengths round down to whole blocks: 255 bits hold one block, and the result is 128.
    const Case cases[] = {
        {"never configured", false, false, false, 128, AesEngine::NOT_USABLE},
        {"other direction", true, true, false, 128, AesEngine::WRONG_DIRECTION},
        {"null input", true, false, true, 128, 0},
        {"null input, not usable", false, false, true, 128, 0},
        {"zero bits", true, false, false, 0, 0},
        {"negative bits", true, false, false, -128, 0},
        {"less than a block", true, false, false, 127, 0},
        {"partial second block dropped", true, false, false, 255, 128},
        {"two blocks", true, false, false, 256, 256},
    };
    const Bytes input(32, 0x11);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AesEngine fresh;
        if (c.configured) {
            ASSERT_EQ(fresh.configure(AesEngine::MODE_ECB, AesEngine::DIRECTION_ENCRYPT,
                                      FIPS_KEY.data(), AesEngine::KEY_SIZE_128, nullptr),
                      AesEngine::OK);
        }
        Bytes out(32, UNTOUCHED);
        const std::uint8_t* in = c.nullInput ? nullptr : input.data();
        const std::int32_t result = c.decrypt ? fresh.decryptBlocks(in, c.bitLength, out.data())
                                              : fresh.encryptBlocks(in, c.bitLength, out.data());
        EXPECT_EQ(result, c.expected);
        // A result of 128 means 16 bytes written, so bytes 16 to 31 must still hold the marker.
        // With a zero or negative result all 32 are checked.
        const std::size_t written = result > 0 ? static_cast<std::size_t>(result / 8) : 0;
        for (std::size_t i = written; i < out.size(); ++i) {
            ASSERT_EQ(out[i], UNTOUCHED) << "byte " << i;
        }
    }
}

TEST_F(AesEngineTest, NullOutputWritesNothing) {
    ASSERT_EQ(configure(AesEngine::DIRECTION_ENCRYPT), AesEngine::OK);
    // A missing output counts as nothing to do, like a missing input: the result is 0, not an
    // error code.
    EXPECT_EQ(engine_.encryptBlocks(FIPS_PLAIN.data(), 128, nullptr), 0);
}

}  // namespace
}  // namespace velk
