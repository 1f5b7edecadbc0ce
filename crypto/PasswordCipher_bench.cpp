// PasswordCipher against the library's own EVP interface on the same 64 KiB
// buffer, so that the cost of the wrapper shows as the difference.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "crypto/HardenedKey.h"
#include "crypto/PasswordCipher.h"

namespace velk {
namespace {

constexpr std::int32_t BUFFER_BLOCKS = 4096;  // 64 KiB
constexpr std::int32_t BUFFER_BYTES = BUFFER_BLOCKS * CIPHER_BLOCK_SIZE;
constexpr std::int32_t HEADER_BLOCKS = 4;     // one 64-byte record header

std::vector<std::uint8_t>& sharedBuffer() {
    static std::vector<std::uint8_t> buffer = [] {
        std::vector<std::uint8_t> bytes(BUFFER_BYTES);
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
        return bytes;
    }();
    return buffer;
}

void cipherInPlace(benchmark::State& state, bool encrypt) {
    PasswordCipher cipher(u"correct horse");
    std::uint8_t* buffer = sharedBuffer().data();
    for (auto _ : state) {
        const std::int64_t bits = encrypt ? cipher.encrypt(buffer, buffer, BUFFER_BLOCKS)
                                          : cipher.decrypt(buffer, buffer, BUFFER_BLOCKS);
        benchmark::DoNotOptimize(bits);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * BUFFER_BYTES);
}

void evpInPlace(benchmark::State& state, bool encrypt) {
    const std::uint8_t key[16] = {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0,
                                  0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72};
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    if (context == nullptr ||
        EVP_CipherInit_ex(context, EVP_aes_128_ecb(), nullptr, key, nullptr, encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(context, 0) != 1) {
        state.SkipWithError("EVP setup failed");
        EVP_CIPHER_CTX_free(context);
        return;
    }
    std::uint8_t* buffer = sharedBuffer().data();
    for (auto _ : state) {
        int written = 0;
        const int ok = EVP_CipherUpdate(context, buffer, &written, buffer, BUFFER_BYTES);
        benchmark::DoNotOptimize(ok);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * BUFFER_BYTES);
    EVP_CIPHER_CTX_free(context);
}

void BM_PasswordCipherEncrypt(benchmark::State& state) { cipherInPlace(state, true); }
void BM_RawEvpEncrypt(benchmark::State& state) { evpInPlace(state, true); }
void BM_PasswordCipherDecrypt(benchmark::State& state) { cipherInPlace(state, false); }
void BM_RawEvpDecrypt(benchmark::State& state) { evpInPlace(state, false); }

// What a change of direction costs: one header read and one header write,
// each recomputing the key schedule.
void BM_PasswordCipherHeaderAlternating(benchmark::State& state) {
    PasswordCipher cipher(u"correct horse");
    std::uint8_t* buffer = sharedBuffer().data();
    for (auto _ : state) {
        benchmark::DoNotOptimize(cipher.decrypt(buffer, buffer, HEADER_BLOCKS));
        benchmark::DoNotOptimize(cipher.encrypt(buffer, buffer, HEADER_BLOCKS));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 2);
}

// One guess against a legacy journal, as a guesser who has its first block
// makes it with the library: MD5 of the counted bytes of the candidate's
// UTF-16LE form, the AES-128 key schedule, one block encrypted and compared
// (a header's first block is the signature's ciphertext). Candidates of 12
// characters, 6 of which count, stepped like an odometer.
void BM_LegacyGuess(benchmark::State& state) {
    std::uint8_t candidate[12] = {'a', 0, 'a', 0, 'a', 0, 'a', 0, 'a', 0, 'a', 0};
    const std::uint8_t signature[16] = {'V', 'E', 'L', 'K', '-', 'J', 'O', 'U', 'R', 'N', 'A', 'L', '-', 'R', 'E', 'C'};
    const std::uint8_t target[16] = {};
    // The algorithms fetched once, the contexts kept: each guess changes the key alone.
    EVP_CIPHER* aes = EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr);
    EVP_MD* md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    EVP_MD_CTX* digest = EVP_MD_CTX_new();
    EVP_EncryptInit_ex2(context, aes, nullptr, nullptr, nullptr);
    std::uint64_t hits = 0;
    for (auto _ : state) {
        for (int i = 0; i < 12; i += 2) {
            if (++candidate[i] <= 'z') break;
            candidate[i] = 'a';
        }
        std::uint8_t key[16];
        unsigned int keyLength = 0;
        EVP_DigestInit_ex2(digest, md5, nullptr);
        EVP_DigestUpdate(digest, candidate, sizeof candidate);
        EVP_DigestFinal_ex(digest, key, &keyLength);
        std::uint8_t block[16];
        int written = 0;
        EVP_EncryptInit_ex2(context, nullptr, key, nullptr, nullptr);
        EVP_EncryptUpdate(context, block, &written, signature, sizeof signature);
        hits += std::memcmp(block, target, sizeof block) == 0;
    }
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(state.iterations());
    EVP_MD_CTX_free(digest);
    EVP_CIPHER_CTX_free(context);
    EVP_MD_free(md5);
    EVP_CIPHER_free(aes);
}

// One guess against a hardened journal at today's cost: one derivation (the
// block behind it is nothing beside it). Its work memory, 256 MiB, is mapped
// and given back each time.
void BM_HardenedGuess(benchmark::State& state) {
    const HardenedKeyRule rule = newHardenedKeyRule();
    const std::uint8_t candidate[] = "correct horse battery";
    for (auto _ : state) {
        std::uint8_t key[16];
        deriveHardenedKey(candidate, sizeof candidate - 1, rule, key);
        benchmark::DoNotOptimize(key);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_LegacyGuess);
BENCHMARK(BM_HardenedGuess)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PasswordCipherEncrypt);
BENCHMARK(BM_RawEvpEncrypt);
BENCHMARK(BM_PasswordCipherDecrypt);
BENCHMARK(BM_RawEvpDecrypt);
BENCHMARK(BM_PasswordCipherHeaderAlternating);

}  // namespace
}  // namespace velk
