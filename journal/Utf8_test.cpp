#include "journal/Utf8.h"

#include <gtest/gtest.h>

#include "crypto/SecureBuffer.h"

namespace velk {
namespace {

TEST(Utf8Test, FindsTheFirstInvalidByte) {
    struct Case {
        std::string text;
        std::size_t expected;
    };
    const Case cases[] = {
        {"plain ASCII, longer than eight bytes", ALL_VALID},
        {"d\xC3\xA4gbok \xF0\x9F\x93\x96", ALL_VALID},
        {"abcdefgh\xFFrest", 8},            // bad byte right after a fast ASCII word
        {"ab\xE2\x82", 2},                  // sequence cut off by the end
        {"\xC0\xAF", 0},                    // overlong
        {"xy\xED\xA0\x80", 2},              // encoded surrogate
        {"\xF4\x90\x80\x80", 0},            // past U+10FFFF
        {"", ALL_VALID},
        {std::string(64, 'a') + "\xFF", 64},            // right after a fast 64-byte run
        {std::string(63, 'a') + "\xC3\xA4" + std::string(70, 'b'), ALL_VALID},  // across its edge
        {std::string(63, 'a') + "\xC3" + std::string(70, 'b'), 63},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(firstInvalidUtf8(reinterpret_cast<const std::uint8_t*>(c.text.data()), c.text.size()),
                  c.expected)
            << c.text;
    }
}

// One decoder, two policies: a text shown to the user gets U+FFFD for each
// byte that begins no valid sequence; a password is refused whole.
TEST(Utf8Test, ConvertsToUtf16ReplacingOrRejectingInvalidBytes) {
    struct Case {
        std::string utf8;
        std::u16string replaced;
        bool valid;
    };
    const Case cases[] = {
        {"velk.db", u"velk.db", true},
        {"d\xC3\xA4gbok", u"d\u00E4gbok", true},
        {"\xF0\x9F\x93\x96", u"\U0001F4D6", true},
        {"", u"", true},
        {"a\xFF" "b", u"a\uFFFDb", false},
        {"\xE2\x82", u"\uFFFD\uFFFD", false},                // cut-off sequence
        {"\xC3" "A", u"\uFFFDA", false},                       // lead without its continuation
        {"\xC0\xAF", u"\uFFFD\uFFFD", false},                // overlong
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", false},     // encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", false},  // past U+10FFFF
    };
    for (const Case& c : cases) {
        EXPECT_EQ(toUtf16(c.utf8), c.replaced) << c.utf8;
        SecureU16String password(u"kept");
        EXPECT_EQ(appendUtf16(c.utf8, password, InvalidUtf8::Reject), c.valid) << c.utf8;
        const std::u16string expected = c.valid ? u"kept" + c.replaced : u"kept";
        EXPECT_EQ(std::u16string_view(password), expected) << c.utf8;
    }
}

TEST(Utf8Test, ConvertsToUtf8) {
    EXPECT_EQ(toUtf8(u"d\u00E4gbok \U0001F4D6"), "d\xC3\xA4gbok \xF0\x9F\x93\x96");
    EXPECT_EQ(toUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");  // unpaired
    EXPECT_EQ(toUtf8(std::u16string(1, char16_t(0xDC00)) + u"x"), "\xEF\xBF\xBDx");
}

}  // namespace
}  // namespace velk
