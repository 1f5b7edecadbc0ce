#include "journal/Exception.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <type_traits>

#include "journal/ErrorTexts.h"

namespace velk {
namespace {

// A copy would make message().begin() and message().end() belong to two strings.
static_assert(std::is_same_v<decltype(std::declval<const Exception&>().message()), const std::u16string&>);

// The texts take the code they are given: whatever errno holds by then
// (here, another code) does not leak into them.
TEST(ErrorTextsTest, BuildTheCoresTextsFromTheCodeGiven) {
    errno = EACCES;
    struct Case {
        std::string text;
        const char* expected;
    };
    const Case cases[] = {
        {cantOpenText("a/d\xC3\xA4gbok.db", ENOENT), "Can't open \"a/d\xC3\xA4gbok.db\": No such file or directory"},
        {cantOpenText("x.db", "it is open in another velk or program."),
         "Can't open \"x.db\": it is open in another velk or program."},
        {readErrorText(EIO), "Error while reading: Input/output error"},
        {writeErrorText(ENOSPC), "Error while writing: No space left on device"},
        {wrongPasswordText("x.db"), "The password supplied for \"x.db\" is incorrect."},
        {writeErrorText("\"x.db\" is open for reading only."), "Error while writing: \"x.db\" is open for reading only."},
        {damagedJournalText("x.db", "a record's size hides the records behind it."),
         "The journal \"x.db\" is damaged: a record's size hides the records behind it."},
        {errorDescription(-12345).substr(0, 13), "Unknown error"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.text, c.expected);
}

// The core's UTF-16 form: a name that is no UTF-8 shows U+FFFD where its
// bad bytes are, and the rest as it is.
TEST(ErrorTextsTest, ExceptionShowsTheTextInUtf16) {
    const Exception error(cantOpenText("bad\xFF.db", EISDIR));
    EXPECT_EQ(error.message(), u"Can't open \"bad\uFFFD.db\": Is a directory");
    EXPECT_EQ(error.code(), 0);
    EXPECT_EQ(systemErrorText(ENOENT), u"No such file or directory");
}

// Each name, as a shell word, comes back from a real shell as it went in:
// the merge line that a notice gives can be pasted into a terminal.
TEST(ErrorTextsTest, ShellWordsSurviveTheShell) {
    struct Case {
        std::string word;
        bool quoted;
    };
    const Case cases[] = {
        {"/home/anna/velk.db", false},
        {"/home/anna/My Journal/velk.db", true},
        {"velk (conflicted copy 2026-12-21).db", true},
        {"velk (Anna's conflicted copy 2026-12-21).db", true},
        {"$HOME/`id`/velk.db", true},
        {"/home/*/velk?.db", true},
        {"a\\b\"c", true},
        {"~/velk.db", true},
        {"/home/j\xC3\xB6rg/dagbok.db", true},
        {"two\nlines", true},
        {"", true},
    };
    for (const Case& c : cases) {
        const std::string word = shellWord(c.word);
        EXPECT_EQ(word != c.word, c.quoted) << word;
        FILE* shell = popen(("printf '%s' " + word).c_str(), "r");
        ASSERT_NE(shell, nullptr);
        std::string back;
        char buffer[256];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, shell)) > 0;) back.append(buffer, n);
        EXPECT_EQ(pclose(shell), 0);
        EXPECT_EQ(back, c.word);
    }
    EXPECT_EQ(mergeCommandText("/j/velk.db", {"/j/velk (conflicted copy 2026-12-21).db", "/j/b.db"}),
              "velk-tool merge --remove-merged /j/velk.db '/j/velk (conflicted copy 2026-12-21).db' /j/b.db");
}

// A name shown in a line of text moves no cursor and sets no colour.
TEST(ErrorTextsTest, FileNamesShowTheirControlCharactersEscaped) {
    const std::pair<std::string, std::string> cases[] = {
        {"velk.db", "velk.db"},
        {"a\nb\x7F.db", "a\\x0Ab\\x7F.db"},
        {"\x1B[31mred", "\\x1B[31mred"},
        {"c1 \xC2\x9B" "2J", "c1 \\xC2\\x9B2J"},  // CSI as UTF-8
        {"caf\xC3\xA9 \xC2\xA0nbsp", "caf\xC3\xA9 \xC2\xA0nbsp"},  // letters and a no-break space stay
        {"cut \xC2", "cut \xC2"},
    };
    for (const auto& [name, shown] : cases) EXPECT_EQ(escapedName(name), shown) << shown;
}

}  // namespace
}  // namespace velk
