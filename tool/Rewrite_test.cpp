/*
 * Runs compact and rekey, and in places import and recover, on small journals built on the spot,
 * then judges them by exit code, message, the records read back and the files left in the
 * directory. Tests of ToolKindTest run once for each journal kind, those of ToolTest once. Success
 * must leave the same days under the right key; a refusal or a failure must leave the original
 * bytes and no extra file. The tests that end by a signal or hit a file size limit do so in a
 * child process, and the parent looks at the directory afterwards.
 */
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "RunSignals.h"
#include "Tool.h"
#include "ToolError.h"
#include "journal/Exception.h"
#include "journal/FileNames.h"
#include "journal/ReplacementFile.h"
#include "testing/TestDays.h"
#include "testing/ToolTestSupport.h"

namespace velk {
namespace {

// A journal with dead copies: texts that outgrew their reserve, and a removed day.
void writeWornJournal(const std::string& path, JournalKind kind = JournalKind::Legacy) {
    const TestKey key(TEST_PASSWORD, kind);
    // A key with a rule needs its file written beforehand, so that the journal opened next finds
    // the rule there; a legacy key has none, and the journal starts from the bare path.
    if (key.rule()) RecordFileBuilder(key).writeTo(path);
    Journal journal(path, key);
    auto put = [&](DayKey d, const std::string& text) { writeText(journal, d, text); };
    put(D1, "first draft");
    put(D2, "two");
    put(D3, "to be removed");
    // D1 grows from 11 to 429 bytes and D2 from 3 to 700, so neither fits where it was and the old
    // copies stay behind as dead ones. With D3 removed below, two live days remain, the number
    // that verify and rekey report in the tests.
    put(D1, "first draft, then much more: " + std::string(400, 'm'));
    put(D2, std::string(700, 't'));
    // removeRecord is given a type and a number but no day, so the day has to be sought first.
    journal.seekDay(D3);
    journal.removeRecord(DAY_TEXT_TYPE, 0);
}

TEST_P(ToolKindTest, CompactKeepsEveryLiveDayAndShrinksTheFile) {
    writeWornJournal(path_, kind());
    // Both the content and the size must be taken before the run, since compact puts another file
    // under the same path.
    const auto before = readJournal(path_);
    const std::uint64_t sizeBefore = fileSizeOf(path_);
    const ToolRun result = run({"compact"});
    ASSERT_EQ(result.code, TOOL_OK) << result.err;
    EXPECT_EQ(readJournal(path_), before);  // byte for byte, zero bytes included
    const std::uint64_t sizeAfter = fileSizeOf(path_);
    EXPECT_LT(sizeAfter, sizeBefore);
    // The tool works out this number from the old file's size and its builder's count of bytes;
    // here it is derived again from the sizes on disk, so a wrong count in the builder would show.
    EXPECT_NE(result.out.find(std::to_string(sizeBefore - sizeAfter) + " bytes reclaimed"), std::string::npos)
        << result.out;
    EXPECT_NE(run({"verify"}).out.find("(2 live, 0 dead)"), std::string::npos);
    // The replacement is written beside the journal and then takes its name, so a single name here
    // means that it was neither left over nor doubled.
    EXPECT_EQ(filesIn(dir_.path()), std::vector<std::string>{"journal.db"});
    EXPECT_EQ(keyRuleOf(path_), cipher_.rule()) << "the kind and the salt are kept";
}

TEST_P(ToolKindTest, CompactThroughASymbolicLinkReplacesTheFileAndKeepsItsMode) {
    writeWornJournal(path_, kind());
    // A mode with group read, so that a new file left with owner-only permissions would fail the
    // check below.
    ASSERT_EQ(::chmod(path_.c_str(), 0640), 0);
    const std::string link = dir_.file("link.db");
    // The target is relative and is resolved from the link's own directory, not from the directory
    // the test runs in.
    ASSERT_EQ(::symlink("journal.db", link.c_str()), 0);
    const auto before = readJournal(path_);
    ASSERT_EQ(runVelkTool({"compact", link}, TEST_PASSWORD_LINE).code, TOOL_OK);
    struct stat status {};
    // lstat looks at the link itself and stat follows it: the first shows that the link was not
    // overwritten by a regular file, the second that its target has kept its mode.
    ASSERT_EQ(::lstat(link.c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    ASSERT_EQ(::stat(path_.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u);
    EXPECT_EQ(readJournal(path_), before);
}

// The new journal takes the place of one name: a second name would keep the
// old journal (under the old password, after rekey), so nothing is written.
TEST_P(ToolKindTest, RewritingRefusesAJournalWithSeveralNames) {
    writeWornJournal(path_, kind());
    const std::string second = dir_.file("second.db");
    ASSERT_EQ(::link(path_.c_str(), second.c_str()), 0);
    const std::string json = dir_.file("days.json");
    // A valid day to import, so that the refusal can come from the second name alone and not from
    // the input.
    writeFileBytes(json, textBytesOf("[{\"date\":\"2025-01-01\",\"text\":\"new\"}]"));
    const Bytes original = readFileBytes(path_);
    const std::vector<std::vector<std::string>> commands = {
        {"compact", path_}, {"rekey", "--new-password-fd", "{fd}", path_}, {"import", path_, json}};
    // The commands can share one journal and one pair of passwords because each must leave the
    // bytes as they were; a rekey that went through would also make the next command fail on its
    // password.
    for (const auto& command : commands) {
        const ToolRun result = run(command, "correct horse\nnew password\n");
        EXPECT_EQ(result.code, TOOL_FAILED) << command[0];
        EXPECT_NE(result.err.find("has 2 names (hard links)"), std::string::npos) << result.err;
        EXPECT_EQ(readFileBytes(path_), original) << command[0];
        EXPECT_EQ(filesIn(dir_.path()), (std::vector<std::string>{"days.json", "journal.db", "second.db"}));
    }
}

// Run by root on a user's journal, the journal stays the user's.
TEST_P(ToolKindTest, RewritingKeepsTheJournalsOwnerAndGroup) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
    writeWornJournal(path_, kind());
    // The user and group numbers differ, so that swapping the two would be noticed.
    ASSERT_EQ(::chown(path_.c_str(), 4321, 4322), 0);
    // rekey has to come last: it changes the password, and each run is given the old one as its
    // first line.
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"compact"}, {"rekey", "--new-password-fd", "{fd}"}}) {
        ASSERT_EQ(run(command, "correct horse\nbattery staple\n").code, TOOL_OK) << command[0];
        struct stat status {};
        ASSERT_EQ(::stat(path_.c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, 4321u) << command[0];
        EXPECT_EQ(status.st_gid, 4322u) << command[0];
    }
}

TEST_P(ToolKindTest, RekeyChangesThePassword) {
    writeWornJournal(path_, kind());
    const auto before = readJournal(path_);
    // The first line is the current password, the second the new one. Their first halves differ,
    // which a legacy journal needs for the key to change at all.
    const ToolRun result = run({"rekey", "--new-password-fd", "{fd}"}, "correct horse\nbattery staple\n");
    ASSERT_EQ(result.code, TOOL_OK) << result.err;
    EXPECT_EQ(readJournal(path_, u"battery staple"), before);
    // Reading with the new password is not enough: the old one must also have stopped working.
    EXPECT_THROW(readJournal(path_, TEST_PASSWORD), Exception);
    EXPECT_EQ(filesIn(dir_.path()), std::vector<std::string>{"journal.db"});
}

TEST_P(ToolKindTest, RekeyOnTheTerminalAsksTheNewPasswordTwice) {
    writeJournal(path_, {{D1, "one"}});
    const Bytes original = readFileBytes(path_);
    // The answers are given in the order of the prompts: the current password, the new one, the
    // new one again. The last has a zero for the letter o, so the entries differ and rekey stops
    // before it writes.
    ToolRun result = runVelkTool({"rekey", path_}, "", {"correct horse", "new one", "new 0ne"});
    EXPECT_EQ(result.code, TOOL_FAILED);
    EXPECT_NE(result.err.find("The two entries differ"), std::string::npos) << result.err;
    EXPECT_EQ(readFileBytes(path_), original);

    // The current password is still the old one here, because the failed attempt changed nothing.
    result = runVelkTool({"rekey", path_}, "", {"correct horse", "new one", "new one"});
    EXPECT_EQ(result.code, TOOL_OK) << result.err;
    EXPECT_EQ(readJournal(path_, u"new one").at(D1), textBytes("one"));
}

// A sync client renames the other computer's journal over this one while
// rekey waits for the new password: nothing is written over that file.
TEST_F(ToolTest, RekeyLeavesAJournalReplacedMeanwhileAsTheOtherProgramLeftIt) {
    writeJournal(path_, {{D1, "one"}});
    const std::string incoming = dir_.file("incoming");
    // The incoming journal has the same password and one more day, so it is a healthy journal that
    // would lose an entry if rekey wrote over it.
    writeJournal(incoming, {{D1, "one"}, {D2, "written elsewhere"}});
    const Bytes incomingBytes = readFileBytes(incoming);
    std::ostringstream out, err;
    int prompts = 0;
    ToolContext context{out, err, false, [&](const std::string&, SecretLine& line) {
                            // The second prompt is the first for the new password. By then rekey
                            // has locked and surveyed the old file, so the swap falls between
                            // reading and committing, where only a check at the commit can notice
                            // it.
                            if (++prompts == 2) std::filesystem::rename(incoming, path_);
                            line.clear();
                            for (const char c : std::string(prompts == 1 ? "correct horse" : "new one")) line.append(c);
                            return true;
                        }};
    EXPECT_EQ(runTool({"rekey", path_}, context), TOOL_FAILED);
    EXPECT_NE(err.str().find("\"" + path_ + "\" was changed or replaced by another program"), std::string::npos)
        << err.str();
    // Comparing with the incoming bytes, not the original ones, shows that the other program's
    // file won.
    EXPECT_EQ(readFileBytes(path_), incomingBytes);
    // The incoming name is gone through the rename, so a second name here could only be the
    // abandoned replacement.
    EXPECT_EQ(filesIn(dir_.path()), std::vector<std::string>{"journal.db"});
}

// Only the first half of a password's characters make the key: a new
// password that agrees there would leave the old one opening the journal.
TEST_F(ToolTest, RekeyRefusesANewPasswordThatGivesTheSameKey) {
    writeJournal(path_, {{D1, "one"}});
    const Bytes original = readFileBytes(path_);
    struct Case {
        std::string secrets;
        std::vector<std::string> typed;
        const char* counted;
    };
    // The half is rounded up: "correct horse" has 13 characters, so 7 count, which is "correct".
    // "correct hound" agrees in those, and "correct!house" differs only from the eighth on, so
    // both give the old key.
    const Case cases[] = {
        {"correct horse\ncorrect hound\n", {}, "first 7 characters count"},
        {"correct horse\ncorrect horse\n", {}, "first 7 characters count"},
        {"", {"correct horse", "correct!house", "correct!house"}, "first 7 characters count"},
    };
    for (const Case& c : cases) {
        // An empty list of typed answers selects the run that reads its passwords from a
        // descriptor; otherwise they are typed at prompts.
        const std::vector<std::string> command =
            c.typed.empty() ? std::vector<std::string>{"rekey", "--new-password-fd", "{fd}", path_}
                            : std::vector<std::string>{"rekey", path_};
        const ToolRun result = runVelkTool(command, c.secrets, c.typed);
        EXPECT_EQ(result.code, TOOL_FAILED) << c.counted;
        EXPECT_NE(result.err.find("The new password gives the same key as the old one: only its " +
                                  std::string(c.counted) + "."),
                  std::string::npos)
            << result.err;
        EXPECT_EQ(readFileBytes(path_), original);
        EXPECT_EQ(filesIn(dir_.path()), std::vector<std::string>{"journal.db"});
    }
}

// --harden makes the key of the whole password with Argon2id and a salt of
// the journal's own, --legacy goes back; either may keep the password, and
// the old key opens the journal no more.
TEST_F(ToolTest, RekeyHardensAndGoesBack) {
    writeWornJournal(path_);
    const auto before = readJournal(path_);
    // The same password is accepted here because the change of kind alone makes another key.
    ToolRun result = run({"rekey", "--harden", "--new-password-fd", "{fd}"}, "correct horse\ncorrect horse\n");
    ASSERT_EQ(result.code, TOOL_OK) << result.err;
    // The salt is random, so it can't be foretold: it is kept to compare with the salt of the next
    // rekey, and the rule expected below borrows it.
    const KeyRule hardened = keyRuleOf(path_);
    ASSERT_TRUE(hardened.has_value());
    // This program hardens at a cost of milliseconds; velk-tool, at today's (WriteFaults_tool_test.cpp).
    EXPECT_EQ(*hardened, (HardenedKeyRule{64, 1, 2, hardened->salt}));
    EXPECT_EQ(result.out, "\"" + path_ + "\" is hardened now (Argon2id, 64 KiB, 1 pass, 2 lanes) and opens with "
                          "the same password (2 days written anew).\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(readJournal(path_), before);
    EXPECT_THROW((Journal(path_, cipher_, {}, OpenMode::ReadOnly)), Exception) << "the legacy key opens it still";

    // Rekeyed as it is, it stays hardened, with a salt of its own again.
    result = run({"rekey", "--new-password-fd", "{fd}"}, "correct horse\nbattery staple\n");
    ASSERT_EQ(result.code, TOOL_OK) << result.err;
    const KeyRule anew = keyRuleOf(path_);
    ASSERT_TRUE(anew.has_value());
    // Without --harden a hardened journal keeps its kind, but newRuleFor still makes a new rule,
    // so the salt must not be carried over.
    EXPECT_NE(anew->salt, hardened->salt);
    EXPECT_EQ(readJournal(path_, u"battery staple"), before);

    // Going back with the same password is allowed too: the key came from the whole password and
    // now comes from its first half.
    result = run({"rekey", "--legacy", "--new-password-fd", "{fd}"}, "battery staple\nbattery staple\n");
    ASSERT_EQ(result.code, TOOL_OK) << result.err;
    EXPECT_NE(result.out.find("has the legacy key now"), std::string::npos) << result.out;
    EXPECT_EQ(keyRuleOf(path_), std::nullopt);
    EXPECT_EQ(readJournal(path_, u"battery staple"), before);
    EXPECT_EQ(filesIn(dir_.path()), std::vector<std::string>{"journal.db"});
}

// With neither option, the same password is refused even on a hardened journal, although a fresh
// salt would change the key. Only an explicit --harden, as at the end of the test, renews the salt
// under an unchanged password.
TEST_F(ToolTest, RekeyOfTheKindRefusesWhatWouldLeaveTheOldPasswordOpeningIt) {
    writeJournal(path_, {{D1, "one"}});
    ASSERT_EQ(run({"rekey", "--harden", "--new-password-fd", "{fd}"}, "correct horse\ncorrect horse\n").code,
              TOOL_OK);
    const Bytes hardened = readFileBytes(path_);
    struct Case {
        std::vector<std::string> command;
        int code;
        const char* told;
    };
    // The two refusals have different codes: the repeated password fails once the journal has been
    // read, while the pair of options is a usage error thrown before the journal is opened.
    const Case cases[] = {
        {{"rekey", "--new-password-fd", "{fd}"}, TOOL_FAILED, "The new password is the old one"},
        {{"rekey", "--harden", "--legacy", "--new-password-fd", "{fd}"}, TOOL_USAGE, "exclude each other"},
    };
    for (const Case& c : cases) {
        const ToolRun result = run(c.command, "correct horse\ncorrect horse\n");
        EXPECT_EQ(result.code, c.code) << c.told;
        EXPECT_NE(result.err.find(c.told), std::string::npos) << result.err;
        EXPECT_EQ(readFileBytes(path_), hardened);
    }
    // Hardened anew with the same password: a new salt.
    ASSERT_EQ(run({"rekey", "--harden", "--new-password-fd", "{fd}"}, "correct horse\ncorrect horse\n").code, TOOL_OK);
    // The text and password are the same as before, so the bytes are compared to show that the
    // file really was written anew.
    EXPECT_NE(readFileBytes(path_), hardened);
    EXPECT_EQ(readJournal(path_).at(D1), textBytes("one"));
}

// A journal without records is an empty file, which velk opens as new.
TEST_F(ToolTest, RekeyOfAnEmptyJournalChangesNoKind) {
    writeFileBytes(path_, {});
    // An empty file has no record to test a password against, so "any" is accepted. The refusal
    // comes before the new password is asked for, since an empty file could not hold the new rule.
    const ToolRun result = run({"rekey", "--harden", "--new-password-fd", "{fd}"}, "any\nnew one\n");
    EXPECT_EQ(result.code, TOOL_FAILED);
    EXPECT_NE(result.err.find("holds no entry yet, so it has no key to change: rekey --harden works once velk "
                              "has saved its first entry."),
              std::string::npos)
        << result.err;
    EXPECT_EQ(readFileBytes(path_), Bytes{});
}

// The warning goes to the error stream and doesn't stop the rekey: the code is TOOL_OK either way.
TEST_F(ToolTest, RekeyWarnsOfAShortNewPassword) {
    writeJournal(path_, {{D1, "one"}});
    struct Case {
        std::string newPassword;
        bool typed;
        bool warned;
    };
    // The first two cases stand on either side of the limit, with 15 and 16 characters. The last
    // begins with one character of four bytes and is long enough with its 18 characters. Typed
    // passwords and those from a descriptor are both covered, with and without the warning.
    const Case cases[] = {
        {"fifteen letters", true, true},
        {"sixteen letters!", true, false},
        {"short one", false, true},
        {"\xF0\x9F\x93\x96 and more letters", false, false},
    };
    std::string current = "correct horse";
    for (const Case& c : cases) {
        const ToolRun result =
            c.typed ? runVelkTool({"rekey", path_}, "", {current, c.newPassword, c.newPassword})
                    : runVelkTool({"rekey", "--new-password-fd", "{fd}", path_}, current + "\n" + c.newPassword + "\n");
        ASSERT_EQ(result.code, TOOL_OK) << result.err;
        const std::string warning = "velk-tool: warning: this password has fewer than 16 characters, and only "
                                    "the first half of a password's characters count (rekey --harden makes "
                                    "every one count).\n";
        EXPECT_EQ(result.err, c.warned ? warning : "") << c.newPassword;
        // Each round starts from the password that the round before has set, so the cases depend
        // on their order.
        current = c.newPassword;
    }
}

// The replacement may already hold records when the damage is met, since compact copies while it
// surveys. Leaving the original alone therefore rests on requireHealthy coming before the commit.
TEST_P(ToolKindTest, RewritingRefusesADamagedJournalOrAWrongPassword) {
    RecordFileBuilder builder(cipher_);
    builder.addText(D1, "one");
    // The header's length of 4 matches the bytes, so only the text itself is at fault: 0xFF never
    // occurs in UTF-8. Sound records stand on both sides, and a rewrite that skipped the bad one
    // would lose a day silently.
    builder.add(freshHeader(D2, 4), Bytes{'t', 0xFF, 'o', 0});  // no UTF-8
    builder.addText(D3, "three");
    builder.writeTo(path_);
    const Bytes original = readFileBytes(path_);
    const std::vector<std::vector<std::string>> commands = {{"compact"}, {"rekey", "--new-password-fd", "{fd}"}};
    // The key's rule is the file's own: the legacy rule for a legacy file.
    for (const auto& command : commands) {
        ToolRun result = run(command, "correct horse\nnew\n");
        EXPECT_EQ(result.code, TOOL_FAILED) << command[0];
        EXPECT_NE(result.err.find("is damaged, so it was left as it is"), std::string::npos) << result.err;
        // A wrong password has a code of its own, so that it isn't taken for damage. No backup
        // opens with it either, so rekey doesn't go on to finish an earlier run.
        result = run(command, "wrong\nnew\n");
        EXPECT_EQ(result.code, TOOL_UNREADABLE) << command[0];
        EXPECT_EQ(readFileBytes(path_), original) << command[0];
    }
}

TEST_P(ToolKindTest, WritingCommandsRefuseAJournalThatVelkHasOpen) {
    writeJournal(path_, {{D1, "one"}});
    const std::string json = dir_.file("days.json");
    // An empty list is valid input for import, so the refusal can only come from the open journal.
    writeFileBytes(json, Bytes{'[', ']'});
    const Bytes original = readFileBytes(path_);
    // Must live until the end of the test: the commands are refused only as long as this object
    // holds the journal open.
    Journal open(path_, cipher_);
    const std::vector<std::vector<std::string>> commands = {
        {"compact", path_}, {"rekey", path_}, {"import", path_, json}, {"recover", path_, dir_.file("new.db")}};
    for (const auto& command : commands) {
        const ToolRun result = run(command);
        EXPECT_EQ(result.code, TOOL_FAILED) << command[0];
        // The same words as velk's own.
        EXPECT_NE(result.err.find("Can't open \"" + path_ + "\": it is open in another velk or program."),
                  std::string::npos)
            << result.err;
    }
    EXPECT_EQ(readFileBytes(path_), original);
    // recover must be refused before it creates its output, so new.db is missing from the list.
    EXPECT_EQ(filesIn(dir_.path()), (std::vector<std::string>{"days.json", "journal.db"}));
}

// Runs the command in a child whose files may not grow past `limit` bytes,
// so that writing the new journal fails halfway.
ToolRun runWithFileSizeLimit(const std::vector<std::string>& arguments, const std::string& secrets,
                             rlim_t limit) {
    // The limit and the ignored signal hold for a whole process and, with the hard limit lowered
    // too, an ordinary user could not raise it again; in a child they end with the command.
    return runVelkToolInChild(arguments, secrets, [limit] {
        std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
        const rlimit small{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &small);
    });
}

// Ended by Ctrl-C, kill or a closed terminal while it writes, a command
// leaves no half-written file beside the journal.
TEST_F(ToolTest, ASignalWhileWritingLeavesNothingBehind) {
    writeJournal(path_, {{D1, "one"}});
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // A process killed by a signal runs no destructors, so the cleanup can't be left to that
        // of ReplacementFile. The run must still end by the same signal, not by an ordinary exit,
        // so that its caller can tell it was interrupted.
        EXPECT_EXIT(
            {
                ReplacementFile replacement(path_, FileAccess{}, &commandLineSteps());
                (void)!::write(replacement.descriptor(), "partial", 7);
                std::raise(signal);
            },
            testing::KilledBySignal(signal), "");
        EXPECT_EQ(filesIn(dir_.path()), std::vector<std::string>{"journal.db"}) << signal;
    }
}

// Once the new file is in place, the run has done its work: Ctrl-C then
// waits for the release and ends nothing, while before commit it still
// ends the run, with nothing left behind.
TEST_F(ToolTest, AnEndingSignalAfterCommitWaitsAndEndsNothing) {
    writeFileBytes(path_, textBytesOf("old"));
    // The child reaches its exit only if both signals are held back after the commit.
    // releaseEndingSignals then reports that one had arrived, which gives 0; 3 would mean that the
    // signals were lost unnoticed.
    EXPECT_EXIT(
        {
            ReplacementFile replacement(path_, FileAccess{}, &commandLineSteps());
            (void)!::write(replacement.descriptor(), "new", 3);
            replacement.commit(true);
            std::raise(SIGINT);
            std::raise(SIGQUIT);
            const bool interrupted = releaseEndingSignals();
            std::exit(interrupted ? 0 : 3);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EQ(readFileBytes(path_), textBytesOf("new"));

    // Here the signal comes before the commit, so neither the commit nor the exit is reached. The
    // file keeps "new" from the first half of the test and never becomes "newer".
    EXPECT_EXIT(
        {
            ReplacementFile replacement(path_, FileAccess{}, &commandLineSteps());
            (void)!::write(replacement.descriptor(), "newer", 5);
            std::raise(SIGINT);
            replacement.commit(true);
            std::exit(0);
        },
        testing::KilledBySignal(SIGINT), "");
    EXPECT_EQ(readFileBytes(path_), textBytesOf("new"));
    EXPECT_EQ(filesIn(dir_.path()), std::vector<std::string>{"journal.db"});
}

TEST_P(ToolKindTest, AWriteFailureHalfwayLeavesTheOriginalUnchanged) {
    std::map<DayKey, std::string> days;
    // 40 texts of 1000 bytes make at least 40000 bytes, far over the limit of 8192 set below: at
    // most eight texts fit, so the write fails in the middle and not at the first or last record.
    for (unsigned d = 0; d < 40; ++d) days[day(2024, d)] = std::string(1000, static_cast<char>('a' + d % 26));
    writeJournal(path_, days);
    const std::string json = dir_.file("days.json");
    writeFileBytes(json, textBytesOf("[{\"date\":\"2025-01-01\",\"text\":\"new\"}]"));
    const Bytes original = readFileBytes(path_);
    const std::vector<std::vector<std::string>> commands = {
        {"compact", path_}, {"rekey", "--new-password-fd", "{fd}", path_}, {"import", path_, json}};
    for (const auto& command : commands) {
        // The original is itself larger than the limit, which does no harm, since the limit stops
        // only writes that go past it. All three commands can use the old password because none of
        // them gets as far as its commit.
        const ToolRun result = runWithFileSizeLimit(command, "correct horse\nnew password\n", 8192);
        EXPECT_EQ(result.code, TOOL_FAILED) << command[0];
        EXPECT_NE(result.err.find("Error while writing: File too large"), std::string::npos) << result.err;
        EXPECT_EQ(readFileBytes(path_), original) << command[0];
        EXPECT_EQ(filesIn(dir_.path()), (std::vector<std::string>{"days.json", "journal.db"})) << command[0];
    }
}

// Once for the tests of both kinds in every file of this program.
INSTANTIATE_TEST_SUITE_P(Kinds, ToolKindTest, testing::ValuesIn(BOTH_KINDS), kindTestName);

}  // namespace
}  // namespace velk
