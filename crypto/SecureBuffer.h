#pragma once

// Buffers for plaintext and passwords that wipe every block they give back,
// so that growing one (a reallocation) leaves no copy of a secret behind.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velk {

// Zeroes size bytes at data in a way the compiler may not drop
// (OPENSSL_cleanse). Null or size 0 does nothing.
void wipeMemory(void* data, std::size_t size) noexcept;

// Wipes 64 KiB of the stack below its caller's frame: where the functions it
// called kept their locals (a key being made among them). A thread's stack
// outlives the thread, kept by the C library for the next one.
void wipeStackBelow() noexcept;

// Hands out memory as Base does and wipes each block before Base takes it
// back. Base is replaceable so that tests can look at what is given back.
template <typename T, typename Base = std::allocator<T>>
class ZeroingAllocator {
public:
    using value_type = T;
    using BaseTraits = std::allocator_traits<Base>;
    using propagate_on_container_copy_assignment = typename BaseTraits::propagate_on_container_copy_assignment;
    using propagate_on_container_move_assignment = typename BaseTraits::propagate_on_container_move_assignment;
    using propagate_on_container_swap = typename BaseTraits::propagate_on_container_swap;
    using is_always_equal = typename BaseTraits::is_always_equal;
    template <typename U>
    struct rebind {
        using other = ZeroingAllocator<U, typename BaseTraits::template rebind_alloc<U>>;
    };

    ZeroingAllocator() = default;
    explicit ZeroingAllocator(const Base& base) : base_(base) {}
    template <typename U, typename B>
    ZeroingAllocator(const ZeroingAllocator<U, B>& other) : base_(other.base()) {}

    T* allocate(std::size_t n) { return BaseTraits::allocate(base_, n); }
    void deallocate(T* block, std::size_t n) noexcept {
        wipeMemory(block, n * sizeof(T));
        BaseTraits::deallocate(base_, block, n);
    }

    const Base& base() const { return base_; }

    template <typename U, typename B>
    bool operator==(const ZeroingAllocator<U, B>& other) const {
        return base_ == other.base();
    }

private:
    [[no_unique_address]] Base base_{};
};

// Plaintext bytes.
using SecureBytes = std::vector<std::uint8_t, ZeroingAllocator<std::uint8_t>>;

// A string on the zeroing allocator. The allocator alone cannot reach the
// short-string buffer that std::basic_string keeps inside the object, and a
// string that outgrows it leaves part of its text there. So text never lives
// there: every constructor first reserves more than that buffer holds, a
// moved-from string gets a buffer of its own again, and the ways of shrinking
// back into it are withheld. Should a base operation still put text there
// (swap with a base string), the destructor wipes the object's own bytes.
// The base's substr() and operator+ return base strings: build the result
// in one of these instead.
template <typename Char, typename Allocator = ZeroingAllocator<Char>>
class BasicSecureString : public std::basic_string<Char, std::char_traits<Char>, Allocator> {
public:
    using Base = std::basic_string<Char, std::char_traits<Char>, Allocator>;
    using View = std::basic_string_view<Char>;

    BasicSecureString() { reserveOutside(0); }
    explicit BasicSecureString(const Allocator& allocator) : Base(allocator) { reserveOutside(0); }
    BasicSecureString(const Char* text) : BasicSecureString(View(text)) {}
    BasicSecureString(const Char* text, std::size_t length) : BasicSecureString(View(text, length)) {}
    explicit BasicSecureString(View text, const Allocator& allocator = Allocator()) : Base(allocator) {
        reserveOutside(text.size());
        Base::append(text.data(), text.size());
    }
    BasicSecureString(std::size_t count, Char filler) {
        reserveOutside(count);
        Base::append(count, filler);
    }
    BasicSecureString(const BasicSecureString& other)
        : BasicSecureString(View(other), other.get_allocator()) {}
    // Allocates (for the other's new buffer), so it is not noexcept.
    BasicSecureString(BasicSecureString&& other) : BasicSecureString(other.get_allocator()) {
        Base::swap(other);
    }
    BasicSecureString& operator=(const BasicSecureString& other) {
        if (this != &other) assignText(other);
        return *this;
    }
    // Swaps buffers: both stay outside the objects, and the other wipes ours when it goes.
    BasicSecureString& operator=(BasicSecureString&& other) noexcept {
        Base::swap(other);
        return *this;
    }
    BasicSecureString& operator=(View text) {
        assignText(text);
        return *this;
    }
    BasicSecureString& operator=(const Char* text) { return *this = View(text); }
    ~BasicSecureString() {
        // A buffer on the heap is wiped by the allocator as the base lets it go.
        const auto* at = reinterpret_cast<const unsigned char*>(this->data());
        const auto* self = reinterpret_cast<const unsigned char*>(this);
        const std::less<const unsigned char*> before;
        if (!before(at, self) && before(at, self + sizeof(*this))) {
            wipeMemory(const_cast<unsigned char*>(at), (this->capacity() + 1) * sizeof(Char));
        }
    }

    operator View() const noexcept { return View(this->data(), this->size()); }

    void shrink_to_fit() = delete;
    void reserve() = delete;
    using Base::reserve;

private:
    // One more unit than a string holds inside itself.
    std::size_t outside() const { return Base(this->get_allocator()).capacity() + 1; }
    void reserveOutside(std::size_t n) { Base::reserve(n < outside() ? outside() : n); }
    void assignText(View text) {
        reserveOutside(text.size());
        Base::assign(text.data(), text.size());
    }
};

using SecureString = BasicSecureString<char>;         // UTF-8 text
using SecureU16String = BasicSecureString<char16_t>;  // UTF-16 text, as for passwords

}  // namespace velk
