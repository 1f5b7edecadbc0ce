/*
 * Checks how commands end when they cannot do what was asked. One test starts the real program
 * through a shell with its output on a device that is always full, and compares exit code and
 * error text; the other calls the fixture's run and checks that a malformed date and an impossible
 * one get different messages.
 */
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "ToolError.h"
#include "testing/TestDays.h"
#include "testing/ToolTestSupport.h"

namespace velk {
namespace {

// The shell takes everything between single quotes literally, so the text itself must hold no
// single quote.
std::string quoted(const std::string& text) { return "'" + text + "'"; }

// velk-tool itself with its standard output on /dev/full, as on a full
// disk: the exit code and what it said on standard error.
ToolRun runIntoFullDisk(const TempDir& dir, const std::vector<std::string>& arguments) {
    const std::string password = dir.file("password"), err = dir.file("err");
    // The unnamed stream is destroyed at the end of the statement, which writes the password out
    // before the shell opens the file.
    std::ofstream(password) << TEST_PASSWORD_LINE;
    std::string command = quoted(VELK_TOOL_PROGRAM);
    for (const std::string& argument : arguments) command += " " + quoted(argument);
    // Descriptor 3 is the one the cases name with --password-fd; standard error goes to a file
    // because standard output is the full device.
    command += " 3<" + quoted(password) + " >/dev/full 2>" + quoted(err);
    const int status = std::system(command.c_str());
    ToolRun run;
    // An exit status lies between 0 and 255, so -1 marks a run that did not exit by itself and
    // matches no status of the program.
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::stringstream said;
    said << std::ifstream(err).rdbuf();
    run.err = said.str();
    return run;
}

// Output that cannot be written is a failure of every command that writes
// some, never a success: the text is not where the user asked for it.
TEST_F(ToolTest, OutputThatCannotBeWrittenIsAFailure) {
    writeJournal(path_, {{D1, "walked to the lake"}, {D2, "and back"}});
    const std::string other = dir_.file("other.db");
    writeJournal(other, {{D3, "another day"}});
    // Each command needs something to write: 2025-01-11, for example, recalls the text of D1,
    // 2024-01-11.
    const struct {
        std::vector<std::string> arguments;
        int code;
    } cases[] = {
        {{"show", "--password-fd", "3", path_, "2024-01-11"}, TOOL_FAILED},
        {{"show", "--on-this-day", "--password-fd", "3", path_, "2025-01-11"}, TOOL_FAILED},
        {{"verify", "--password-fd", "3", path_}, TOOL_FAILED},
        {{"stats", "--password-fd", "3", path_}, TOOL_FAILED},
        {{"export", "--password-fd", "3", path_}, TOOL_FAILED},
        {{"search", "--password-fd", "3", path_, "lake"}, TOOL_UNREADABLE},
        {{"merge", "--password-fd", "3", path_, other}, TOOL_FAILED},
        {{"backups", path_}, TOOL_FAILED},
        {{"show", "--help"}, TOOL_FAILED},
        {{"--version"}, TOOL_FAILED},
    };
    for (const auto& c : cases) {
        // The cases share one journal and run in order; merge adds D3 to D1 and D2, which gives
        // the three days counted at the end.
        const ToolRun result = runIntoFullDisk(dir_, c.arguments);
        EXPECT_EQ(result.code, c.code) << c.arguments[0] << ": " << result.err;
        EXPECT_NE(result.err.find("Error while writing: No space left on device"), std::string::npos)
            << c.arguments[0] << ": " << result.err;
    }
    // merge wrote its journal before its report failed: the days are in.
    EXPECT_EQ(readJournal(path_).size(), 3u);
}

TEST_F(ToolTest, ADateOfTheRightFormThatNoCalendarHasIsNamedSo) {
    writeJournal(path_, {{D1, "one"}});
    const struct {
        const char* date;
        const char* message;
    } cases[] = {
        {"2023-02-29", "\"2023-02-29\" is no real date"},
        {"2024-13-01", "\"2024-13-01\" is no real date"},
        {"0000-01-01", "\"0000-01-01\" is no real date"},
        {"2024-1-11", "\"2024-1-11\" is no date of the form YYYY-MM-DD"},
        {"yesterday", "\"yesterday\" is no date of the form YYYY-MM-DD"},
    };
    for (const auto& c : cases) {
        for (const bool onThisDay : {false, true}) {
            std::vector<std::string> arguments = {"show", path_, c.date};
            // Puts the option directly behind "show", so both forms of the command must refuse the
            // date alike.
            if (onThisDay) arguments.insert(arguments.begin() + 1, "--on-this-day");
            const ToolRun result = run(arguments);
            EXPECT_EQ(result.code, TOOL_USAGE) << c.date;
            EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        }
    }
}

}  // namespace
}  // namespace velk
