/*
 * Pins the keys PasswordCipher derives and the bytes it produces. Expected values come from
 * published vectors, from fixed results of other tools, or from OpenSSL called directly, so the
 * cipher isn't checked only against itself. A friend class opens the key, the direction and the
 * engine to the tests, which lets them see when the key schedule is switched and when it is kept.
 * The legacy and hardened key rules come first, then the transforms on a fixture's cipher, and
 * last the wiping of the key and a buffer too large for one engine call.
 */
#include "crypto/PasswordCipher.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <new>
#include <numeric>
#include <string>
#include <vector>

#include "crypto/AesEngine.h"

namespace velk {

using Bytes = std::vector<std::uint8_t>;

// Reaches the cipher's private state; only tests use it.
class PasswordCipherProbe {
public:
    static Bytes key(const PasswordCipher& cipher) {
        return Bytes(cipher.key_.begin(), cipher.key_.end());
    }
    static std::int32_t direction(const PasswordCipher& cipher) { return cipher.direction_; }
    // Not const, so a test can reconfigure the engine directly. The cipher doesn't notice: its
    // direction_ keeps the old value.
    static AesEngine& engine(PasswordCipher& cipher) { return *cipher.engine_; }
    // Must be asked while the cipher is alive. The lifetime test uses the distance afterwards to
    // find the key's bytes in the raw storage.
    static std::size_t keyOffset(const PasswordCipher& cipher) {
        return static_cast<std::size_t>(reinterpret_cast<const std::byte*>(cipher.key_.data()) -
                                        reinterpret_cast<const std::byte*>(&cipher));
    }
};

namespace {

using Probe = PasswordCipherProbe;

Bytes fromHex(const std::string& hex) {
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// Digests exactly the bytes it is given. The key rule isn't applied here, so callers pass only the
// bytes that count.
Bytes md5(const Bytes& data) {
    Bytes digest(16);
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_md5(), nullptr), 1);
    return digest;
}

// The library used directly: the reference for the cipher's output.
Bytes referenceAes(const Bytes& key, bool encrypt, const Bytes& input) {
    Bytes output(input.size());
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    EXPECT_EQ(EVP_CipherInit_ex(context, EVP_aes_128_ecb(), nullptr, key.data(), nullptr,
                                encrypt ? 1 : 0), 1);
    // Without padding, whole blocks in give the same number of bytes out at once, so no final call
    // is needed to fetch a held-back block.
    EVP_CIPHER_CTX_set_padding(context, 0);
    std::size_t done = 0;
    while (done < input.size()) {  // pieces whose byte count fits an int
        // 2^30 is a multiple of 16, so each piece but the last ends on a block boundary and `done`
        // is the right offset for the output too.
        const int piece = static_cast<int>(std::min<std::size_t>(input.size() - done, 1 << 30));
        int written = 0;
        EXPECT_EQ(EVP_CipherUpdate(context, output.data() + done, &written, input.data() + done,
                                   piece), 1);
        done += static_cast<std::size_t>(piece);
    }
    EVP_CIPHER_CTX_free(context);
    return output;
}

// A password whose first N bytes in UTF-16LE are `bytes`, N = bytes.size():
// the bytes are packed two to a unit, then filler units bring the length to N.
std::u16string passwordStartingWith(const std::string& bytes) {
    std::u16string password;
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        const auto low = static_cast<unsigned char>(bytes[i]);
        // For "abc" the units are 0x6261 and 0x7863, and a 'y' brings the length to 3. The counted
        // bytes are then 61 62 63: the 'x' in the last high byte falls just outside them.
        const auto high = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 'x';
        password.push_back(static_cast<char16_t>(low | high << 8));
    }
    // N bytes fill (N + 1) / 2 units, which is never more than N, so this only lengthens the
    // password. `bytes` must not produce a zero unit, since the constructor would take it for the
    // end.
    password.resize(bytes.size(), u'y');
    return password;
}

Bytes pattern(std::size_t size) {
    Bytes bytes(size);
    // The second term breaks the period of the first. With i * 7 alone the bytes would repeat
    // every 256, that is every 16 blocks, and ECB would hide a block read from the wrong place.
    // With it, byte 256 is 1 while byte 0 is 0.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return bytes;
}

TEST(PasswordCipherKeyTest, Rfc1321TestSuiteThroughTheKeyRule) {
    // RFC 1321, appendix A.5 ("MD5 test suite").
    struct Case {
        std::string message;
        const char* digest;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"1234567890123456789012345678901234567890"
         "1234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const std::u16string password = passwordStartingWith(c.message);
        // The rule counts units to decide how many bytes to digest, so the digests below apply
        // only if the password has as many units as the message has bytes.
        ASSERT_EQ(password.size(), c.message.size());
        const PasswordCipher cipher(password.c_str());
        EXPECT_EQ(Probe::key(cipher), fromHex(c.digest));
    }
}

TEST(PasswordCipherKeyTest, TakesTheFirstNBytesLowByteFirst) {
    struct Case {
        const char* name;
        std::u16string password;
        Bytes digested;
    };
    // The number of units gives the number of bytes. In the third row three units give 61 00 62,
    // and the 01 of U+0162 is the first byte left out. The last row is one character but two
    // units, D83D DCD6, so both bytes come from the first unit.
    const Case cases[] = {
        {"one character: its low byte only", u"\u0161", {0x61}},
        {"below U+0100: code, then zero", u"ab", {'a', 0}},
        {"three: first whole, low byte of second", u"a\u0162c", {'a', 0, 0x62}},
        {"above U+00FF: low byte first", u"\u6261\u4E63z", {0x61, 0x62, 0x63}},
        {"four: the first two", u"abcd", {'a', 0, 'b', 0}},
        {"five: low byte of the third", u"ab\u0363de", {'a', 0, 'b', 0, 0x63}},
        {"surrogate pair as two units", u"\U0001F4D6", {0x3D, 0xD8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PasswordCipher cipher(c.password.c_str());
        EXPECT_EQ(Probe::key(cipher), md5(c.digested));
    }
}

TEST(PasswordCipherKeyTest, LongestPasswordUsesItsFirst255Bytes) {
    std::u16string password;
    // Starting at 0x0100 keeps every unit from being zero, which would end the password early. The
    // low bytes run through 0 to 254, so a shifted or skipped unit changes the digest.
    for (int i = 0; i < 255; ++i) password.push_back(static_cast<char16_t>(0x0100 + i));
    Bytes expected;
    // The last byte, i = 254, is the low byte of unit 127 (0x017F), so 0x7F. The units behind it
    // don't count.
    for (int i = 0; i < 255; ++i) {
        const char16_t unit = password[static_cast<std::size_t>(i / 2)];
        expected.push_back(static_cast<std::uint8_t>(i % 2 == 0 ? unit & 0xFF : unit >> 8));
    }
    const PasswordCipher cipher(password.c_str());
    EXPECT_EQ(Probe::key(cipher), md5(expected));
}

TEST(PasswordCipherKeyTest, KnownCiphertextForAPassword) {
    // Key MD5("abc") (RFC 1321) = 900150983cd24fb0d6963f7d28e17f72; the block
    // is the FIPS-197 C.1 plaintext. Ciphertext from `openssl enc -aes-128-ecb
    // -nopad`. Journals written under this password hold exactly these bytes.
    PasswordCipher cipher(u"\u6261\u4E63z");
    Bytes block = fromHex("00112233445566778899aabbccddeeff");
    EXPECT_EQ(cipher.encrypt(block.data(), block.data(), 1), 128);
    EXPECT_EQ(block, fromHex("d3bf3a1fa84cd971f46356a2468d5abd"));
    EXPECT_EQ(cipher.decrypt(block.data(), block.data(), 1), 128);
    EXPECT_EQ(block, fromHex("00112233445566778899aabbccddeeff"));
}

// Passwords that differ only behind the counted half give one key.
TEST(PasswordCipherKeyTest, SameKeyTellsWhetherTheCountedHalvesAgree) {
    struct Case {
        std::u16string first;
        std::u16string second;
        bool same;
    };
    // Two keys agree when the counted bytes do. "ab" gives 61 00 and "abc" gives 61 00 62: a
    // longer password adds bytes even when it starts the same.
    const Case cases[] = {
        {u"Summer2024!!", u"Summer2025!!", true},    // 12 units: the first 6 count
        {u"abc", u"abd", true},                      // 3 units: a, b's low byte
        {u"a\u0162c", u"a\u0262c", true},          // only the low byte of the second
        {u"a\u0162c", u"a\u0163c", false},
        {u"ab", u"abc", false},                      // a different count of bytes
        {u"correct horse", u"correct horse", true},
        {u"correct horse", u"Correct horse", false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const PasswordCipher first(cases[i].first.c_str());
        const PasswordCipher second(cases[i].second.c_str());
        EXPECT_EQ(first.sameKey(second), cases[i].same) << "case " << i;
        EXPECT_EQ(first.sameKey(second), second.sameKey(first)) << "case " << i;
    }
    EXPECT_EQ(PasswordCipher::unitsInKey(12), 6u);
    // Thirteen units mean thirteen bytes: six whole units and the low byte of the seventh.
    EXPECT_EQ(PasswordCipher::unitsInKey(13), 7u);
    EXPECT_EQ(PasswordCipher::unitsInKey(1), 1u);
}

// A hardened rule of test cost (Argon2 asks at least 8 KiB a lane).
HardenedKeyRule testRule(std::uint32_t memoryKiB, std::uint32_t passes, std::uint32_t lanes) {
    HardenedKeyRule rule{memoryKiB, passes, lanes, {}};
    // A fixed salt makes the keys repeatable, and rules built here differ only in the costs passed
    // in.
    std::iota(rule.salt.begin(), rule.salt.end(), std::uint8_t{0});
    return rule;
}

PasswordCipher hardened(const std::string& utf8, const HardenedKeyRule& rule) {
    // The cipher can't be copied; returning it this way works because it is built directly in the
    // caller's object. size() leaves out the string's closing zero, which must not be hashed.
    return PasswordCipher(reinterpret_cast<const std::uint8_t*>(utf8.data()), utf8.size(), rule);
}

// Keys from argon2-cffi's hash_secret_raw (type ID, version 19, hash_len 16)
// over the same UTF-8, salt 00 01 .. 0f: the parameters reach the library
// as the rule names them, and the whole 16-byte tag is the key.
TEST(HardenedKeyTest, KnownKeysOfArgon2id) {
    struct Case {
        std::string password;
        HardenedKeyRule rule;
        const char* key;
    };
    // The memory stays above the least that Argon2 takes: 32 KiB for four lanes, 8 KiB for one.
    const Case cases[] = {
        {"correct horse", testRule(64, 2, 4), "3e47bb8ee125956704a1d4f4c696015d"},
        {"correct horsf", testRule(64, 2, 4), "24774f537dc3e48663512a5117248815"},  // the last character counts
        {"\xF0\x9F\x93\x96 Tagebuch", testRule(32, 1, 1), "b6ab46c2e45a4c2b2abd957493f7eaf3"},
    };
    for (const Case& c : cases) {
        const PasswordCipher cipher = hardened(c.password, c.rule);
        EXPECT_EQ(Probe::key(cipher), fromHex(c.key)) << c.password;
    }
}

// Unlike the legacy rule, every character counts, and so do the salt and the cost.
TEST(HardenedKeyTest, EveryCharacterTheSaltAndTheCostMakeAnotherKey) {
    const HardenedKeyRule rule = testRule(64, 1, 2);
    HardenedKeyRule otherSalt = rule;
    // One bit in the last byte: if the salt were cut short on its way to the library, the key
    // would stay the same.
    otherSalt.salt[15] ^= 1;
    HardenedKeyRule morePasses = rule;
    morePasses.passes = 2;
    const PasswordCipher base = hardened("Summer2024!!", rule);
    // The changed digit is the tenth character. The legacy rule counts only the first six of these
    // twelve and gives both passwords one key.
    EXPECT_FALSE(base.sameKey(hardened("Summer2025!!", rule)));
    EXPECT_FALSE(base.sameKey(hardened("Summer2024!!", otherSalt)));
    EXPECT_FALSE(base.sameKey(hardened("Summer2024!!", morePasses)));
    // The control for the three checks above, which would also pass if each derivation gave a
    // random key.
    EXPECT_TRUE(base.sameKey(hardened("Summer2024!!", rule)));
}

TEST(HardenedKeyTest, ACostBeyondTheBoundsIsRefusedUnmade) {
    // Each rule breaks one bound alone. The row with too many lanes has 1024 KiB because 65 lanes
    // need 520, so memory can't be the reason for its refusal; 15 KiB is one short of the 16 that
    // two lanes need.
    const HardenedKeyRule refused[] = {
        testRule(64, 0, 1), testRule(64, MAX_HARDENED_PASSES + 1, 1), testRule(64, 1, 0),
        testRule(1024, 1, MAX_HARDENED_LANES + 1), testRule(15, 1, 2), testRule(MAX_HARDENED_MEMORY_KIB + 1, 1, 1),
    };
    for (const HardenedKeyRule& rule : refused) {
        EXPECT_NE(hardenedCostRefusal(rule), nullptr) << rule.memoryKiB << " " << rule.passes << " " << rule.lanes;
        // The refusal comes before the work memory is mapped, so even the rule beyond 4 GiB costs
        // nothing to try.
        EXPECT_THROW(hardened("password", rule), std::runtime_error);
    }
    // Exactly 8 KiB a lane: the lower bound itself is allowed.
    EXPECT_EQ(hardenedCostRefusal(testRule(16, 1, 2)), nullptr);
}

TEST(HardenedKeyTest, ANewRuleHasTodaysCostAndASaltOfItsOwn) {
    const HardenedKeyRule first = newHardenedKeyRule();
    const HardenedKeyRule second = newHardenedKeyRule();
    EXPECT_EQ(first.memoryKiB, HARDENED_MEMORY_KIB);
    EXPECT_EQ(first.passes, HARDENED_PASSES);
    EXPECT_EQ(first.lanes, HARDENED_LANES);
    EXPECT_EQ(hardenedCostRefusal(first), nullptr);
    // Two random 16-byte salts are equal by chance once in 2^128 pairs, so a match means that the
    // salt isn't fresh.
    EXPECT_NE(first.salt, second.salt);
}

class PasswordCipherTest : public ::testing::Test {
protected:
    Bytes key() const { return Probe::key(cipher_); }

    // GoogleTest builds a new fixture for each test, so each one starts with a cipher that has no
    // schedule, whatever ran before.
    PasswordCipher cipher_{u"correct horse"};
};

TEST_F(PasswordCipherTest, RoundTripInPlace) {
    for (const std::int32_t blocks : {1, 2, 4, 64, 4096}) {
        SCOPED_TRACE(blocks);
        const Bytes plain = pattern(static_cast<std::size_t>(blocks) * 16);
        Bytes buffer = plain;
        EXPECT_EQ(cipher_.encrypt(buffer.data(), buffer.data(), blocks), 128 * blocks);
        // A round trip alone would also succeed under a wrong key, so the ciphertext is compared
        // with the library's as well.
        EXPECT_EQ(buffer, referenceAes(key(), true, plain));
        EXPECT_EQ(cipher_.decrypt(buffer.data(), buffer.data(), blocks), 128 * blocks);
        EXPECT_EQ(buffer, plain);
    }
}

TEST_F(PasswordCipherTest, AlternatingDirectionsReconfigureEachTime) {
    const Bytes plain = pattern(48);
    const Bytes encrypted = referenceAes(key(), true, plain);
    Bytes buffer(48);
    // The first encrypt starts from no schedule; those of the later rounds start from a decryption
    // schedule, so both kinds of switch are covered.
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(cipher_.encrypt(plain.data(), buffer.data(), 3), 384);
        EXPECT_EQ(buffer, encrypted);
        EXPECT_EQ(Probe::direction(cipher_), 1);
        EXPECT_EQ(cipher_.decrypt(encrypted.data(), buffer.data(), 3), 384);
        EXPECT_EQ(buffer, plain);
        EXPECT_EQ(Probe::direction(cipher_), -1);
    }
}

TEST_F(PasswordCipherTest, NothingToDoWritesNothing) {
    const Bytes input = pattern(32);
    // The last value is the smallest 32-bit integer. It is written as a difference because
    // 2147483648 doesn't fit an int before the minus sign is applied.
    for (const std::int32_t blocks : {0, -1, -2147483647 - 1}) {
        SCOPED_TRACE(blocks);
        Bytes output(32, 0xA5);
        EXPECT_EQ(cipher_.encrypt(input.data(), output.data(), blocks), 0);
        EXPECT_EQ(cipher_.decrypt(input.data(), output.data(), blocks), 0);
        EXPECT_EQ(output, Bytes(32, 0xA5));
    }
    Bytes output(32, 0xA5);
    EXPECT_EQ(cipher_.encrypt(nullptr, output.data(), 2), 0);
    EXPECT_EQ(cipher_.decrypt(nullptr, output.data(), 2), 0);
    EXPECT_EQ(output, Bytes(32, 0xA5));
}

TEST_F(PasswordCipherTest, FreshCipherHasNoScheduleYet) {
    EXPECT_EQ(Probe::direction(cipher_), 0);
    Bytes block(16);
    // The constructor derives the key but doesn't hand it to the engine; the first encrypt or
    // decrypt does that.
    EXPECT_EQ(Probe::engine(cipher_).encryptBlocks(block.data(), 128, block.data()),
              AesEngine::NOT_USABLE);
}

TEST_F(PasswordCipherTest, EmptyCallStillSwitchesDirection) {
    const Bytes plain = pattern(16);
    const Bytes encrypted = referenceAes(key(), true, plain);
    Bytes buffer(16);
    // Sets the decryption schedule, so that the empty encrypt below has a direction to change.
    ASSERT_EQ(cipher_.decrypt(encrypted.data(), buffer.data(), 1), 128);

    EXPECT_EQ(cipher_.encrypt(plain.data(), buffer.data(), 0), 0);
    EXPECT_EQ(Probe::direction(cipher_), 1);
    // Asks the engine itself, because direction_ alone could claim a switch that never reached it.
    EXPECT_EQ(Probe::engine(cipher_).decryptBlocks(encrypted.data(), 128, buffer.data()),
              AesEngine::WRONG_DIRECTION);

    // So the next decrypt has to build the decryption schedule again.
    EXPECT_EQ(cipher_.decrypt(encrypted.data(), buffer.data(), 1), 128);
    EXPECT_EQ(buffer, plain);
}

TEST_F(PasswordCipherTest, SameDirectionKeepsTheSchedule) {
    Bytes buffer = pattern(16);
    ASSERT_EQ(cipher_.encrypt(buffer.data(), buffer.data(), 1), 128);
    // Swap the engine's key behind the cipher's back: a second encrypt that
    // recomputed the schedule would undo this.
    const Bytes otherKey(16, 0x42);
    // The direction has to stay encryption: the cipher still believes in that schedule, and a
    // decryption one would make its next call fail instead of showing which key is in use.
    ASSERT_EQ(Probe::engine(cipher_).configure(AesEngine::MODE_ECB, AesEngine::DIRECTION_ENCRYPT,
                                              otherKey.data(), AesEngine::KEY_SIZE_128, nullptr),
              AesEngine::OK);
    const Bytes plain = pattern(16);
    EXPECT_EQ(cipher_.encrypt(plain.data(), buffer.data(), 1), 128);
    EXPECT_EQ(buffer, referenceAes(otherKey, true, plain));
}

TEST(PasswordCipherLifetimeTest, DestructionZeroesTheKey) {
    // Raw storage outlives the object placed in it, so the key's bytes can be looked at after the
    // destructor. A byte array needs no alignment of its own, hence the alignas.
    alignas(PasswordCipher) std::byte storage[sizeof(PasswordCipher)];
    auto* cipher = new (storage) PasswordCipher(u"correct horse");
    Bytes block = pattern(16);
    cipher->encrypt(block.data(), block.data(), 1);
    const std::size_t offset = Probe::keyOffset(*cipher);
    // If the key were zero already, the check at the end would pass without any wiping.
    ASSERT_NE(Probe::key(*cipher), Bytes(16, 0));

    // Called by hand because the object was placed in a local array; there is no allocation to
    // delete.
    cipher->~PasswordCipher();
    // The storage is still ours; only the object's lifetime has ended.
    EXPECT_EQ(Bytes(reinterpret_cast<std::uint8_t*>(storage) + offset,
                    reinterpret_cast<std::uint8_t*>(storage) + offset + 16),
              Bytes(16, 0));
}

TEST(PasswordCipherLargeTest, CountsOf2To24BlocksAndMoreAreProcessedWhole) {
    // One block beyond what a single engine call can carry (256 MiB + 16).
    constexpr std::int32_t blocks = (1 << 24) + 1;
    // At the comparisons with the reference, three buffers of this size are alive at once, about
    // 768 MiB.
    const Bytes plain = pattern(static_cast<std::size_t>(blocks) * 16);
    PasswordCipher cipher(u"correct horse");
    const Bytes key = Probe::key(cipher);

    Bytes buffer = plain;
    // The cipher splits this into a call of 2^24 - 1 blocks (2147483520 bits) and one of 2 blocks
    // (256 bits). The sum, 2147483776, is beyond 32 bits, so the expected value is computed in 64.
    EXPECT_EQ(cipher.encrypt(buffer.data(), buffer.data(), blocks), std::int64_t{128} * blocks);
    // A plain truth check, so that a mismatch prints neither of the huge buffers.
    EXPECT_TRUE(buffer == referenceAes(key, true, plain));
    EXPECT_EQ(cipher.decrypt(buffer.data(), buffer.data(), blocks), std::int64_t{128} * blocks);
    EXPECT_TRUE(buffer == plain);
}

}  // namespace
}  // namespace velk
