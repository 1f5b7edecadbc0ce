// The commands that hold a day's text in memory give back no block that
// still holds it. This program replaces the global operator new and delete,
// so that every block the standard containers return is looked at before it
// is freed; a block with the text in it is a copy that no wipe reached.

#include <malloc.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "ToolError.h"
#include "testing/TestDays.h"
#include "testing/ToolTestSupport.h"

namespace {

std::atomic<bool> watching{false};
char watched[32];  // the start of the text: every copy of more than a few bytes holds it
std::atomic<int> unwipedBlocks{0};

void inspect(void* block) noexcept {
    if (block == nullptr || !watching.load(std::memory_order_relaxed)) return;
    if (::memmem(block, ::malloc_usable_size(block), watched, sizeof watched) != nullptr) ++unwipedBlocks;
}

}  // namespace

// Every form that the standard library pairs with these two, so that no
// block is taken from one allocator and given back to another.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void* operator new(std::size_t size) {
    if (void* block = operator new(size, std::nothrow)) return block;
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
    inspect(block);
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept { operator delete(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { operator delete(block); }

namespace velk {
namespace {

// A text of some kilobytes, so that every buffer that takes it a byte at a
// time grows, and frees its smaller blocks, many times over.
std::string longText() {
    std::string text = "wipe me: ";
    std::uint32_t state = 12345;
    while (text.size() < 6000) {
        state = state * 1103515245 + 12345;
        text += static_cast<char>('a' + (state >> 16) % 26);
    }
    std::memcpy(watched, text.data(), sizeof watched);
    return text;
}

class TextWipeTest : public ToolTest {
protected:
    // Runs the command with the blocks watched.
    ToolRun watch(const std::vector<std::string>& command, const std::string& secrets = TEST_PASSWORD_LINE) {
        unwipedBlocks = 0;
        watching = true;
        ToolRun result = run(command, secrets);
        watching = false;
        return result;
    }
};

TEST_F(TextWipeTest, ImportingAFileLeavesNoCopyOfItsTexts) {
    const std::string text = longText();
    const std::string json = dir_.file("days.json");
    const struct {
        const char* what;
        std::string content;
        int code;
    } cases[] = {
        {"a sound file", "[{\"date\":\"2024-01-15\",\"text\":\"" + text + "\\n\"}]", TOOL_OK},
        {"a bad escape in the text", "[{\"date\":\"2024-01-15\",\"text\":\"" + text + "\\q\"}]", TOOL_FAILED},
        {"a text without its closing quote", "[{\"date\":\"2024-01-15\",\"text\":\"" + text, TOOL_FAILED},
    };
    for (const auto& c : cases) {
        std::remove(path_.c_str());
        writeJournal(path_, {{D1, "one"}});
        writeFileBytes(json, textBytesOf(c.content));
        const ToolRun result = watch({"import", path_, json});
        EXPECT_EQ(result.code, c.code) << c.what << ": " << result.err;
        EXPECT_EQ(unwipedBlocks, 0) << c.what;
        EXPECT_EQ(result.err.find(watched, 0, 12), std::string::npos) << c.what << ": " << result.err;
    }
}

// Every command that writes a journal anew carries its texts through
// memory, and so do those that read them without printing them; recover
// also mends a text that the end of the file cuts off. (What ICU allocates
// for search and stats goes through malloc, not through these operators.)
TEST_F(TextWipeTest, CommandsThatHandleTextsLeaveNoCopyOfThem) {
    const std::string text = longText();
    const std::string recovered = dir_.file("recovered.db");
    const std::string other = dir_.file("other.db");
    const struct {
        std::vector<std::string> command;
        bool cutOff;  // the last text loses its last blocks
        int code;
    } cases[] = {
        {{"recover", path_, recovered}, true, TOOL_FAILED},  // saved in part
        {{"compact"}, false, TOOL_OK},
        {{"rekey", "--new-password-fd", "{fd}"}, false, TOOL_OK},
        {{"merge", path_, other}, false, TOOL_OK},
        {{"stats", path_}, false, TOOL_OK},
        {{"search", path_, "no such word"}, false, TOOL_FAILED},
        {{"search", "--regex", path_, "no (such)? word"}, false, TOOL_FAILED},
        {{"verify"}, false, TOOL_OK},
        {{"export", "--output", recovered + ".md", path_}, false, TOOL_OK},
    };
    for (const auto& c : cases) {
        for (const std::string& file : {path_, other, recovered}) std::remove(file.c_str());
        writeJournal(path_, {{D1, "one"}, {D2, text}});
        writeJournal(other, {{D2, "joined"}, {D3, text}});
        if (c.cutOff) {
            Bytes file = readFileBytes(path_);
            file.resize(file.size() - 1024);
            writeFileBytes(path_, file);
        }
        const ToolRun result = watch(c.command, "correct horse\nbattery staple\n");
        EXPECT_EQ(result.code, c.code) << c.command[0] << ": " << result.out << result.err;
        EXPECT_EQ(unwipedBlocks, 0) << c.command[0];
    }
}

// The passwords too, typed as UTF-8, held as UTF-16 and made UTF-8 again
// for Argon2id: hardening a journal (and hardening it anew) and reading the
// hardened one give back no block that holds either.
TEST_F(TextWipeTest, HardeningLeavesNoCopyOfThePasswords) {
    const std::string oldPassword = "an old password, with more than 32 bytes in it";
    const std::string newPassword = "a new password, with \xC3\xA4 and more than 32 bytes";
    for (const std::string* watchedPassword : {&oldPassword, &newPassword}) {
        std::remove(path_.c_str());
        writeJournal(path_, {{D1, "one"}}, u"an old password, with more than 32 bytes in it");
        std::memcpy(watched, watchedPassword->data(), sizeof watched);
        ToolRun result = watch({"rekey", "--harden", "--new-password-fd", "{fd}"}, oldPassword + "\n" + newPassword + "\n");
        EXPECT_EQ(result.code, TOOL_OK) << result.err;
        EXPECT_EQ(unwipedBlocks, 0) << "rekey --harden";
        result = watch({"export"}, newPassword + "\n");
        EXPECT_EQ(result.code, TOOL_OK) << result.err;
        EXPECT_EQ(unwipedBlocks, 0) << "export of the hardened journal";
    }
}


}  // namespace
}  // namespace velk
