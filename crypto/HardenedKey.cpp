#include "HardenedKey.h"

#include <argon2.h>
#include <openssl/rand.h>
#include <sys/mman.h>

#include <new>
#include <stdexcept>
#include <string>

#include "SecureBuffer.h"

namespace velk {

namespace {

constexpr std::size_t KEY_SIZE = 16;

// Argon2's work memory, mapped for one derivation: it holds what a guesser
// would need to test guesses cheaply, so it never reaches a core dump and
// goes back to the system wiped.
int mapWorkMemory(std::uint8_t** memory, std::size_t size) {
    void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return ARGON2_MEMORY_ALLOCATION_ERROR;
    (void)::madvise(mapped, size, MADV_DONTDUMP);
    *memory = static_cast<std::uint8_t*>(mapped);
    return ARGON2_OK;
}

// The library wipes the memory before it hands it back (its default); once
// unmapped, its pages are no longer this process's at all.
void unmapWorkMemory(std::uint8_t* memory, std::size_t size) { ::munmap(memory, size); }

}  // namespace

const char* hardenedCostRefusal(const HardenedKeyRule& rule) {
    if (rule.lanes < 1 || rule.lanes > MAX_HARDENED_LANES) return "asks for a number of lanes beyond 1 to 64";
    if (rule.passes < 1 || rule.passes > MAX_HARDENED_PASSES) return "asks for a number of passes beyond 1 to 64";
    if (rule.memoryKiB < 8 * rule.lanes || rule.memoryKiB > MAX_HARDENED_MEMORY_KIB) {
        return "asks for memory beyond 8 KiB a lane to 4 GiB";
    }
    return nullptr;
}

Salt newSalt() {
    Salt salt{};
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) {
        throw std::runtime_error("The crypto library has no random bytes for a salt");
    }
    return salt;
}

void deriveHardenedKey(const std::uint8_t* password, std::size_t length, const HardenedKeyRule& rule,
                       std::uint8_t* key) {
    if (const char* refusal = hardenedCostRefusal(rule)) {
        throw std::runtime_error(std::string("The key's rule ") + refusal);
    }
    // The library's fields are writable, but without ARGON2_FLAG_CLEAR_PASSWORD
    // it writes neither the password nor the salt.
    argon2_context context{};
    context.out = key;
    context.outlen = KEY_SIZE;
    context.pwd = const_cast<std::uint8_t*>(password);
    context.pwdlen = static_cast<std::uint32_t>(length);
    context.salt = const_cast<std::uint8_t*>(rule.salt.data());
    context.saltlen = static_cast<std::uint32_t>(rule.salt.size());
    context.t_cost = rule.passes;
    context.m_cost = rule.memoryKiB;
    context.lanes = rule.lanes;
    context.threads = rule.lanes;
    context.version = ARGON2_VERSION_13;
    context.allocate_cbk = mapWorkMemory;
    context.free_cbk = unmapWorkMemory;
    context.flags = ARGON2_DEFAULT_FLAGS;
    const int result = argon2id_ctx(&context);
    // The library's functions leave parts of their state on the stack below
    // their caller, the finished tag among them. (Its worker threads hold
    // blocks of the work memory, never the password or the tag.)
    wipeStackBelow();
    if (result == ARGON2_OK) return;
    wipeMemory(key, KEY_SIZE);
    if (result == ARGON2_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
    throw std::runtime_error(std::string("The key could not be made: ") + argon2_error_message(result));
}

}  // namespace velk
