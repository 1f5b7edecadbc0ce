/*
 * Reads and writes the fixed-size plain header that stores a hardened journal's key costs and
 * salt. The first 16 bytes (magic, version, key function, reserved) are repeated in the next 16,
 * which is how readPreamble recognises the header; costs, salt and a short check value follow.
 * Bytes that do not look like a preamble give a default Preamble, while a recognised one comes
 * back as Damaged with a reason or as Sound with its rule.
 */
#include "Preamble.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

namespace velk {

namespace {

constexpr std::array<std::uint8_t, 8> MAGIC = {'V', 'E', 'L', 'K', '-', 'K', 'E', 'Y'};
constexpr std::uint16_t VERSION = 1;
constexpr std::uint16_t ARGON2ID_13 = 1;

// Byte positions.
constexpr std::size_t VERSION_AT = 8;
constexpr std::size_t KEY_FUNCTION_AT = 10;
constexpr std::size_t RESERVED_AT = 12;
constexpr std::size_t REPEAT_AT = 16;
constexpr std::size_t MEMORY_AT = 32;
constexpr std::size_t PASSES_AT = 36;
constexpr std::size_t LANES_AT = 40;
constexpr std::size_t SALT_AT = 44;
constexpr std::size_t CHECK_AT = 60;
constexpr std::size_t CHECK_SIZE = 4;

// Recognition needs both 16-byte copies and nothing more, so a file cut after byte 32 is still
// reported as damaged.
static_assert(REPEAT_AT * 2 == PREAMBLE_KIND_BYTES);
static_assert(SALT_AT + SALT_SIZE == CHECK_AT && CHECK_AT + CHECK_SIZE == PREAMBLE_SIZE);
static_assert(PREAMBLE_SIZE % 16 == 0, "records behind it stay on the cipher's block grid");

void put16(std::uint8_t* out, std::uint16_t value) {
    out[0] = static_cast<std::uint8_t>(value);
    out[1] = static_cast<std::uint8_t>(value >> 8);
}

// Lowest byte first whatever the machine's own order: 65536 is stored as 00 00 01 00.
void put32(std::uint8_t* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint16_t get16(const std::uint8_t* in) { return static_cast<std::uint16_t>(in[0] | (in[1] << 8)); }

std::uint32_t get32(const std::uint8_t* in) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | in[i];
    return value;
}

// The first 4 bytes of the SHA-256 over bytes 0 to 59, which is everything before the check value
// itself.
std::array<std::uint8_t, CHECK_SIZE> checkOf(const std::uint8_t* preamble) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(preamble, CHECK_AT, digest, &size, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("The crypto library failed to compute SHA-256");
    }
    std::array<std::uint8_t, CHECK_SIZE> check{};
    std::copy_n(digest, CHECK_SIZE, check.begin());
    return check;
}

Preamble damaged(std::string problem) {
    Preamble preamble;
    preamble.state = Preamble::State::Damaged;
    preamble.problem = std::move(problem);
    return preamble;
}

}  // namespace

Preamble readPreamble(const std::uint8_t* bytes, std::size_t available) {
    // The length test must come first, since the comparisons read 32 bytes.
    if (available < PREAMBLE_KIND_BYTES || std::memcmp(bytes, bytes + REPEAT_AT, REPEAT_AT) != 0 ||
        !std::equal(MAGIC.begin(), MAGIC.end(), bytes)) {
        return {};
    }
    if (available < PREAMBLE_SIZE) return damaged("is cut short");
    const std::uint16_t version = get16(bytes + VERSION_AT);
    const std::uint16_t function = get16(bytes + KEY_FUNCTION_AT);
    // Tested before the check value, so that another version is named as such even if its check is
    // computed differently.
    if (version != VERSION || function != ARGON2ID_13) {
        return damaged("is of version " + std::to_string(version) + " with key function " + std::to_string(function) +
                       ", which this program does not know (a later one may)");
    }
    const auto check = checkOf(bytes);
    if (!std::equal(check.begin(), check.end(), bytes + CHECK_AT)) return damaged("does not match its check value");
    if (get32(bytes + RESERVED_AT) != 0) return damaged("has reserved bytes that are not zero");
    Preamble preamble;
    preamble.rule.memoryKiB = get32(bytes + MEMORY_AT);
    preamble.rule.passes = get32(bytes + PASSES_AT);
    preamble.rule.lanes = get32(bytes + LANES_AT);
    std::copy_n(bytes + SALT_AT, SALT_SIZE, preamble.rule.salt.begin());
    // A matching check value says nothing about the costs being acceptable, so they are tested
    // separately before the state becomes Sound.
    if (const char* refusal = hardenedCostRefusal(preamble.rule)) return damaged(refusal);
    preamble.state = Preamble::State::Sound;
    return preamble;
}

void writePreamble(const HardenedKeyRule& rule, std::uint8_t* out) {
    // Zeroing first also sets the reserved bytes, which readPreamble requires to be zero.
    std::fill_n(out, PREAMBLE_SIZE, std::uint8_t{0});
    std::copy(MAGIC.begin(), MAGIC.end(), out);
    put16(out + VERSION_AT, VERSION);
    put16(out + KEY_FUNCTION_AT, ARGON2ID_13);
    // Has to follow the version and key function, or the two copies would differ and the preamble
    // would not be recognised.
    std::copy_n(out, REPEAT_AT, out + REPEAT_AT);
    put32(out + MEMORY_AT, rule.memoryKiB);
    put32(out + PASSES_AT, rule.passes);
    put32(out + LANES_AT, rule.lanes);
    std::copy(rule.salt.begin(), rule.salt.end(), out + SALT_AT);
    // Computed last, as it covers every byte written above.
    const auto check = checkOf(out);
    std::copy(check.begin(), check.end(), out + CHECK_AT);
}

}  // namespace velk
