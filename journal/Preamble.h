#pragma once

// A hardened journal is a journal of the legacy layout (RecordFormat.h)
// behind a 64-byte preamble in plaintext that tells how its key is made.
// Offsets inside the journal count from the end of the preamble; a legacy
// journal has none. All integers little-endian.
//
//   0  magic[8]       "VELK-KEY"
//   8  version        u16 = 1
//   10 keyFunction    u16 = 1: Argon2id, version 1.3, 16-byte tag (HardenedKey.h)
//   12 reserved       u32 = 0
//   16 bytes 0..15 again
//   32 memoryKiB      u32
//   36 passes         u32
//   40 lanes          u32
//   44 salt[16]
//   60 check          the first 4 bytes of SHA-256 over bytes 0..59
//
// The kind is told by the first 32 bytes alone: a hardened journal's first
// two blocks are equal and begin with the magic. A legacy journal's never
// are equal, whatever its key: they are the AES-128 encryptions under one
// key of its first header's first two plaintext blocks, and AES under one
// key maps different blocks to different blocks. The first is the
// signature, whose last four bytes ("-REC") read as an allocatedSize that
// is no multiple of 16, which the second holds in every header written.
// The check tells a damaged preamble from a wrong password.

#include <cstddef>
#include <cstdint>
#include <string>

#include "crypto/HardenedKey.h"

namespace velk {

inline constexpr std::uint32_t PREAMBLE_SIZE = 64;
// Enough to tell the kind.
inline constexpr std::uint32_t PREAMBLE_KIND_BYTES = 32;

struct Preamble {
    enum class State {
        None,     // a legacy journal (or no journal at all)
        Sound,    // rule holds the key's rule
        Damaged,  // it names itself, but cannot be used: problem says why
    };
    State state = State::None;
    HardenedKeyRule rule;
    std::string problem;  // "is cut short", "does not match its check value", ...

    bool present() const { return state != State::None; }
};

// What the first `available` bytes of a file say (at most PREAMBLE_SIZE are read).
Preamble readPreamble(const std::uint8_t* bytes, std::size_t available);

// The preamble of a journal hardened by `rule`, PREAMBLE_SIZE bytes.
void writePreamble(const HardenedKeyRule& rule, std::uint8_t* out);

}  // namespace velk
