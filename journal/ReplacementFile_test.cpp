#include "journal/ReplacementFile.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "journal/Exception.h"
#include "journal/JournalTestSupport.h"

namespace velk {
namespace {

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// Writes the text as textBytes gives it, zero byte included.
void put(int fd, const std::string& text) {
    const Bytes bytes = textBytes(text);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

class ReplacementFileTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string target = dir.file("journal.db");
};

TEST_F(ReplacementFileTest, CommitPutsTheNewFileInPlaceWithItsMode) {
    writeFileBytes(target, textBytes("old"));
    {
        ReplacementFile replacement(target, FileAccess{0640});
        put(replacement.descriptor(), "new");
        EXPECT_EQ(readFileBytes(target), textBytes("old")) << "the target is untouched until commit";
        replacement.commit(true);
    }
    EXPECT_EQ(readFileBytes(target), textBytes("new"));
    struct stat status {};
    ASSERT_EQ(::stat(target.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"journal.db"});
}

TEST_F(ReplacementFileTest, OneNeverCommittedLeavesTheTargetAndNoFile) {
    writeFileBytes(target, textBytes("old"));
    {
        ReplacementFile replacement(target, FileAccess{});
        put(replacement.descriptor(), "half");
    }
    EXPECT_EQ(readFileBytes(target), textBytes("old"));
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"journal.db"});
}

TEST_F(ReplacementFileTest, WithoutOverwriteAnExistingTargetIsLeftAndReported) {
    writeFileBytes(target, textBytes("there first"));
    ReplacementFile replacement(target, FileAccess{});
    put(replacement.descriptor(), "new");
    try {
        replacement.commit(false);
        FAIL() << "commit over an existing file";
    } catch (const Exception& error) {
        EXPECT_EQ(error.message(), u"\"" + toUtf16(target) + u"\" exists already; nothing was written.");
    }
    EXPECT_EQ(readFileBytes(target), textBytes("there first"));
}

TEST_F(ReplacementFileTest, AFolderThatTakesNoFileGivesTheWriteError) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into any folder";
    ASSERT_EQ(::chmod(dir.path().c_str(), 0500), 0);
    try {
        ReplacementFile replacement(target, FileAccess{});
        FAIL() << "a file was made in a read-only folder";
    } catch (const Exception& error) {
        EXPECT_EQ(error.message(), u"Error while writing: Permission denied");
    }
    ::chmod(dir.path().c_str(), 0700);
}

TEST(FolderOfTest, NamesTheFolderOfEveryFormOfPath) {
    const std::pair<const char*, const char*> cases[] = {
        {"velk.db", "."}, {"/velk.db", "/"}, {"a/velk.db", "a"}, {"/home/me/velk.db", "/home/me"}};
    for (const auto& [path, folder] : cases) EXPECT_EQ(folderOf(path), folder) << path;
}

}  // namespace
}  // namespace velk
