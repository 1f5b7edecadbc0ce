// Real write failures: the process's file size limit (RLIMIT_FSIZE, with
// SIGXFSZ ignored so that the write fails with EFBIG instead of killing us),
// a sparse file at the 2 GiB limit, an injected failure, and journals opened
// for reading only.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include "journal/Exception.h"
#include "testing/FaultRuns.h"
#include "testing/JournalTestFixture.h"
#include "testing/TestDays.h"

namespace velk {
namespace {
const std::u16string TOO_LARGE = u"Error while writing: File too large\nRetry?";

// Limits how far this process may write into files, until lift() or the end.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved_;
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() {
        lift();
        std::signal(SIGXFSZ, previousHandler_);
    }
    void lift() { setrlimit(RLIMIT_FSIZE, &saved_); }

private:
    rlimit saved_{};
    void (*previousHandler_)(int) = nullptr;
};

// Counts the prompts and answers them from a list (Cancel when it runs out),
// running an action before each answer.
struct Prompter {
    explicit Prompter(std::vector<bool> given) : answers(std::move(given)) {}

    std::vector<bool> answers;
    std::function<void()> beforeAnswer = [] {};
    std::vector<std::u16string> prompts;

    RetryPrompt callback() {
        return [this](const std::u16string& text) {
            prompts.push_back(text);
            beforeAnswer();
            return prompts.size() <= answers.size() && answers[prompts.size() - 1];
        };
    }
};

// The message of the Exception that action raises; "(none)" if it raises none.
std::u16string raised(const std::function<void()>& action) {
    try {
        action();
    } catch (const Exception& e) {
        EXPECT_EQ(e.code(), 0);
        return e.message();
    }
    return u"(none)";
}

using WriteFailureTest = JournalFileTest;

TEST_F(WriteFailureTest, RetryAfterAFailedAppendWritesAtTheSameOffsetOnce) {
    file_.addText(D1, "first day");
    file_.writeTo(path_);
    Prompter prompter({true});
    auto journal = open(prompter.callback());
    journal->seekDay(D2);
    {
        FileSizeLimit limit(336 + 100);  // the header fits, the body does not
        prompter.beforeAnswer = [&] { limit.lift(); };
        writeText(*journal, "second day");
    }
    EXPECT_EQ(prompter.prompts, std::vector<std::u16string>{TOO_LARGE});
    EXPECT_EQ(size(), 672u);
    EXPECT_EQ(recordOffset(*journal, D2), 336u);
    journal.reset();
    journal = open();
    ASSERT_EQ(journal->index().size(), 2u);
    ASSERT_TRUE(journal->seekDay(D2));
    EXPECT_EQ(textOf(*journal), "second day");
}

TEST_F(WriteFailureTest, RetryAfterAFailedMoveKeepsTheChosenOffsetAndTheOldCopy) {
    file_.addText(D1, "short");
    file_.writeTo(path_);
    Prompter prompter({true, true});
    auto journal = open(prompter.callback());
    journal->seekDay(D1);
    {
        FileSizeLimit limit(336 + 64);
        prompter.beforeAnswer = [&] {
            EXPECT_TRUE(headerOnDisk(0).isLive());  // the old copy lives until the new one is in
            if (prompter.prompts.size() == 2) limit.lift();
        };
        writeText(*journal, std::string(400, 'L'));
    }
    EXPECT_EQ(prompter.prompts.size(), 2u);
    EXPECT_EQ(size(), 336u + 64 + 416 + 256);
    EXPECT_FALSE(headerOnDisk(0).isLive());
    EXPECT_EQ(recordOffset(*journal, D1), 336u);
    EXPECT_EQ(textOf(*journal), std::string(400, 'L'));
}

TEST_F(WriteFailureTest, CancelRaisesTheEmptyException) {
    file_.addText(D1, "kept");
    file_.writeTo(path_);
    const struct {
        const char* name;
        RetryPrompt prompt;
    } answers[] = {
        {"Cancel", [](const std::u16string&) { return false; }},
        {"no prompt given", {}},
    };
    for (const auto& answer : answers) {
        auto journal = open(answer.prompt);
        FileSizeLimit limit(0);  // no write succeeds
        ASSERT_TRUE(journal->seekDay(D1));
        EXPECT_EQ(raised([&] { writeText(*journal, "in place"); }), u"") << answer.name;
        journal->seekDay(D2);
        EXPECT_EQ(raised([&] { writeText(*journal, "appended"); }), u"") << answer.name;
        ASSERT_TRUE(journal->seekDay(D1));
        EXPECT_EQ(raised([&] { journal->removeRecord(DAY_TEXT_TYPE, 0); }), u"") << answer.name;
        limit.lift();
        EXPECT_TRUE(headerOnDisk(0).isLive());
        EXPECT_EQ(size(), 336u);
    }
}

TEST_F(WriteFailureTest, AfterCancelTheJournalStillHoldsWhatTheFileHolds) {
    file_.addText(D1, "short");
    file_.writeTo(path_);
    {
        auto journal = open();
        journal->seekDay(D1);
        {
            FileSizeLimit limit(336 + 64 + 100);  // each new copy gets in part
            EXPECT_EQ(raised([&] { writeText(*journal, std::string(400, 'L')); }), u"");
            journal->seekDay(D2);
            EXPECT_EQ(raised([&] { writeText(*journal, std::string(500, 'N')); }), u"");
        }
        EXPECT_GT(size(), 336u);  // parts of the copies reached the file
        EXPECT_FALSE(journal->findRecord(DAY_TEXT_TYPE, 0));
        ASSERT_TRUE(journal->seekDay(D1));
        EXPECT_EQ(textOf(*journal), "short");  // the old copy, still live
        journal->seekDay(D3);
        writeText(*journal, "after the failures");
        EXPECT_EQ(recordOffset(*journal, D3), 336u);
    }
    EXPECT_EQ(size(), 336u + 64 + 288);  // no remnant of the failed copies
    auto journal = open();
    const std::pair<DayKey, std::string> expected[] = {{D1, "short"}, {D2, ""}, {D3, "after the failures"}};
    for (const auto& [day, text] : expected) {
        journal->seekDay(day);
        EXPECT_EQ(textOf(*journal), text) << day;
    }
}

// A rewrite in place goes through a whole copy behind the last record (the
// shadow), synced before the record is touched. Failed at any of its writes,
// whole or part-way, it never leaves the day torn: until the shadow is
// synced the user is asked, and the old text stands unless the shadow
// reached the file whole; after that the save is done, through the shadow
// when the rewrite itself failed.
TEST_F(WriteFailureTest, ARewriteInPlaceFailedAtAnyWriteLeavesTheOldTextOrTheNew) {
    const std::string old(150, 'o');
    const std::string longer(250, 'n');  // fits the reserve, and reaches past the middle of the copy
    const std::vector<std::string> protocol = {"pwrite", "fdatasync", "pwrite", "fdatasync", "ftruncate", "fdatasync"};
    for (const bool partWay : {false, true}) {
        for (int at = 1; at <= static_cast<int>(protocol.size()); ++at) {
            SCOPED_TRACE((partWay ? "part-way at call " : "failed at call ") + std::to_string(at));
            RecordFileBuilder start(cipher_);
            start.addText(D1, old);
            start.addText(D2, "other day");
            start.writeTo(path_);
            Prompter prompter({});  // Cancel
            {
                auto journal = open(prompter.callback());
                ASSERT_TRUE(journal->seekDay(D1));
                const writefaults::Plan plan = partWay ? writefaults::cutCall(at, EIO, dir_.path())
                                                       : writefaults::failCall(at, EIO, dir_.path());
                const writefaults::RunResult run = writefaults::runHere(plan, [&] {
                    writeText(*journal, longer);
                    return 0;
                });
                const std::vector<std::string> calls = writefaults::callNames();
                ASSERT_GE(calls.size(), std::min<std::size_t>(protocol.size(), static_cast<std::size_t>(at)));
                EXPECT_TRUE(std::equal(calls.begin(), calls.begin() + at, protocol.begin()));
                const bool asked = at <= 2;
                EXPECT_EQ(run.exitCode, asked ? writefaults::EXIT_RAISED : 0);
                EXPECT_EQ(prompter.prompts.size(), asked ? 1u : 0u);
            }
            auto journal = open();
            ASSERT_TRUE(journal->seekDay(D1));
            // A failed sync leaves the shadow whole in the file all the same.
            const std::string text = textOf(*journal);
            if (at >= 3) EXPECT_EQ(text, longer);
            else EXPECT_TRUE(text == old || text == longer) << text;
            ASSERT_TRUE(journal->seekDay(D2));
            EXPECT_EQ(textOf(*journal), "other day");
        }
    }
}

TEST_F(WriteFailureTest, AnOldCopyLeftLiveByAMoveIsBuriedByTheRemoval) {
    file_.addText(D1, "old words");
    file_.writeTo(path_);
    {
        auto journal = open();
        ASSERT_TRUE(journal->seekDay(D1));
        // The new copy, its sync, then marking the old copy dead: that fails,
        // and so does the second try right after.
        writefaults::runHere(writefaults::failCall(3, EIO, dir_.path(), 2), [&] {
            writeText(*journal, std::string(400, 'n'));
            return 0;
        });
        EXPECT_EQ(writefaults::callNames()[2], "pwrite");
        EXPECT_TRUE(headerOnDisk(0).isLive());
        EXPECT_TRUE(journal->removeRecord(DAY_TEXT_TYPE, 0));
    }
    EXPECT_FALSE(headerOnDisk(0).isLive());
    auto journal = open();
    EXPECT_FALSE(journal->seekDay(D1));  // the old words do not come back
}

TEST_F(WriteFailureTest, AFailedRemovalIsAskedAboutAndRetried) {
    file_.addText(D1, "first");
    file_.addText(D2, "second");
    file_.writeTo(path_);
    Prompter prompter({true});
    auto journal = open(prompter.callback());
    ASSERT_TRUE(journal->seekDay(D2));
    {
        FileSizeLimit limit(336);  // the second header lies at the limit
        prompter.beforeAnswer = [&] { limit.lift(); };
        EXPECT_TRUE(journal->removeRecord(DAY_TEXT_TYPE, 0));
    }
    EXPECT_EQ(prompter.prompts, std::vector<std::u16string>{TOO_LARGE});
    EXPECT_FALSE(headerOnDisk(336).isLive());
    EXPECT_TRUE(headerOnDisk(0).isLive());
}

// A journal whose records reach to 2 GiB less gap bytes: a huge one whose
// body is a hole in a sparse file, so the test takes no disk space, then a
// whole one of 336 bytes at the end.
void writeNearlyFullJournal(BlockCipher& cipher, const std::string& path, std::uint64_t gap) {
    constexpr std::uint64_t LAST = 336;
    RecordHeader header = freshHeader(D1, 10);
    header.allocatedSize = static_cast<std::uint32_t>(MAX_FILE_SIZE - HEADER_SIZE - gap - LAST);
    RecordFileBuilder builder(cipher);
    builder.add(header, textBytes("huge"), 16);
    builder.writeTo(path);
    RecordFileBuilder last(cipher);
    last.addText(D3, "tail text");
    ASSERT_EQ(last.bytes().size(), LAST);
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const auto at = static_cast<off_t>(MAX_FILE_SIZE - gap - LAST);
    EXPECT_EQ(::pwrite(fd, last.bytes().data(), LAST, at), static_cast<ssize_t>(LAST));
    ::close(fd);
}

TEST_F(WriteFailureTest, NoAppendCrossesTwoGibibytes) {
    writeNearlyFullJournal(cipher_, path_, 320);  // a 10-byte text needs 336
    Prompter prompter({true});
    auto journal = open(prompter.callback());
    journal->seekDay(D2);
    EXPECT_EQ(raised([&] { writeText(*journal, "one too many"); }), u"");
    EXPECT_EQ(prompter.prompts, std::vector<std::u16string>(2, TOO_LARGE));
    EXPECT_EQ(size(), MAX_FILE_SIZE - 320);  // nothing written, not even the header
}

TEST_F(WriteFailureTest, AnAppendMayEndExactlyAtTwoGibibytes) {
    writeNearlyFullJournal(cipher_, path_, 336);
    {
        auto journal = open();
        journal->seekDay(D2);
        writeText(*journal, "last one");
    }
    EXPECT_EQ(size(), MAX_FILE_SIZE);
    auto journal = open();
    ASSERT_TRUE(journal->seekDay(D2));
    EXPECT_EQ(textOf(*journal), "last one");
}

TEST_F(WriteFailureTest, AReadOnlyJournalReadsBesideAWriterAndRefusesWrites) {
    EXPECT_EQ(raised([&] { Journal reader(path_, cipher_, {}, OpenMode::ReadOnly); }),
              u"Can't open \"" + toUtf16(path_) + u"\": No such file or directory");
    EXPECT_EQ(::access(path_.c_str(), F_OK), -1);  // not created

    auto writer = open();
    writer->seekDay(D1);
    writeText(*writer, "written by the running program");
    Journal reader(path_, cipher_, {}, OpenMode::ReadOnly);
    ASSERT_TRUE(reader.seekDay(D1));
    EXPECT_EQ(textOf(reader), "written by the running program");

    const Bytes before = readFileBytes(path_);
    const std::u16string refusal = u"Error while writing: \"" + toUtf16(path_) + u"\" is open for reading only.";
    EXPECT_EQ(raised([&] { writeText(reader, "no"); }), refusal);
    EXPECT_EQ(raised([&] { reader.removeRecord(DAY_TEXT_TYPE, 0); }), refusal);
    EXPECT_EQ(readFileBytes(path_), before);
    EXPECT_EQ(reader.index().size(), 1u);
}

TEST_F(WriteFailureTest, WritingBeforeAnyDayIsChosenIsRefused) {
    auto journal = open();
    EXPECT_EQ(raised([&] { writeText(*journal, "nowhere"); }),
              u"Error while writing: no day of \"" + toUtf16(path_) + u"\" is selected.");
    EXPECT_FALSE(journal->removeRecord(DAY_TEXT_TYPE, 0));
    EXPECT_EQ(size(), 0u);
}

}  // namespace
}  // namespace velk
