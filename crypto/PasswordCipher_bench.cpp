// PasswordCipher against the library's own EVP interface on the same 64 KiB
// buffer, so that the cost of the wrapper shows as the difference.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <vector>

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

BENCHMARK(BM_PasswordCipherEncrypt);
BENCHMARK(BM_RawEvpEncrypt);
BENCHMARK(BM_PasswordCipherDecrypt);
BENCHMARK(BM_RawEvpDecrypt);
BENCHMARK(BM_PasswordCipherHeaderAlternating);

}  // namespace
}  // namespace velk
