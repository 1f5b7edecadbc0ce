#pragma once

#include <cstdint>
#include <memory>

namespace velk {

// AES-128 in ECB mode over the crypto library. Holds one key schedule,
// prepared for one direction; changing direction means configuring again.
// Usable only after a successful configure().
class AesEngine final {
public:
    static constexpr std::int32_t MODE_ECB = 0;
    static constexpr std::int32_t DIRECTION_ENCRYPT = 0;
    static constexpr std::int32_t DIRECTION_DECRYPT = 1;
    static constexpr std::int32_t KEY_SIZE_128 = 0;  // 16 key bytes

    // Results of configure() and of the block operations.
    static constexpr std::int32_t OK = 0;
    static constexpr std::int32_t MODE_NOT_SUPPORTED = -1;
    static constexpr std::int32_t BAD_DIRECTION = -2;
    static constexpr std::int32_t KEY_SIZE_NOT_SUPPORTED = -3;
    static constexpr std::int32_t NO_KEY = -4;
    static constexpr std::int32_t NOT_USABLE = -5;
    static constexpr std::int32_t WRONG_DIRECTION = -6;
    // The library refused (out of memory, algorithm unavailable); the
    // engine is then not usable, and a block operation's output unspecified.
    static constexpr std::int32_t LIBRARY_FAILURE = -7;

    // Throws std::bad_alloc when the library cannot allocate its context.
    AesEngine();
    ~AesEngine();
    AesEngine(const AesEngine&) = delete;
    AesEngine& operator=(const AesEngine&) = delete;

    // Marks the engine not usable, then computes the schedule for direction.
    // key: 16 bytes for KEY_SIZE_128. iv: 16 bytes or null; ECB ignores it.
    std::int32_t configure(std::int32_t mode, std::int32_t direction, const std::uint8_t* key,
                           std::int32_t keySize, const std::uint8_t* iv);

    // Transforms bitLength / 128 whole blocks (truncated); output may equal
    // input. Returns the bits processed, or 0 (null input or output,
    // bitLength < 128) or a negative code -5 or -6, and then writes nothing.
    std::int32_t encryptBlocks(const std::uint8_t* input, std::int32_t bitLength,
                               std::uint8_t* output);
    std::int32_t decryptBlocks(const std::uint8_t* input, std::int32_t bitLength,
                               std::uint8_t* output);

private:
    struct Context;  // the library's cipher context

    std::int32_t transform(const std::uint8_t* input, std::int32_t bitLength,
                           std::uint8_t* output, std::int32_t wantedDirection);

    std::unique_ptr<Context> context_;
    std::int32_t direction_ = DIRECTION_ENCRYPT;
    bool usable_ = false;
};

}  // namespace velk
