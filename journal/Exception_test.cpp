#include "journal/Exception.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace velk {
namespace {

TEST(ExceptionTest, CopyKeepsMessageAndCode) {
    const Exception original(u"Can't open \"x\": gone", 0);
    const Exception copy = original;
    EXPECT_EQ(copy.message(), original.message());
    EXPECT_EQ(copy.code(), 0);
}

TEST(SystemErrorTextTest, SharedBufferHoldsLatestText) {
    errno = ENOENT;
    const char16_t* first = systemErrorText();
    EXPECT_EQ(std::u16string(first), u"No such file or directory");
    errno = EACCES;
    const char16_t* second = systemErrorText();
    EXPECT_EQ(first, second);
    EXPECT_EQ(std::u16string(second), u"Permission denied");
}

TEST(ToUtf16Test, DecodesUtf8AndReplacesInvalidBytes) {
    struct Case {
        std::string utf8;
        std::u16string expected;
    };
    const Case cases[] = {
        {"velk.db", u"velk.db"},
        {"d\xC3\xA4gbok", u"d\u00E4gbok"},
        {"\xF0\x9F\x93\x96", u"\U0001F4D6"},
        {"a\xFF" "b", u"a\uFFFDb"},
        {"\xE2\x82", u"\uFFFD\uFFFD"},       // cut-off sequence
        {"\xC0\xAF", u"\uFFFD\uFFFD"},       // overlong
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
    };
    for (const Case& c : cases) EXPECT_EQ(toUtf16(c.utf8), c.expected) << c.utf8;
}

}  // namespace
}  // namespace velk
