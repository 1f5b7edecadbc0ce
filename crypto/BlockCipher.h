#pragma once

#include <cstdint>

namespace velk {

inline constexpr int CIPHER_BLOCK_SIZE = 16;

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

}  // namespace velk
