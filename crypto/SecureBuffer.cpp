/*
 * Wipes given memory and finished calls' stack space, both through wipeMemory.
 */
#include "SecureBuffer.h"

#include <openssl/crypto.h>

namespace velk {

void wipeMemory(void* data, std::size_t size) noexcept {
    if (data != nullptr && size > 0) OPENSSL_cleanse(data, size);
}

// Must not be inlined: room would then join the caller's frame instead of covering its finished
// callees' frames.
[[gnu::noinline]] void wipeStackBelow() noexcept {
    unsigned char room[64 * 1024];
    wipeMemory(room, sizeof room);
}

}  // namespace velk
