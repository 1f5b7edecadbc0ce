#include "AesEngine.h"

#include <new>

#include <openssl/evp.h>

namespace velk {

namespace {

constexpr int BLOCK_BYTES = 16;
constexpr int BLOCK_BITS = BLOCK_BYTES * 8;

}  // namespace

// Owns the library's context; freeing it also cleanses the key schedule.
struct AesEngine::Context {
    EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();

    Context() {
        if (cipher == nullptr) throw std::bad_alloc();
    }
    ~Context() { EVP_CIPHER_CTX_free(cipher); }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
};

AesEngine::AesEngine() : context_(std::make_unique<Context>()) {}

AesEngine::~AesEngine() = default;

std::int32_t AesEngine::configure(std::int32_t mode, std::int32_t newDirection,
                                  const std::uint8_t* key, std::int32_t keySize,
                                  const std::uint8_t* /*iv: ECB has none*/) {
    usable_ = false;
    if (mode != MODE_ECB) return MODE_NOT_SUPPORTED;
    if (newDirection != DIRECTION_ENCRYPT && newDirection != DIRECTION_DECRYPT) {
        return BAD_DIRECTION;
    }
    if (keySize != KEY_SIZE_128) return KEY_SIZE_NOT_SUPPORTED;
    if (key == nullptr) return NO_KEY;

    const int encrypting = newDirection == DIRECTION_ENCRYPT ? 1 : 0;
    if (EVP_CipherInit_ex(context_->cipher, EVP_aes_128_ecb(), nullptr, key, nullptr,
                          encrypting) != 1) {
        return LIBRARY_FAILURE;
    }
    // Callers pad to whole blocks themselves; the file has no room for padding.
    if (EVP_CIPHER_CTX_set_padding(context_->cipher, 0) != 1) return LIBRARY_FAILURE;
    direction_ = newDirection;
    usable_ = true;
    return OK;
}

std::int32_t AesEngine::encryptBlocks(const std::uint8_t* input, std::int32_t bitLength,
                                      std::uint8_t* output) {
    return transform(input, bitLength, output, DIRECTION_ENCRYPT);
}

std::int32_t AesEngine::decryptBlocks(const std::uint8_t* input, std::int32_t bitLength,
                                      std::uint8_t* output) {
    return transform(input, bitLength, output, DIRECTION_DECRYPT);
}

std::int32_t AesEngine::transform(const std::uint8_t* input, std::int32_t bitLength,
                                  std::uint8_t* output, std::int32_t wantedDirection) {
    if (input == nullptr || output == nullptr || bitLength <= 0) return 0;
    if (!usable_) return NOT_USABLE;
    if (direction_ != wantedDirection) return WRONG_DIRECTION;
    const std::int32_t blocks = bitLength / BLOCK_BITS;
    if (blocks == 0) return 0;

    // At most 2^24 - 1 blocks arrive here, so the byte count fits an int.
    const int bytes = blocks * BLOCK_BYTES;
    int written = 0;
    // ECB keeps no state between calls, and in place (output == input) is
    // supported by the library for whole blocks.
    if (EVP_CipherUpdate(context_->cipher, output, &written, input, bytes) != 1 ||
        written != bytes) {
        return LIBRARY_FAILURE;
    }
    return blocks * BLOCK_BITS;
}

}  // namespace velk
