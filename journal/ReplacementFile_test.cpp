#include "journal/ReplacementFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "journal/ErrorTexts.h"
#include "journal/Exception.h"
#include "journal/FileNames.h"
#include "testing/JournalTestSupport.h"

namespace velk {
namespace {

// Writes the text as textBytes gives it, zero byte included.
void put(int fd, const std::string& text) {
    const Bytes bytes = textBytes(text);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

class ReplacementFileTest : public ::testing::Test {
protected:
    TempDir dir_;
    std::string target_ = dir_.file("journal.db");
};

TEST_F(ReplacementFileTest, CommitPutsTheNewFileInPlaceWithItsMode) {
    writeFileBytes(target_, textBytes("old"));
    {
        ReplacementFile replacement(target_, FileAccess{0640});
        put(replacement.descriptor(), "new");
        EXPECT_EQ(readFileBytes(target_), textBytes("old")) << "the target is untouched until commit";
        replacement.commit(true);
    }
    EXPECT_EQ(readFileBytes(target_), textBytes("new"));
    struct stat status {};
    ASSERT_EQ(::stat(target_.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(filesIn(dir_.path()), std::vector<std::string>{"journal.db"});
}

TEST_F(ReplacementFileTest, OneNeverCommittedLeavesTheTargetAndNoFile) {
    writeFileBytes(target_, textBytes("old"));
    {
        ReplacementFile replacement(target_, FileAccess{});
        put(replacement.descriptor(), "half");
    }
    EXPECT_EQ(readFileBytes(target_), textBytes("old"));
    EXPECT_EQ(filesIn(dir_.path()), std::vector<std::string>{"journal.db"});
}

TEST_F(ReplacementFileTest, WithoutOverwriteAnExistingTargetIsLeftAndReported) {
    writeFileBytes(target_, textBytes("there first"));
    ReplacementFile replacement(target_, FileAccess{});
    put(replacement.descriptor(), "new");
    try {
        replacement.commit(false);
        FAIL() << "commit over an existing file";
    } catch (const Exception& error) {
        EXPECT_EQ(error.message(), u"\"" + toUtf16(target_) + u"\" exists already; nothing was written.");
    }
    EXPECT_EQ(readFileBytes(target_), textBytes("there first"));
}

// Another program's file at the target since it was read, or its bytes
// changed in place: the new file goes, the target stays as that program
// left it, and the message names it.
TEST_F(ReplacementFileTest, CommitOverLeavesATargetChangedSinceItWasRead) {
    const std::string other = dir_.file("other");
    const struct {
        const char* name;
        std::function<void()> change;
    } changes[] = {
        {"renamed over", [&] { writeFileBytes(other, textBytes("theirs")); ::rename(other.c_str(), target_.c_str()); }},
        {"written in place", [&] { writeFileBytes(target_, textBytes("olds")); }},
        {"removed", [&] { ::unlink(target_.c_str()); }},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.name);
        writeFileBytes(target_, textBytes("old"));
        const std::optional<FileState> read = stateAt(target_);
        ASSERT_TRUE(read);
        struct timespec pause {0, 20'000'000};  // past the file system's clock step
        ::nanosleep(&pause, nullptr);
        change.change();
        const std::vector<std::string> files = filesIn(dir_.path());
        const Bytes left = ::access(target_.c_str(), F_OK) == 0 ? readFileBytes(target_) : Bytes{};
        ReplacementFile replacement(target_, FileAccess{});
        put(replacement.descriptor(), "new");
        try {
            replacement.commitOver(*read, "journal.db");
            FAIL() << "committed over a changed file";
        } catch (const Exception& error) {
            EXPECT_EQ(error.message(), toUtf16(changedWhileRunningText("journal.db")));
        }
        EXPECT_EQ(filesIn(dir_.path()), files);
        if (!left.empty()) {
            EXPECT_EQ(readFileBytes(target_), left);
        }
    }
    writeFileBytes(target_, textBytes("old"));
    ReplacementFile replacement(target_, FileAccess{});
    put(replacement.descriptor(), "new");
    replacement.commitOver(*stateAt(target_), "journal.db");
    EXPECT_EQ(readFileBytes(target_), textBytes("new"));
}

// A target name with no room for the replacement's own: its start and a hash.
TEST_F(ReplacementFileTest, NamesBesideALongTargetAreShortened) {
    const std::string name(250, 'n');
    const std::string fitted = fittingName(dir_.path(), name, 17);
    EXPECT_EQ(fitted.size() + 17, 255u);
    EXPECT_EQ(fitted, name.substr(0, 229) + shortenedMark(name));
    EXPECT_EQ(fittingName(dir_.path(), "short.db", 17), "short.db");
    // Names alike at the start come out apart, each the same every time.
    EXPECT_NE(fitted, fittingName(dir_.path(), name.substr(1) + "m", 17));
    EXPECT_EQ(fitted, fittingName(dir_.path(), name, 17));
    // Cut at a whole character: "é" is two bytes.
    EXPECT_EQ(startOf("ab\u00E9", 3), "ab");
    EXPECT_EQ(startOf("ab\u00E9", 4), "ab\u00E9");
}

TEST_F(ReplacementFileTest, AFolderThatTakesNoFileGivesTheWriteError) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into any folder";
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0500), 0);
    try {
        ReplacementFile replacement(target_, FileAccess{});
        FAIL() << "a file was made in a read-only folder";
    } catch (const Exception& error) {
        EXPECT_EQ(error.message(), u"Error while writing: Permission denied");
    }
    ::chmod(dir_.path().c_str(), 0700);
}

// Until commit the new file has no name: a run killed meanwhile leaves
// nothing in the folder, whatever it had written.
TEST_F(ReplacementFileTest, TheNewFileHasNoNameUntilCommit) {
    const int probe = ::open(dir_.path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (probe < 0) GTEST_SKIP() << "this file system has no unnamed files: " << std::strerror(errno);
    ::close(probe);
    writeFileBytes(target_, textBytes("old"));
    ReplacementFile replacement(target_, FileAccess{});
    put(replacement.descriptor(), "new, and secret");
    EXPECT_EQ(filesIn(dir_.path()), std::vector<std::string>{"journal.db"});
    replacement.commit(true);
    EXPECT_EQ(filesIn(dir_.path()), std::vector<std::string>{"journal.db"});
    EXPECT_EQ(readFileBytes(target_), textBytes("new, and secret"));
}

// Named leftovers (from a file system without unnamed files) of a killed
// run go at the next replacement of the same target; nothing else does.
TEST_F(ReplacementFileTest, TheNextReplacementRemovesStaleLeftoversOnly) {
    writeFileBytes(target_, textBytes("old"));
    const std::timespec anHourAgo{::time(nullptr) - 3600, 0};
    const auto leave = [&](const std::string& name, bool old) {
        writeFileBytes(dir_.file(name), textBytes("left over"));
        if (old) {
            const std::timespec times[2] = {anHourAgo, anHourAgo};
            ASSERT_EQ(::utimensat(AT_FDCWD, dir_.file(name).c_str(), times, 0), 0);
        }
    };
    leave(".journal.db.velk-new-Ab12Cd", true);            // stale: goes
    leave(".journal.db.velk-new-InUse1", true);            // a live run holds it
    leave(".journal.db.velk-new-Fresh1", false);           // written since this run began
    leave(".other.db.velk-new-Ab12Cd", true);              // another file's
    leave(".journal.db.velk-new-Ab12Cd7", true);           // not of our form
    leave("journal.db.velk-new-Ab12Cd", true);             // not of our form
    ASSERT_EQ(::mkdir(dir_.file(".journal.db.velk-new-Folder").c_str(), 0700), 0);
    const int held = ::open(dir_.file(".journal.db.velk-new-InUse1").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    ReplacementFile replacement(target_, FileAccess{});
    put(replacement.descriptor(), "new");
    replacement.commit(true);
    ::close(held);
    EXPECT_EQ(filesIn(dir_.path()),
              (std::vector<std::string>{".journal.db.velk-new-Ab12Cd7", ".journal.db.velk-new-Folder",
                                        ".journal.db.velk-new-Fresh1", ".journal.db.velk-new-InUse1",
                                        ".other.db.velk-new-Ab12Cd", "journal.db", "journal.db.velk-new-Ab12Cd"}));
}

// The steps a program hears of, in order: the rename is announced before
// it happens and its failure after; a name it was told of is taken back
// whether the new file went or took the target's place.
std::vector<std::string> stepsHeard;
const ReplacementSteps RECORDING_STEPS{
    [](const char* path) { stepsHeard.push_back(std::string("named ") + baseName(path)); },
    [](const char* path) { stepsHeard.push_back(std::string("unnamed ") + baseName(path)); },
    [] { stepsHeard.push_back("renaming"); }, [] { stepsHeard.push_back("rename failed"); }};

TEST_F(ReplacementFileTest, TellsTheProgramOfEachStep) {
    const int probe = ::open(dir_.path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    const bool unnamedFiles = probe >= 0;
    if (unnamedFiles) ::close(probe);
    const auto named = [&](std::vector<std::string> steps) {
        if (unnamedFiles) std::erase_if(steps, [](const std::string& step) { return step.find("named") != std::string::npos; });
        return steps;
    };
    stepsHeard.clear();
    {
        ReplacementFile replacement(target_, FileAccess{}, &RECORDING_STEPS);
        put(replacement.descriptor(), "new");
        const std::string temp = stepsHeard.empty() ? std::string() : stepsHeard.front().substr(6);
        replacement.commit(true);
        EXPECT_EQ(stepsHeard, named({"named " + temp, "renaming", "unnamed " + temp}));
    }
    stepsHeard.clear();
    {
        ReplacementFile replacement(target_, FileAccess{}, &RECORDING_STEPS);
        const std::string temp = stepsHeard.empty() ? std::string() : stepsHeard.front().substr(6);
        EXPECT_THROW(replacement.commit(false), Exception);  // the target exists
        EXPECT_EQ(stepsHeard, named({"named " + temp, "renaming", "rename failed"}));
    }
    EXPECT_EQ(stepsHeard.back(), unnamedFiles ? "rename failed" : "unnamed " + stepsHeard.front().substr(6));
    EXPECT_EQ(readFileBytes(target_), textBytes("new"));
}

TEST(FolderOfTest, NamesTheFolderOfEveryFormOfPath) {
    const std::pair<const char*, const char*> cases[] = {
        {"velk.db", "."}, {"/velk.db", "/"}, {"a/velk.db", "a"}, {"/home/me/velk.db", "/home/me"}};
    for (const auto& [path, folder] : cases) EXPECT_EQ(folderOf(path), folder) << path;
}

}  // namespace
}  // namespace velk
