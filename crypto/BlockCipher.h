#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace velk {

inline constexpr int CIPHER_BLOCK_SIZE = 16;
// The most blocks one call carries: the engine counts bits in 32 bits.
inline constexpr std::int32_t MAX_BLOCKS_PER_CALL = (1 << 24) - 1;
static_assert(std::int64_t{MAX_BLOCKS_PER_CALL} * CIPHER_BLOCK_SIZE * 8 <= INT32_MAX);

// Transforms whole 16-byte blocks. input and output may be the same buffer.
// Returns the number of bits processed (blockCount * 128), or 0 when
// blockCount <= 0 or input is null; then nothing is written.
class BlockCipher {
public:
    virtual ~BlockCipher() = default;
    virtual std::int64_t encrypt(const std::uint8_t* input, std::uint8_t* output,
                                 std::int32_t blockCount) = 0;
    virtual std::int64_t decrypt(const std::uint8_t* input, std::uint8_t* output,
                                 std::int32_t blockCount) = 0;
};

// The whole blocks of from[0..byteCount) transformed into `to` (which may be
// `from`), in calls of at most MAX_BLOCKS_PER_CALL: any length a buffer has.
inline void transformBytes(BlockCipher& cipher, bool encrypting, const std::uint8_t* from, std::uint8_t* to,
                           std::size_t byteCount) {
    for (std::size_t at = 0; at + CIPHER_BLOCK_SIZE <= byteCount;) {
        const std::size_t blocks = std::min<std::size_t>((byteCount - at) / CIPHER_BLOCK_SIZE, MAX_BLOCKS_PER_CALL);
        const auto count = static_cast<std::int32_t>(blocks);
        encrypting ? cipher.encrypt(from + at, to + at, count) : cipher.decrypt(from + at, to + at, count);
        at += blocks * CIPHER_BLOCK_SIZE;
    }
}
inline void encryptBytes(BlockCipher& cipher, const std::uint8_t* from, std::uint8_t* to, std::size_t byteCount) {
    transformBytes(cipher, true, from, to, byteCount);
}
inline void decryptBytes(BlockCipher& cipher, const std::uint8_t* from, std::uint8_t* to, std::size_t byteCount) {
    transformBytes(cipher, false, from, to, byteCount);
}

}  // namespace velk
