#include "journal/ReplacementFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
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
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"journal.db"});
}

TEST_F(ReplacementFileTest, OneNeverCommittedLeavesTheTargetAndNoFile) {
    writeFileBytes(target, textBytes("old"));
    {
        ReplacementFile replacement(target, FileAccess{});
        put(replacement.descriptor(), "half");
    }
    EXPECT_EQ(readFileBytes(target), textBytes("old"));
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"journal.db"});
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

// Another program's file at the target since it was read, or its bytes
// changed in place: the new file goes, the target stays as that program
// left it, and the message names it.
TEST_F(ReplacementFileTest, CommitOverLeavesATargetChangedSinceItWasRead) {
    const std::string other = dir.file("other");
    const struct {
        const char* name;
        std::function<void()> change;
    } changes[] = {
        {"renamed over", [&] { writeFileBytes(other, textBytes("theirs")); ::rename(other.c_str(), target.c_str()); }},
        {"written in place", [&] { writeFileBytes(target, textBytes("olds")); }},
        {"removed", [&] { ::unlink(target.c_str()); }},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.name);
        writeFileBytes(target, textBytes("old"));
        const std::optional<FileState> read = stateAt(target);
        ASSERT_TRUE(read);
        struct timespec pause {0, 20'000'000};  // past the file system's clock step
        ::nanosleep(&pause, nullptr);
        change.change();
        const std::vector<std::string> files = filesIn(dir.path());
        const Bytes left = ::access(target.c_str(), F_OK) == 0 ? readFileBytes(target) : Bytes{};
        ReplacementFile replacement(target, FileAccess{});
        put(replacement.descriptor(), "new");
        try {
            replacement.commitOver(*read, "journal.db");
            FAIL() << "committed over a changed file";
        } catch (const Exception& error) {
            EXPECT_EQ(error.message(), toUtf16(changedWhileRunningText("journal.db")));
        }
        EXPECT_EQ(filesIn(dir.path()), files);
        if (!left.empty()) {
            EXPECT_EQ(readFileBytes(target), left);
        }
    }
    writeFileBytes(target, textBytes("old"));
    ReplacementFile replacement(target, FileAccess{});
    put(replacement.descriptor(), "new");
    replacement.commitOver(*stateAt(target), "journal.db");
    EXPECT_EQ(readFileBytes(target), textBytes("new"));
}

// A target name with no room for the replacement's own: its start and a hash.
TEST_F(ReplacementFileTest, NamesBesideALongTargetAreShortened) {
    const std::string name(250, 'n');
    const std::string fitted = fittingName(dir.path(), name, 17);
    EXPECT_EQ(fitted.size() + 17, 255u);
    EXPECT_EQ(fitted, name.substr(0, 229) + shortenedMark(name));
    EXPECT_EQ(fittingName(dir.path(), "short.db", 17), "short.db");
    // Names alike at the start come out apart, each the same every time.
    EXPECT_NE(fitted, fittingName(dir.path(), name.substr(1) + "m", 17));
    EXPECT_EQ(fitted, fittingName(dir.path(), name, 17));
    // Cut at a whole character: "é" is two bytes.
    EXPECT_EQ(startOf("ab\u00E9", 3), "ab");
    EXPECT_EQ(startOf("ab\u00E9", 4), "ab\u00E9");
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

// Until commit the new file has no name: a run killed meanwhile leaves
// nothing in the folder, whatever it had written.
TEST_F(ReplacementFileTest, TheNewFileHasNoNameUntilCommit) {
    const int probe = ::open(dir.path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (probe < 0) GTEST_SKIP() << "this file system has no unnamed files: " << std::strerror(errno);
    ::close(probe);
    writeFileBytes(target, textBytes("old"));
    for (const OnEndingSignal mode : {OnEndingSignal::Keep, OnEndingSignal::RemoveFile}) {
        ReplacementFile replacement(target, FileAccess{}, mode);
        put(replacement.descriptor(), "new, and secret");
        EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"journal.db"});
        replacement.commit(true);
        EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"journal.db"});
    }
    EXPECT_EQ(readFileBytes(target), textBytes("new, and secret"));
    releaseEndingSignals();
}

// Named leftovers (from a file system without unnamed files) of a killed
// run go at the next replacement of the same target; nothing else does.
TEST_F(ReplacementFileTest, TheNextReplacementRemovesStaleLeftoversOnly) {
    writeFileBytes(target, textBytes("old"));
    const std::timespec anHourAgo{::time(nullptr) - 3600, 0};
    const auto leave = [&](const std::string& name, bool old) {
        writeFileBytes(dir.file(name), textBytes("left over"));
        if (old) {
            const std::timespec times[2] = {anHourAgo, anHourAgo};
            ASSERT_EQ(::utimensat(AT_FDCWD, dir.file(name).c_str(), times, 0), 0);
        }
    };
    leave(".journal.db.velk-new-Ab12Cd", true);            // stale: goes
    leave(".journal.db.velk-new-InUse1", true);            // a live run holds it
    leave(".journal.db.velk-new-Fresh1", false);           // written since this run began
    leave(".other.db.velk-new-Ab12Cd", true);              // another file's
    leave(".journal.db.velk-new-Ab12Cd7", true);           // not of our form
    leave("journal.db.velk-new-Ab12Cd", true);             // not of our form
    ASSERT_EQ(::mkdir(dir.file(".journal.db.velk-new-Folder").c_str(), 0700), 0);
    const int held = ::open(dir.file(".journal.db.velk-new-InUse1").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    ReplacementFile replacement(target, FileAccess{});
    put(replacement.descriptor(), "new");
    replacement.commit(true);
    ::close(held);
    EXPECT_EQ(filesIn(dir.path()),
              (std::vector<std::string>{".journal.db.velk-new-Ab12Cd7", ".journal.db.velk-new-Folder",
                                        ".journal.db.velk-new-Fresh1", ".journal.db.velk-new-InUse1",
                                        ".other.db.velk-new-Ab12Cd", "journal.db", "journal.db.velk-new-Ab12Cd"}));
}

// Once the new file is in place, the run has done its work: Ctrl-C then
// waits for the release and ends nothing, while before commit it still
// ends the run, with nothing left behind.
TEST_F(ReplacementFileTest, AnEndingSignalAfterCommitWaitsAndEndsNothing) {
    writeFileBytes(target, textBytes("old"));
    EXPECT_EXIT(
        {
            ReplacementFile replacement(target, FileAccess{}, OnEndingSignal::RemoveFile);
            put(replacement.descriptor(), "new");
            replacement.commit(true);
            std::raise(SIGINT);
            std::raise(SIGTERM);
            const bool interrupted = releaseEndingSignals();
            std::exit(interrupted ? 0 : 3);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EQ(readFileBytes(target), textBytes("new"));

    EXPECT_EXIT(
        {
            ReplacementFile replacement(target, FileAccess{}, OnEndingSignal::RemoveFile);
            put(replacement.descriptor(), "newer");
            std::raise(SIGINT);
            replacement.commit(true);
            std::exit(0);
        },
        testing::KilledBySignal(SIGINT), "");
    EXPECT_EQ(readFileBytes(target), textBytes("new"));
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"journal.db"});
}

TEST(FolderOfTest, NamesTheFolderOfEveryFormOfPath) {
    const std::pair<const char*, const char*> cases[] = {
        {"velk.db", "."}, {"/velk.db", "/"}, {"a/velk.db", "a"}, {"/home/me/velk.db", "/home/me"}};
    for (const auto& [path, folder] : cases) EXPECT_EQ(folderOf(path), folder) << path;
}

}  // namespace
}  // namespace velk
