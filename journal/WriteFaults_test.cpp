// The kill and fault harness itself: what it counts, what a fault does to a
// call, and that a killed child or program stops exactly before call n.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <gtest/gtest.h>

#include "testing/FaultRuns.h"
#include "testing/JournalTestSupport.h"

namespace velk {
namespace {

using namespace writefaults;

// Creates a file, writes it, syncs it, renames it and removes the old name:
// six counted calls. Returns 0 when every call succeeded.
int sixCalls(const TempDir& dir) {
    const std::string a = dir.file("a");
    const std::string b = dir.file("b");
    const int fd = ::open(a.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);  // 1
    if (fd < 0) return 1;
    // From here on failures are added up instead of returned, each comparison giving 0 or 1, so
    // the calls after a failed one still run and the exit code tells how many failed.
    int failures = 0;
    failures += ::pwrite(fd, "0123456789", 10, 0) != 10;  // 2
    failures += ::fdatasync(fd) != 0;                     // 3
    // Cutting 10 bytes to 8 gives the file a size of its own, by which stepsDone tells this step
    // from the write.
    failures += ::ftruncate(fd, 8) != 0;                  // 4
    ::close(fd);
    failures += ::rename(a.c_str(), b.c_str()) != 0;  // 5
    failures += ::unlink(b.c_str()) != 0;             // 6
    return failures;
}

// The plan is limited to the first folder. The pipe write and the open and unlink in the second
// folder run inside the counted section, so if one of them were counted the total would pass 6 and
// its name would show in the list.
TEST(WriteFaultsTest, CountsWritesToFilesAndPathsButNotToPipesOrOtherFolders) {
    TempDir dir;
    TempDir other;
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const RunResult run = runHere(countCalls(dir.path()), [&] {
        (void)!::write(ends[1], "x", 1);
        const std::string elsewhere = other.file("c");
        ::close(::open(elsewhere.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
        ::unlink(elsewhere.c_str());
        return sixCalls(dir);
    });
    ::close(ends[0]);
    ::close(ends[1]);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.calls, 6);
    EXPECT_EQ(callNames(), (std::vector<std::string>{"open", "pwrite", "fdatasync", "ftruncate", "rename", "unlink"}));
}

TEST(WriteFaultsTest, AFailedCallDoesNothingAndAShortWriteWritesHalfThenFails) {
    TempDir dir;
    const std::string path = dir.file("f");
    writeFileBytes(path, textBytes("abcdefghij"));
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    int errors[3] = {};
    ssize_t results[3] = {};
    runHere(failCall(1, ENOSPC), [&] {
        results[0] = ::pwrite(fd, "XXXXXXXXXX", 10, 0);
        errors[0] = errno;
        return 0;
    });
    EXPECT_EQ(results[0], -1);
    EXPECT_EQ(errors[0], ENOSPC);
    EXPECT_EQ(readFileBytes(path), textBytes("abcdefghij"));

    // The first pwrite asks for 10 bytes and gets 5 written, without an error; the second tries
    // the other half at offset 5 and fails with EIO. So the file keeps its old fghij behind five
    // X.
    runHere(cutCall(1, EIO), [&] {
        results[1] = ::pwrite(fd, "XXXXXXXXXX", 10, 0);
        results[2] = ::pwrite(fd, "XXXXX", 5, 5);
        errors[2] = errno;
        return 0;
    });
    ::close(fd);
    EXPECT_EQ(results[1], 5);
    EXPECT_EQ(results[2], -1);
    EXPECT_EQ(errors[2], EIO);
    EXPECT_EQ(readFileBytes(path), textBytes("XXXXXfghij"));
}

TEST(WriteFaultsTest, PlansReadBackFromTheirText) {
    // The error may be given by name or by number: fail:7:5 reads back as EIO, which is 5. Without
    // a count, times is 1. Call numbers start at 1, so kill:0 is refused.
    const struct {
        const char* text;
        bool valid;
        Fault fault;
        int at, error, times;
    } cases[] = {
        {"kill:3", true, Fault::Kill, 3, 0, 1},
        {"fail:2:ENOSPC", true, Fault::Fail, 2, ENOSPC, 1},
        {"short:1:EIO:4", true, Fault::ShortThenFail, 1, EIO, 4},
        {"fail:7:5", true, Fault::Fail, 7, EIO, 1},
        {"kill:0", false, Fault::None, 0, 0, 0},
        {"fail:2", false, Fault::None, 0, 0, 0},
        {"fail:2:ENOTHING", false, Fault::None, 0, 0, 0},
        {"explode:1", false, Fault::None, 0, 0, 0},
        {"", false, Fault::None, 0, 0, 0},
    };
    for (const auto& c : cases) {
        Plan plan;
        ASSERT_EQ(parsePlan(c.text, plan), c.valid) << c.text;
        if (!c.valid) continue;
        EXPECT_EQ(plan.fault, c.fault) << c.text;
        EXPECT_EQ(plan.at, c.at) << c.text;
        if (c.fault != Fault::Kill) {
            EXPECT_EQ(plan.error, c.error) << c.text;
            EXPECT_EQ(plan.times, c.times) << c.text;
        }
        Plan again;
        EXPECT_TRUE(parsePlan(planText(plan), again)) << planText(plan);
        EXPECT_EQ(again.at, plan.at);
    }
}

// What a killed run left: how many of the six steps took effect.
int stepsDone(const TempDir& dir) {
    const bool a = ::access(dir.file("a").c_str(), F_OK) == 0;
    const bool b = ::access(dir.file("b").c_str(), F_OK) == 0;
    if (!a && !b) return -1;  // nothing yet, or all six
    // Within a run, b exists only between the rename, call 5, and the unlink, call 6.
    if (b) return 5;
    const std::uint64_t size = fileSizeOf(dir.file("a"));
    // An empty file means only the open took effect, 10 bytes the write, and another size, here 8,
    // the truncation.
    return size == 0 ? 1 : size == 10 ? 2 : 4;  // the sync leaves no trace
}

// killBeforeEachWrite runs sixCalls with the kill one call later each time. Six runs are killed
// and the seventh, whose kill point lies past the last call, completes, so seen holds seven
// numbers while killed is 6.
TEST(WriteFaultsTest, AChildIsKilledBeforeEachCallInTurnUntilItCompletes) {
    TempDir dir;
    std::vector<int> seen;
    const int killed = killBeforeEachWrite(
        [&] { std::remove(dir.file("b").c_str()); },
        [&](const Plan& plan) { return runInChild(plan, [&] { return sixCalls(dir); }); },
        [&](int n, const RunResult& run) {
            seen.push_back(n);
            if (run.killed) {
                EXPECT_EQ(run.calls, n - 1);
                // Run 4 expects 2 like run 3, since the sync between the write and the truncation
                // can't be seen. Run 5 finds a at 8 bytes, which is 4, and run 6 finds b, which is
                // 5.
                const int expected[] = {-1, 1, 2, 2, 4, 5};  // before call n
                EXPECT_EQ(stepsDone(dir), expected[n - 1]) << n;
                std::remove(dir.file("a").c_str());
            } else {
                EXPECT_EQ(run.exitCode, 0);
                EXPECT_EQ(run.calls, 6);
            }
        },
        countCalls(dir.path()));
    EXPECT_EQ(killed, 6);
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
}

TEST(WriteFaultsTest, EachCallOfAChildFailsInTurn) {
    TempDir dir;
    std::vector<int> exitCodes;
    const int struck = failEachWrite(
        [&] {},
        [&](const Plan& plan) { return runInChild(plan, [&] { return sixCalls(dir); }); },
        [&](int, const RunResult& run) {
            exitCodes.push_back(run.exitCode);
            // A failed rename leaves a and a failed unlink leaves b, so both are removed after
            // each run.
            std::remove(dir.file("a").c_str());
            std::remove(dir.file("b").c_str());
        },
        failCall(0, EIO, dir.path()));
    EXPECT_EQ(struck, 6);
    // The failed open ends the run at once; every later failure is one failure.
    EXPECT_EQ(exitCodes, (std::vector<int>{1, 1, 1, 1, 2, 1, 0}));  // a failed rename makes the unlink fail too
}

TEST(WriteFaultsTest, ARealProgramRunsUnderThePreloadLibrary) {
    TempDir dir;
    const std::string target = dir.file("out");
    // One process: counting starts anew in every program a run executes.
    const Program shell{{"/bin/sh", "-c", "printf abc > \"$1\" && printf de >> \"$1\"", "sh", target},
                        {"ASAN_OPTIONS=detect_leaks=0"}, ""};
    const RunResult whole = runProgram(shell, countCalls(dir.path()));
    EXPECT_FALSE(whole.killed);
    EXPECT_EQ(whole.exitCode, 0) << whole.output;
    EXPECT_EQ(whole.calls, 3);  // the open with O_TRUNC, two writes
    EXPECT_EQ(readFileBytes(target), Bytes({'a', 'b', 'c', 'd', 'e'}));

    // Call 1 is the truncating open, which empties the five bytes of the run before; the kill then
    // comes before printf writes anything.
    const RunResult killed = runProgram(shell, killBefore(2, dir.path()));
    EXPECT_TRUE(killed.killed);
    EXPECT_EQ(killed.calls, 1);
    EXPECT_EQ(fileSizeOf(target), 0u);  // truncated, never written

    // Call 3 is the write of de. The first printf has already put abc in the file, and the failed
    // second one gives the shell its exit code.
    const RunResult failed = runProgram(shell, failCall(3, ENOSPC, dir.path()));
    EXPECT_FALSE(failed.killed);
    EXPECT_NE(failed.exitCode, 0);
    EXPECT_EQ(readFileBytes(target), Bytes({'a', 'b', 'c'}));
}

}  // namespace
}  // namespace velk
