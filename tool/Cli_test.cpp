/*
 * Tests the command line as a user meets it: argument lists and password input go in, and the exit
 * code and the text on both output streams are compared with what is expected. Most tests go
 * through the whole tool, with a real journal where the outcome depends on one; reading secrets
 * and showing progress are also tested directly, on a pipe and a string stream. The help and
 * wording tests run tables of cases, so a new command or message needs a row there.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <sstream>

#include "Password.h"
#include "Progress.h"
#include "ToolError.h"
#include "testing/ToolTestSupport.h"
#include "velk/Version.h"

namespace velk {
namespace {

std::string repeat(const std::string& piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
}

// The rules of the desktop dialog: 1 to 255 UTF-16 units.
TEST_F(ToolTest, PasswordsFollowTheDialogsRules) {
    // One line of input and its outcome: a null message means that the line is accepted and has to
    // open a journal written under `password`.
    struct Case {
        std::string line;
        std::u16string password;  // empty: rejected
        const char* message;
    };
    // The limit counts UTF-16 units, not bytes or characters. U+1F4D6 takes 4 bytes but 2 units,
    // so 127 of them make 254 units and pass with 508 bytes, while 128 make 256 units and are
    // refused although they are fewer than 255 characters.
    const std::u16string longest(255, u'a');
    std::u16string astral;
    for (int i = 0; i < 127; ++i) astral += u"\U0001F4D6";  // 254 units
    const Case cases[] = {
        {"", u"", "No password could be read from file descriptor"},
        {"\n", u"", "No characters entered."},
        {repeat("a", 255) + "\n", longest, nullptr},
        {repeat("a", 256) + "\n", u"", "Too many characters."},
        {repeat("\xF0\x9F\x93\x96", 127) + "\n", astral, nullptr},
        {repeat("\xF0\x9F\x93\x96", 128) + "\n", u"", "Too many characters."},
        {repeat("a", 5000) + "\n", u"", "Too many characters."},
        {"\xFF\xFE\n", u"", "not valid UTF-8"},
        {"correct horse\r\n", u"correct horse", nullptr},
        {"correct horse", u"correct horse", nullptr},  // no line feed at the end
    };
    for (const Case& c : cases) {
        // The journal of the round before may be under another password, so each round starts
        // without a file.
        std::remove(path_.c_str());
        // For a rejected line the journal is under the usual password. The message expected below
        // then shows that the line itself was refused, rather than tried on the file.
        writeJournal(path_, {{day(2024, 1), "text"}}, c.password.empty() ? TEST_PASSWORD : c.password.c_str());
        const ToolRun result = run({"verify", "--password-fd", "{fd}"}, c.line);
        if (c.message == nullptr) {
            EXPECT_EQ(result.code, TOOL_OK) << c.line << result.err;
        } else {
            EXPECT_EQ(result.code, TOOL_FAILED) << c.line;
            EXPECT_NE(result.err.find(c.message), std::string::npos) << c.line << result.err;
        }
    }
}

// A pipe can't be rewound, so readSecretLine must take nothing beyond the line feed, or the next
// secret would be lost. The input has an empty line, which is still a line, and a last one ended
// only by the end of the input.
TEST(SecretLineTest, SeveralSecretsFollowEachOtherOnOneDescriptor) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const std::string input = "first\nsecond\r\n\nlast";
    ASSERT_EQ(::write(ends[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(ends[1]);
    SecretLine line;
    for (const char* expected : {"first", "second", "", "last"}) {
        ASSERT_TRUE(readSecretLine(ends[0], line));
        EXPECT_EQ(std::string(line.data(), line.size()), expected);
    }
    // Only now, with nothing left and the write end closed, is there no line.
    EXPECT_FALSE(readSecretLine(ends[0], line));
    ::close(ends[0]);
}

TEST_F(ToolTest, WithoutTerminalOrDescriptorNoPasswordIsAsked) {
    // The journal exists, so the failure can't come from a missing file.
    writeJournal(path_, {{day(2024, 1), "text"}});
    const ToolRun result = runVelkTool({"verify", path_});
    EXPECT_EQ(result.code, TOOL_FAILED);
    EXPECT_NE(result.err.find("There is no terminal to ask for the password on; give it with --password-fd N"),
              std::string::npos)
        << result.err;
}

TEST(CommandLineTest, WrongCommandLinesAreUsageErrors) {
    // The test creates no j.db: these lines have to be refused for their form, such as a missing
    // operand, one too many, or a descriptor that is no number.
    const std::vector<std::vector<std::string>> lines = {
        {},
        {"frobnicate"},
        {"export"},
        {"export", "--format", "pdf", "j.db"},
        {"export", "--colour", "j.db"},
        {"export", "--output"},
        {"show", "j.db", "2024-01-01", "extra"},
        {"recover", "j.db"},
        {"verify", "--password-fd", "three", "j.db"},
        {"verify", "--password-fd=-1", "j.db"},
        {"compact", "--replace", "j.db"},
        {"import", "j.db", "--replace=yes", "days.json"},
    };
    for (const auto& line : lines) {
        const ToolRun result = runVelkTool(line);
        EXPECT_EQ(result.code, TOOL_USAGE) << (line.empty() ? "(nothing)" : line[0]);
        EXPECT_FALSE(result.err.empty());
    }
}

TEST(CommandLineTest, HelpAndVersionForTheToolAndEachCommand) {
    const std::string versionLine = std::string("velk-tool ") + velk::VERSION + "\n";
    ToolRun result = runVelkTool({"--help"});
    EXPECT_EQ(result.code, TOOL_OK);
    EXPECT_NE(result.out.find("Exit codes:"), std::string::npos);
    EXPECT_EQ(runVelkTool({"-h"}).out, result.out);
    EXPECT_EQ(runVelkTool({"--version"}).out, versionLine);
    EXPECT_EQ(runVelkTool({"-V"}).out, versionLine);
    // Each command's help: its usage, its own exit codes (a line that only it
    // has), and none of the other commands'.
    struct Case {
        const char* command;
        const char* ownExit;
        // Whether the command's help has to name --password-fd; backups lists files without
        // opening them under a password given there.
        bool asksPassword;
    };
    const Case cases[] = {
        {"export", "  0   every day with text was written", true},
        {"show", "  1   there is no text to show", true},
        {"search", "  1   nothing matched", true},
        {"stats", "  0   the figures were written", true},
        {"verify", "  1   damage found", true},
        {"recover", "  1   something could not be saved", true},
        {"rekey", "  0   the journal and its backups are under the new password", true},
        {"compact", "  0   the journal was written anew", true},
        {"import", "  1   the JSON file was refused", true},
        {"merge", "  2   a file does not open with the password", true},
        {"backups", "  1   there is no backup folder", false},
    };
    const std::string toolHelp = runVelkTool({"--help"}).out;
    for (const Case& c : cases) {
        // The space after the name keeps a longer command that starts the same from passing for
        // this one.
        EXPECT_NE(toolHelp.find(std::string("velk-tool ") + c.command + " "), std::string::npos) << c.command;
        for (const char* help : {"--help", "-h"}) {
            // Help goes before the check of operands: `recover j.db` alone is a usage error above,
            // yet with --help it succeeds.
            result = runVelkTool({c.command, help, "j.db"});
            EXPECT_EQ(result.code, TOOL_OK) << c.command << " " << help;
            // rfind from position 0 can match only at the very start, so the usage line has to
            // come first.
            EXPECT_EQ(result.out.rfind(std::string("Usage: velk-tool ") + c.command, 0), 0u) << result.out;
            EXPECT_EQ(result.out.find("--password-fd N") != std::string::npos, c.asksPassword) << c.command;
            EXPECT_NE(result.out.find("Exit codes:"), std::string::npos) << c.command;
            EXPECT_NE(result.out.find(c.ownExit), std::string::npos) << c.command << result.out;
            EXPECT_NE(result.out.find("  64  "), std::string::npos) << c.command;
            for (const Case& other : cases) {
                // The rows are told apart by address, so a command is not compared with itself.
                // This is why ownExit must be a line that appears in no other command's help.
                if (&other == &c) continue;
                EXPECT_EQ(result.out.find(other.ownExit), std::string::npos) << c.command << " tells " << other.command;
            }
        }
        for (const char* version : {"--version", "-V"})
            EXPECT_EQ(runVelkTool({c.command, version}).out, versionLine) << c.command;
        // An option of one dash that no command knows is named as such.
        result = runVelkTool({c.command, "-x", "j.db"});
        EXPECT_EQ(result.code, TOOL_USAGE) << c.command;
        EXPECT_NE(result.err.find("unknown option -x"), std::string::npos) << c.command << result.err;
    }
    EXPECT_NE(runVelkTool({"rekey", "--help"}).out.find("--new-password-fd N"), std::string::npos);
    result = runVelkTool({"-x"});
    EXPECT_EQ(result.code, TOOL_USAGE);
    EXPECT_NE(result.err.find("unknown option -x"), std::string::npos) << result.err;
}

// "--" ends the options: what follows is an operand, also when it starts
// with "-", and "-" alone is always one.
TEST_F(ToolTest, OperandsThatStartWithADash) {
    writeJournal(path_, {{day(2024, 1), "a line with -x in it"}});
    ToolRun result = run({"search", "--password-fd", "{fd}", "--", path_, "-x"});
    EXPECT_EQ(result.code, TOOL_OK) << result.err;
    EXPECT_NE(result.out.find("1: a line with -x in it"), std::string::npos) << result.out;
    // The same operands without "--": now -x is taken for an option and refused.
    result = run({"search", "--password-fd", "{fd}", path_, "-x"});
    EXPECT_EQ(result.code, TOOL_USAGE);
    // Here "-" is the value of an option, which must not be mistaken for an option either.
    result = run({"export", "--password-fd", "{fd}", "--output", "-", path_});
    EXPECT_EQ(result.code, TOOL_OK) << result.err;
}

TEST(ProgressTest, ShownOnlyOnATerminalAndClearedAtTheEnd) {
    for (const bool terminal : {false, true}) {
        std::ostringstream err;
        {
            // The block ends the life of the Progress before the checks, so that err also holds
            // what its destructor writes.
            Progress progress(err, terminal, "verify");
            progress.start(Progress::MIN_TOTAL);
            // Steps of an eighth of the total: the fourth reaches 50% and the eighth 100%, the two
            // figures looked for below.
            for (std::uint64_t done = 0; done <= Progress::MIN_TOTAL; done += Progress::MIN_TOTAL / 8) {
                progress.update(done);
            }
        }
        if (!terminal) {
            EXPECT_EQ(err.str(), "");
            continue;
        }
        EXPECT_NE(err.str().find("\rverify: 50%"), std::string::npos) << err.str();
        EXPECT_NE(err.str().find("\rverify: 100%"), std::string::npos) << err.str();
        EXPECT_EQ(err.str().back(), '\r');  // the line is blanked again
    }
}

// Every count in the tool's output agrees with its noun, also when it is 1.
TEST_F(ToolTest, ACountOfOneTakesTheSingular) {
    const DayKey d1 = day(2024, 10);
    writeJournal(path_, {{d1, "one"}});
    writeJournal(path_, {{d1, "one, grown past its reserve: " + std::string(300, 'g')}});  // a dead copy
    const std::string cutTail = dir_.file("cut.db");
    // The byte is added to a copy, so that path_ stays whole for compact and rekey. It lands at
    // offset 992, right behind the journal's own 992 bytes, which is the offset that verify has to
    // report.
    Bytes bytes = readFileBytes(path_);
    bytes.push_back(0x42);  // a tail of 1 byte, too short for a header
    writeFileBytes(cutTail, bytes);
    const std::string damaged = dir_.file("damaged.db");
    RecordFileBuilder builder(cipher_);
    builder.add(freshHeader(d1, 4), Bytes{'o', 0xFF, 'e', 0});  // no UTF-8
    // A sound second day, so that the damage comes to exactly one problem.
    builder.addText(day(2024, 11), "two");
    builder.writeTo(damaged);

    struct Case {
        std::vector<std::string> command;
        const char* expected;
    };
    // The order matters for path_: compact has to find the dead copy still there, and rekey comes
    // last because afterwards the old password no longer opens the file. The two recover rows
    // write to files of their own.
    const Case cases[] = {
        {{"recover", cutTail, dir_.file("new.db")}, "with 1 day from"},
        {{"recover", cutTail, dir_.file("new2.db")}, "the last 1 byte, what an interrupted write left"},
        {{"verify", cutTail}, "Notes (1):\n  at offset 992: 1 byte at the end of the file"},
        {{"export", damaged}, "is damaged (1 problem)"},
        {{"compact", path_}, "1 day kept, 1 dead copy dropped"},
        {{"rekey", "--new-password-fd", "{fd}", path_}, "(1 day written anew)"},
    };
    // Finds a 1 followed by a plural, with at most one word between, as in "1 dead copies". The
    // character before the 1 may not be a digit, point or comma, so "21 days" and "1,001 days" are
    // left alone.
    const std::regex pluralAfterOne("(^|[^0-9.,])1 ([a-z]+ )?(days|copies|bytes|problems|records|entries)\\b");
    for (const Case& c : cases) {
        // The second line is the new password for rekey. Exit codes are not compared here, since
        // some of these commands report damage; only the wording counts.
        const ToolRun result = runVelkTool(c.command, "correct horse\nnew password, long enough\n");
        const std::string output = result.out + result.err;
        EXPECT_NE(output.find(c.expected), std::string::npos) << c.command[0] << ":\n" << output;
        EXPECT_FALSE(std::regex_search(output, pluralAfterOne)) << c.command[0] << ":\n" << output;
    }
}

}  // namespace
}  // namespace velk
