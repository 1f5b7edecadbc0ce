#pragma once

// The hardened key rule: Argon2id (version 1.3) over the whole password in
// UTF-8, with a 16-byte salt of the journal's own, giving a 16-byte tag that
// is the AES-128 key. Every character of the password counts, and each guess
// costs the memory and the passes below instead of one MD5.

#include <array>
#include <cstddef>
#include <cstdint>

namespace velk {

inline constexpr std::size_t SALT_SIZE = 16;
using Salt = std::array<std::uint8_t, SALT_SIZE>;

// Argon2id's cost and salt, as a hardened journal's preamble holds them.
struct HardenedKeyRule {
    std::uint32_t memoryKiB = 0;
    std::uint32_t passes = 0;
    std::uint32_t lanes = 0;
    Salt salt{};

    bool operator==(const HardenedKeyRule&) const = default;
};

// What a journal hardened now gets: one derivation takes about a third of a
// second on four cores of the development machine (README's table).
inline constexpr std::uint32_t HARDENED_MEMORY_KIB = 256 * 1024;
inline constexpr std::uint32_t HARDENED_PASSES = 3;
inline constexpr std::uint32_t HARDENED_LANES = 4;

// What a rule read from a file may ask for. Argon2 itself needs 8 KiB a
// lane; past these bounds one key would take hours or more memory than a
// desktop has, so such a rule is damage, not a cost to pay.
inline constexpr std::uint32_t MAX_HARDENED_MEMORY_KIB = 4u * 1024 * 1024;  // 4 GiB
inline constexpr std::uint32_t MAX_HARDENED_PASSES = 64;
inline constexpr std::uint32_t MAX_HARDENED_LANES = 64;

// Null when the rule's cost lies within those bounds, else what is wrong.
const char* hardenedCostRefusal(const HardenedKeyRule& rule);

// Today's cost with a fresh random salt. Throw std::runtime_error when the
// crypto library has no randomness to give.
HardenedKeyRule newHardenedKeyRule();
Salt newSalt();

// Writes the 16-byte key for password[0..length) (UTF-8) to key. The work
// memory is mapped for this call alone, kept out of core dumps, and wiped
// and unmapped before it returns. Throws std::bad_alloc when the memory
// cannot be had, std::runtime_error for any other failure of the library
// (and for a rule outside the bounds).
void deriveHardenedKey(const std::uint8_t* password, std::size_t length, const HardenedKeyRule& rule,
                       std::uint8_t* key /* 16 bytes */);

}  // namespace velk
