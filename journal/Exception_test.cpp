#include "journal/Exception.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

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

// What bash makes of `script`: its standard output.
std::string bashOutput(const std::string& script) {
    int out[2];
    if (::pipe(out) != 0) return "<no pipe>";
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::execlp("bash", "bash", "-c", script.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string back;
    char buffer[256];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) back.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? back : "<bash failed>";
}

// Each name, as a shell word, comes back from a real shell as it went in:
// the merge line that a notice gives can be pasted into a terminal. A name
// with a byte that would not show as itself is written with that byte
// escaped, on one line.
TEST(ErrorTextsTest, ShellWordsSurviveTheShell) {
    struct Case {
        std::string word;
        const char* quotedAs;  // the word's first characters
    };
    const Case cases[] = {
        {"/home/anna/velk.db", "/"},
        {"/home/anna/My Journal/velk.db", "'"},
        {"velk (conflicted copy 2026-12-21).db", "'"},
        {"velk (Anna's conflicted copy 2026-12-21).db", "'"},
        {"$HOME/`id`/velk.db", "'"},
        {"/home/*/velk?.db", "'"},
        {"a\\b\"c", "'"},
        {"~/velk.db", "'"},
        {"/home/j\xC3\xB6rg/dagbok.db", "'"},
        {"two\nlines", "$'"},
        {"it's\r\x1b[2J", "$'"},
        {"not UTF-8 \xff\xfe\xc3", "$'"},
        {"turned \xE2\x80\xAE" "bd.exe", "$'"},
        {"\xC2\x9B" "31m", "$'"},
        {"back\\slash and quote' \x01", "$'"},
        {"", "'"},
    };
    for (const Case& c : cases) {
        const std::string word = shellWord(c.word);
        EXPECT_EQ(word.rfind(c.quotedAs, 0), 0u) << word;
        EXPECT_EQ(word.find('\n'), std::string::npos) << word;
        EXPECT_EQ(bashOutput("printf '%s' " + word), c.word) << word;
    }
    EXPECT_EQ(mergeCommandLines("/j/velk.db", {"/j/velk (conflicted copy 2026-12-21).db", "/j/b.db"}),
              (std::vector<std::string>{"velk-tool merge --remove-merged /j/velk.db \\",
                                        "    '/j/velk (conflicted copy 2026-12-21).db' \\", "    /j/b.db"}));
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
