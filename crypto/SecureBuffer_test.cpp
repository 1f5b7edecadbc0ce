#include "SecureBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

namespace velk {
namespace {

// What came back to the allocator: every block, and whether it was all zero.
struct ReturnLog {
    int allocated = 0;
    int returned = 0;
    int returnedDirty = 0;
};

// Stands under ZeroingAllocator and looks at each block as it comes back,
// before freeing it: a block that still holds anything but zeros is one that
// the wipe missed.
template <typename T>
struct InspectingAllocator {
    using value_type = T;
    ReturnLog* log;

    explicit InspectingAllocator(ReturnLog* into) : log(into) {}
    template <typename U>
    InspectingAllocator(const InspectingAllocator<U>& other) : log(other.log) {}

    T* allocate(std::size_t n) {
        ++log->allocated;
        return std::allocator<T>{}.allocate(n);
    }
    void deallocate(T* block, std::size_t n) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(block);
        ++log->returned;
        if (!std::all_of(bytes, bytes + n * sizeof(T), [](unsigned char b) { return b == 0; })) {
            ++log->returnedDirty;
        }
        std::allocator<T>{}.deallocate(block, n);
    }
    template <typename U>
    bool operator==(const InspectingAllocator<U>& other) const {
        return log == other.log;
    }
};

template <typename T>
using Zeroing = ZeroingAllocator<T, InspectingAllocator<T>>;
using InspectedBytes = std::vector<std::uint8_t, Zeroing<std::uint8_t>>;
using InspectedString = BasicSecureString<char, Zeroing<char>>;
using InspectedU16String = BasicSecureString<char16_t, Zeroing<char16_t>>;

TEST(SecureBufferTest, GrowingBytesOneAtATimeGivesBackOnlyWipedBlocks) {
    ReturnLog log;
    {
        InspectedBytes bytes{Zeroing<std::uint8_t>(InspectingAllocator<std::uint8_t>(&log))};
        for (int i = 0; i < 5000; ++i) bytes.push_back(static_cast<std::uint8_t>('a' + i % 26));
        EXPECT_GT(log.returned, 5) << "the fixture must make the vector reallocate";
    }
    EXPECT_EQ(log.returned, log.allocated);
    EXPECT_EQ(log.returnedDirty, 0);
}

// The faults seen in the commands: a text copied and then given its zero
// byte, and one grown a character at a time, as a stream fills a string.
TEST(SecureBufferTest, GrowingStringsGiveBackOnlyWipedBlocks) {
    ReturnLog log;
    const Zeroing<char> allocator{InspectingAllocator<char>(&log)};
    {
        InspectedString grown(allocator);
        for (int i = 0; i < 3000; ++i) grown.push_back(static_cast<char>('a' + i % 26));
        InspectedString copied(allocator);
        copied = std::string_view(grown);
        copied.push_back('\0');
        copied += copied;  // grows again from a text of its own
        InspectedString moved(std::move(copied));
        moved.append(4000, 'z');
    }
    EXPECT_GT(log.returned, 5);
    EXPECT_EQ(log.returned, log.allocated);
    EXPECT_EQ(log.returnedDirty, 0);

    ReturnLog wide;
    {
        InspectedU16String units{Zeroing<char16_t>(InspectingAllocator<char16_t>(&wide))};
        for (int i = 0; i < 1000; ++i) units.push_back(u'\u00e9');
    }
    EXPECT_GT(wide.returned, 3);
    EXPECT_EQ(wide.returnedDirty, 0);
}

// The short-string buffer lies inside the string object, where no allocator
// sees it. A string is built in storage of our own, grown past that buffer
// and destroyed; then the storage is searched for the text's tail.
template <typename String>
bool leavesTextInObject(const char* secret) {
    alignas(String) unsigned char storage[sizeof(String)];
    // Not memset: the compiler may drop stores made before an object's lifetime.
    wipeMemory(storage, sizeof storage);
    auto* text = new (storage) String(secret);
    text->append(200, '#');
    text->~String();
    const std::string_view tail = std::string_view(secret).substr(8);
    const std::string_view bytes(reinterpret_cast<const char*>(storage), sizeof storage);
    return bytes.find(tail) != std::string_view::npos;
}

TEST(SecureBufferTest, NoTextIsLeftInsideTheStringObject) {
    const char* secret = "0123456789abcde";  // fits the short-string buffer
    using PlainZeroing = std::basic_string<char, std::char_traits<char>, ZeroingAllocator<char>>;
    ASSERT_TRUE(leavesTextInObject<PlainZeroing>(secret))
        << "the fixture must show the fault of a string on the allocator alone";
    EXPECT_FALSE(leavesTextInObject<SecureString>(secret));
}

TEST(SecureBufferTest, MovedFromStringHoldsNoTextAndStaysUsable) {
    SecureString source("short");
    SecureString target(std::move(source));
    EXPECT_EQ(std::string_view(target), "short");
    EXPECT_TRUE(source.empty());
    source = "again";
    SecureString assigned;
    assigned = std::move(source);
    EXPECT_EQ(std::string_view(assigned), "again");
    EXPECT_GT(source.capacity(), std::string().capacity()) << "its buffer must lie outside the object";
}

TEST(SecureBufferTest, WipeMemoryZeroesAndIgnoresNothing) {
    char bytes[] = "secret";
    wipeMemory(bytes, sizeof bytes);
    EXPECT_TRUE(std::all_of(bytes, bytes + sizeof bytes, [](char c) { return c == 0; }));
    wipeMemory(nullptr, 10);  // must not crash
}

}  // namespace
}  // namespace velk
