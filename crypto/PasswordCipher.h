#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "BlockCipher.h"
#include "HardenedKey.h"

namespace velk {

class AesEngine;

// AES-128-ECB keyed by the MD5 digest of the password (see the .cpp for the
// exact bytes), or by the hardened rule (HardenedKey.h). Switches the
// engine's key schedule lazily, per direction.
class PasswordCipher final : public BlockCipher {
public:
    // password: zero-terminated UTF-16, 1 to 255 units (null counts as
    // empty). Not kept. Throws std::runtime_error when the crypto library
    // cannot compute MD5, std::bad_alloc when it cannot allocate.
    explicit PasswordCipher(const char16_t* password);
    // The hardened rule over password[0..length), UTF-8. Not kept. Throws
    // as deriveHardenedKey does.
    PasswordCipher(const std::uint8_t* password, std::size_t length, const HardenedKeyRule& rule);
    ~PasswordCipher() override;
    PasswordCipher(const PasswordCipher&) = delete;
    PasswordCipher& operator=(const PasswordCipher&) = delete;

    // Throw std::runtime_error if the crypto library fails; a count of
    // 2^24 blocks or more is processed whole.
    std::int64_t encrypt(const std::uint8_t* input, std::uint8_t* output,
                         std::int32_t blockCount) override;
    std::int64_t decrypt(const std::uint8_t* input, std::uint8_t* output,
                         std::int32_t blockCount) override;

    // Whether both ciphers have the same key, compared in constant time, so
    // that two passwords can be told apart without the key leaving here.
    bool sameKey(const PasswordCipher& other) const;

    // How many of a password's first units its key depends on: half of
    // them, rounded up (of an odd count, the last one's low byte only).
    static constexpr std::size_t unitsInKey(std::size_t units) { return (units + 1) / 2; }

private:
    friend class PasswordCipherProbe;  // tests only: reads the state below

    // Switches the engine to wantedDirection (1 or -1) if needed, then runs it.
    std::int64_t transform(std::int32_t wantedDirection, const std::uint8_t* input,
                           std::uint8_t* output, std::int32_t blockCount);

    std::unique_ptr<AesEngine> engine_;
    std::array<std::uint8_t, 16> key_{};
    std::int32_t direction_ = 0;  // 0 none, 1 encryption schedule, -1 decryption schedule
};

}  // namespace velk
