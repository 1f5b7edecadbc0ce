#pragma once

#include <cstddef>
#include <iterator>
#include <map>
#include <memory>
#include <type_traits>
#include <vector>

#include "crypto/SecureBuffer.h"

namespace velk {

// A byte of JSON as the parser reads it. The parser keeps the bytes of the
// token it is reading (for a string, a whole text) in a std::vector of its
// input's byte type, and grows it a byte at a time: with a type of our own
// there, the allocator below wipes each block that vector gives back.
enum class JsonByte : unsigned char {};

}  // namespace velk

// The standard allocator of JsonByte wipes every block before freeing it.
// Nothing but the parser's token buffer holds JsonBytes.
template <>
struct std::allocator<velk::JsonByte> {
    using value_type = velk::JsonByte;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using propagate_on_container_move_assignment = std::true_type;
    using is_always_equal = std::true_type;

    constexpr allocator() noexcept = default;
    template <typename U>
    constexpr allocator(const std::allocator<U>&) noexcept {}

    velk::JsonByte* allocate(std::size_t n) { return static_cast<velk::JsonByte*>(::operator new(n)); }
    void deallocate(velk::JsonByte* block, std::size_t n) noexcept {
        velk::wipeMemory(block, n);
        ::operator delete(block);
    }
    friend constexpr bool operator==(const allocator&, const allocator&) noexcept { return true; }
};

#include <nlohmann/json.hpp>

namespace velk {

// JSON whose strings wipe themselves: the texts of a parsed document, and
// the parser's buffer for the string it is reading. Its other copy of what
// it reads, the raw bytes of the current token, is wiped as above when the
// input is read through JsonBytes.
using SecretJson = nlohmann::basic_json<std::map, std::vector, SecureString>;

// Text read as JsonBytes, for SecretJson::parse(first, last).
class JsonBytes {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = JsonByte;
    using difference_type = std::ptrdiff_t;
    using pointer = const JsonByte*;
    using reference = JsonByte;

    JsonBytes() = default;
    explicit JsonBytes(const char* at) : at_(at) {}
    JsonByte operator*() const { return static_cast<JsonByte>(static_cast<unsigned char>(*at_)); }
    JsonBytes& operator++() {
        ++at_;
        return *this;
    }
    JsonBytes operator++(int) {
        JsonBytes before = *this;
        ++at_;
        return before;
    }
    bool operator==(const JsonBytes&) const = default;

private:
    const char* at_ = nullptr;
};

}  // namespace velk
