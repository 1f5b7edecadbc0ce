/*
 * Builds one file system entry of each kind in a temporary folder and checks what isNewJournal
 * answers for its path.
 */
#include "journal/NewJournal.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "testing/JournalTestSupport.h"

namespace velk {
namespace {

TEST(NewJournalTest, OnlyAMissingOrEmptyFileIsNew) {
    TempDir dir;
    writeFileBytes(dir.file("empty.db"), {});
    // A hardened journal without records, and 64 bytes that are no preamble.
    writeFileBytes(dir.file("preamble.db"), preambleOf(testHardenedRule()));
    // The size is right and the first two 16-byte blocks are equal, as readPreamble requires, so
    // it is the missing magic that rules this file out.
    writeFileBytes(dir.file("sixty-four.db"), Bytes(PREAMBLE_SIZE, 0x41));
    writeFileBytes(dir.file("short.db"), Bytes{0});
    // A fifo has to be turned away by its type, before any open, which could wait for a writer.
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    ASSERT_EQ(::symlink(dir.file("gone.db").c_str(), dir.file("dangling.db").c_str()), 0);
    struct Case {
        std::string path;
        bool isNew;
    };
    const Case cases[] = {
        {dir.file("missing.db"), true},
        {dir.file("empty.db"), true},
        {dir.file("dangling.db"), true},  // opening creates what it points to
        {dir.file("short.db"), false},
        {dir.file("preamble.db"), true},
        {dir.file("sixty-four.db"), false},
        {dir.path(), false},
        {dir.file("fifo"), false},
        {dir.file("missing/velk.db"), true},
        {dir.file("short.db/velk.db"), false},  // not a folder: opening fails
    };
    // The path is printed on failure, to tell which case broke.
    for (const Case& c : cases) EXPECT_EQ(isNewJournal(c.path), c.isNew) << c.path;
}

}  // namespace
}  // namespace velk
