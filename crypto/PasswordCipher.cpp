#include "PasswordCipher.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include "AesEngine.h"
#include "SecureBuffer.h"

namespace velk {

namespace {

constexpr std::int32_t ENCRYPTING = 1;
constexpr std::int32_t DECRYPTING = -1;
constexpr std::int32_t BLOCK_BITS = CIPHER_BLOCK_SIZE * 8;

// The one place where the library's failures become ours. Its error queue is
// emptied so that a later failure reports its own reason.
[[noreturn]] void raiseLibraryFailure(const std::string& what) {
    std::string message = "The crypto library failed to " + what;
    const unsigned long error = ERR_get_error();
    if (error != 0) {
        char reason[256];
        ERR_error_string_n(error, reason, sizeof reason);
        message += ": ";
        message += reason;
    }
    ERR_clear_error();
    throw std::runtime_error(message);
}

std::size_t unitCount(const char16_t* password) {
    std::size_t units = 0;
    if (password != nullptr) {
        while (password[units] != u'\0') ++units;
    }
    return units;
}

}  // namespace

// The key is MD5 over the first N bytes of the password in UTF-16LE, N being
// its number of code units: half the password, not all of it. Existing
// journals were written under this key, so it must stay exactly so.
PasswordCipher::PasswordCipher(const char16_t* password) : engine_(std::make_unique<AesEngine>()) {
    const std::size_t units = unitCount(password);
    SecureBytes bytes(units);
    for (std::size_t i = 0; i < units; ++i) {
        const char16_t unit = password[i / 2];
        bytes[i] = static_cast<std::uint8_t>(i % 2 == 0 ? unit & 0xFF : unit >> 8);
    }
    unsigned int digestLength = 0;
    const int digested =
        EVP_Digest(bytes.data(), bytes.size(), key_.data(), &digestLength, EVP_md5(), nullptr);
    if (digested != 1 || digestLength != key_.size()) {
        OPENSSL_cleanse(key_.data(), key_.size());
        raiseLibraryFailure("compute the MD5 digest of the password");
    }
}

PasswordCipher::PasswordCipher(const std::uint8_t* password, std::size_t length, const HardenedKeyRule& rule)
    : engine_(std::make_unique<AesEngine>()) {
    deriveHardenedKey(password, length, rule, key_.data());
}

PasswordCipher::~PasswordCipher() {
    engine_.reset();
    OPENSSL_cleanse(key_.data(), key_.size());
}

bool PasswordCipher::sameKey(const PasswordCipher& other) const {
    return CRYPTO_memcmp(key_.data(), other.key_.data(), key_.size()) == 0;
}

std::int64_t PasswordCipher::encrypt(const std::uint8_t* input, std::uint8_t* output,
                                     std::int32_t blockCount) {
    return transform(ENCRYPTING, input, output, blockCount);
}

std::int64_t PasswordCipher::decrypt(const std::uint8_t* input, std::uint8_t* output,
                                     std::int32_t blockCount) {
    return transform(DECRYPTING, input, output, blockCount);
}

std::int64_t PasswordCipher::transform(std::int32_t wantedDirection, const std::uint8_t* input,
                                       std::uint8_t* output, std::int32_t blockCount) {
    const bool encrypting = wantedDirection == ENCRYPTING;
    // The schedule is switched before the count is looked at: even an empty
    // call leaves the engine ready for its direction.
    if (direction_ != wantedDirection) {
        direction_ = 0;
        const std::int32_t configured = engine_->configure(
            AesEngine::MODE_ECB,
            encrypting ? AesEngine::DIRECTION_ENCRYPT : AesEngine::DIRECTION_DECRYPT, key_.data(),
            AesEngine::KEY_SIZE_128, nullptr);
        if (configured != AesEngine::OK) raiseLibraryFailure("set up the AES-128 key");
        direction_ = wantedDirection;
    }
    if (input == nullptr || output == nullptr || blockCount <= 0) return 0;

    std::int64_t bitsDone = 0;
    std::int32_t blocksLeft = blockCount;
    std::size_t offset = 0;
    while (blocksLeft > 0) {
        const std::int32_t blocks = std::min(blocksLeft, MAX_BLOCKS_PER_CALL);
        const std::int32_t bits = blocks * BLOCK_BITS;
        const std::int32_t result = encrypting
                                        ? engine_->encryptBlocks(input + offset, bits, output + offset)
                                        : engine_->decryptBlocks(input + offset, bits, output + offset);
        // Anything short would leave blocks untransformed in the output.
        if (result != bits) raiseLibraryFailure(encrypting ? "encrypt" : "decrypt");
        bitsDone += bits;
        blocksLeft -= blocks;
        offset += static_cast<std::size_t>(blocks) * CIPHER_BLOCK_SIZE;
    }
    return bitsDone;
}

}  // namespace velk
