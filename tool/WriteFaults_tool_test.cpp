// Every command of velk-tool that writes, run as the real program, killed
// before each of its writes and with each of them failed: whatever the
// moment, the journal opens with all of its old records or all of its new
// ones, a file the command makes is absent (or as it was) or whole, nothing
// of the run is left beside them, and no text lies in plaintext in any file
// but an export's own output.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "ToolError.h"
#include "ToolTestSupport.h"
#include "journal/Exception.h"
#include "journal/FaultRuns.h"

namespace velk {
namespace {

using namespace writefaults;

const DayKey D1 = day(2025, 40);
const DayKey D2 = day(2025, 41);
const DayKey D3 = day(2025, 42);
const DayKey D4 = day(2025, 43);
const DayKey D5 = day(2025, 44);

constexpr char16_t NEW_PASSWORD[] = u"battery staple";
// Every text holds it, so that a file holding any text in plaintext shows.
constexpr char SECRET[] = "SECRET";

std::string secretText(const std::string& words) { return std::string(SECRET) + " " + words; }

// The files of one scene: the journal, merge's other copy, the file a
// command makes (recover's new journal, export's output), all in one folder
// whose writes are counted; the JSON to import lies elsewhere, since it holds
// plaintext by design.
struct Files {
    std::string folder;
    std::string journal;
    std::string other;
    std::string output;
    std::string json;
};

struct Command {
    const char* name;
    std::vector<std::string> (*arguments)(const Files& files);
    std::string input;  // the passwords, on standard input
    bool rekeys;        // the journal opens with the new password afterwards
    enum class Output { None, Journal, Plaintext } output;
    bool outputExisted;  // an earlier file at the output, to be replaced
    bool removesOther;   // the other copy goes once the journal is written anew
};

// gtest names a failing case by its command.
void PrintTo(const Command& command, std::ostream* out) { *out << command.name; }

const std::string PASSWORDS = "correct horse\nbattery staple\n";

const Command COMMANDS[] = {
    {"compact", [](const Files& f) { return std::vector<std::string>{"compact", "--password-fd", "0", f.journal}; },
     PASSWORDS, false, Command::Output::None, false, false},
    {"rekey",
     [](const Files& f) {
         return std::vector<std::string>{"rekey", "--password-fd", "0", "--new-password-fd", "0", f.journal};
     },
     PASSWORDS, true, Command::Output::None, false, false},
    {"import",
     [](const Files& f) {
         return std::vector<std::string>{"import", "--password-fd", "0", "--replace", f.journal, f.json};
     },
     PASSWORDS, false, Command::Output::None, false, false},
    {"recover",
     [](const Files& f) { return std::vector<std::string>{"recover", "--password-fd", "0", f.journal, f.output}; },
     PASSWORDS, false, Command::Output::Journal, false, false},
    {"merge",
     [](const Files& f) {
         return std::vector<std::string>{"merge", "--password-fd", "0", "--remove-merged", f.journal, f.other};
     },
     PASSWORDS, false, Command::Output::None, false, true},
    {"export",
     [](const Files& f) {
         return std::vector<std::string>{"export", "--password-fd", "0", "--format", "json", "--output", f.output,
                                         f.journal};
     },
     PASSWORDS, false, Command::Output::Plaintext, false, false},
    {"export_force",
     [](const Files& f) {
         return std::vector<std::string>{"export", "--password-fd", "0", "--output", f.output, "--force",
                                         f.journal};
     },
     PASSWORDS, false, Command::Output::Plaintext, true, false},
};

// Dead copies (a text that outgrew its reserve, a removed day) and a record
// of another kind, so that every command has something to drop and to carry.
void writeScene(const std::string& journalPath, const std::string& otherPath) {
    {
        PasswordCipher key(TEST_PASSWORD);
        Journal journal(journalPath, key);
        auto put = [&](DayKey d, const std::string& text) {
            journal.seekDay(d);
            const Bytes data = textBytes(text);
            journal.writeRecord(DAY_TEXT_TYPE, 0, data.data(), static_cast<std::uint32_t>(data.size()));
        };
        put(D1, secretText("first draft"));
        put(D2, secretText("two"));
        put(D3, secretText("to be removed"));
        put(D1, secretText("first draft, then much more: " + std::string(600, 'm')));
        journal.seekDay(D3);
        journal.removeRecord(DAY_TEXT_TYPE, 0);
        journal.seekDay(D2);
        const Bytes other = {0, 0xFF, 0, 'x', 0x80};
        journal.writeRecord(7, 1, other.data(), static_cast<std::uint32_t>(other.size()));
    }
    // Another machine's copy: the same D2, its own D1, a day of its own.
    writeJournal(otherPath, {{D1, secretText("written elsewhere")},
                             {D2, secretText("two")},
                             {D4, secretText("only elsewhere")}});
}

std::string realFolder(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) throw std::runtime_error("realpath failed: " + path);
    return resolved;
}

bool exists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

bool holdsSecret(const Bytes& bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return text.find(SECRET) != std::string_view::npos;
}

std::string baseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// What a file is, against the file before the run and the one the finished
// run leaves.
enum class Is { Old, New, Neither };

// Each command as it runs where the file system has unnamed files, and
// where it has none and the command writes a named file instead.
class ToolWriteFaultTest : public testing::TestWithParam<std::tuple<Command, bool>> {
protected:
    void SetUp() override {
        files.folder = realFolder(dir.path());
        const int probe = named() ? -1 : ::open(files.folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (!named() && probe < 0) {
            GTEST_SKIP() << "this file system has no unnamed files: " << std::strerror(errno);
        }
        if (probe >= 0) ::close(probe);
        files.journal = files.folder + "/journal.db";
        files.other = files.folder + "/other.db";
        files.output = files.folder + (command().output == Command::Output::Journal ? "/recovered.db" : "/export.txt");
        const std::string away = realFolder(elsewhere.path());
        files.json = away + "/days.json";
        writeFileBytes(files.json, textBytesOf("[{\"date\":\"2025-02-10\",\"text\":\"" + secretText("imported") +
                                               "\"},{\"date\":\"2025-02-14\",\"text\":\"" +
                                               secretText("a new day") + "\"}]"));
        environment = {"HOME=" + away, "XDG_DATA_HOME=" + away + "/data", "XDG_CONFIG_HOME=" + away + "/config"};

        writeScene(files.journal, files.other);
        oldJournal = readFileBytes(files.journal);
        oldOther = readFileBytes(files.other);
        if (command().outputExisted) oldOutput = textBytesOf("an earlier file\n");
        ASSERT_EQ(readJournal(files.journal).size(), 2u);

        // The run as it goes without a fault gives the new files.
        prepare();
        const RunResult whole = run(countCalls(files.folder));
        ASSERT_FALSE(whole.killed);
        ASSERT_EQ(whole.exitCode, TOOL_OK) << whole.output;
        writes = whole.calls;
        ASSERT_GT(writes, 0);
        newRecords = readRecords(files.journal, journalPasswordAfter());
        if (command().output == Command::Output::Journal) newOutputRecords = readRecords(files.output);
        if (command().output == Command::Output::Plaintext) newOutput = readFileBytes(files.output);
        // Each scene changes what it writes.
        if (command().output == Command::Output::None) {
            ASSERT_NE(readFileBytes(files.journal), oldJournal);
        }
        ASSERT_EQ(leftovers(), std::vector<std::string>{});
    }

    static const Command& command() { return std::get<0>(GetParam()); }
    static bool named() { return std::get<1>(GetParam()); }
    static bool isMerge() { return command().name == std::string("merge"); }
    const char16_t* journalPasswordAfter() const { return command().rekeys ? NEW_PASSWORD : TEST_PASSWORD; }

    // The folder as it was before the command.
    void prepare() {
        for (const std::string& name : filesIn(files.folder)) std::filesystem::remove(files.folder + "/" + name);
        writeFileBytes(files.journal, oldJournal);
        if (isMerge()) writeFileBytes(files.other, oldOther);
        if (oldOutput) writeFileBytes(files.output, *oldOutput);
    }

    RunResult run(Plan plan) {
        plan.noUnnamedFiles = named();
        Program program;
        program.argv = command().arguments(files);
        program.argv.insert(program.argv.begin(), VELK_TOOL_PROGRAM);
        program.environment = environment;
        program.input = command().input;
        return runProgram(program, plan);
    }

    // Names in the folder that are none of the scene's files.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const std::string& name : filesIn(files.folder)) {
            if (name != baseName(files.journal) && name != baseName(files.other) && name != baseName(files.output)) {
                names.push_back(name);
            }
        }
        return names;
    }

    Is journalIs(const std::string& path, const Bytes& old, const std::map<RecordKey, Bytes>& fresh,
                 const char16_t* password) const {
        if (!exists(path)) return Is::Neither;
        if (readFileBytes(path) == old) return Is::Old;
        try {
            return readRecords(path, password) == fresh ? Is::New : Is::Neither;
        } catch (const Exception&) {
            return Is::Neither;
        }
    }

    Is outputIs(const std::string& path) const {
        if (!exists(path)) return oldOutput ? Is::Neither : Is::Old;
        const Bytes bytes = readFileBytes(path);
        if (oldOutput && bytes == *oldOutput) return Is::Old;
        if (command().output == Command::Output::Plaintext) return bytes == newOutput ? Is::New : Is::Neither;
        try {
            return readRecords(path) == newOutputRecords ? Is::New : Is::Neither;
        } catch (const Exception&) {
            return Is::Neither;
        }
    }

    // Whether `name` is velk-tool's name for a replacement of `target`.
    static bool isReplacementName(const std::string& name, const std::string& target) {
        const std::string prefix = "." + baseName(target) + ".velk-new-";
        return name.rfind(prefix, 0) == 0;
    }

    // A whole new file under a replacement name.
    bool wholeReplacement(const std::string& name) const {
        const std::string path = files.folder + "/" + name;
        if (isReplacementName(name, files.journal)) {
            return journalIs(path, oldJournal, newRecords, journalPasswordAfter()) == Is::New;
        }
        return isReplacementName(name, files.output) && outputIs(path) == Is::New;
    }

    // What every run, killed or failed, must leave.
    void checkFolder(int n, const RunResult& result, const Plan& fault) {
        Plan shown = fault;
        shown.at = n;
        SCOPED_TRACE(std::string(command().name) + ", " + planText(shown) + "; its output: " + result.output);
        const Is journal = journalIs(files.journal, oldJournal, newRecords, journalPasswordAfter());
        EXPECT_NE(journal, Is::Neither) << "the journal is neither as it was nor wholly new";
        if (command().rekeys && journal == Is::New) {
            EXPECT_THROW(readRecords(files.journal, TEST_PASSWORD), Exception) << "the old password opens it still";
        }
        if (isMerge()) {
            if (exists(files.other)) {
                EXPECT_EQ(readFileBytes(files.other), oldOther) << "the other copy changed";
            } else {
                EXPECT_TRUE(command().removesOther);
                EXPECT_EQ(journal, Is::New) << "the other copy went before the journal held its days";
            }
        }
        const Is output = command().output == Command::Output::None ? Is::Old : outputIs(files.output);
        EXPECT_NE(output, Is::Neither) << "the output is neither as it was nor whole";

        if (!result.killed && result.exitCode == TOOL_OK) {
            // Done means done.
            const bool writesJournal = command().output == Command::Output::None;
            EXPECT_EQ(journal, writesJournal ? Is::New : Is::Old);
            EXPECT_EQ(output, writesJournal ? Is::Old : Is::New);
        }
        if (!result.killed && result.exitCode != TOOL_OK) {
            EXPECT_EQ(result.exitCode, TOOL_FAILED) << "a failed write is a failure, not a crash";
            EXPECT_NE(result.output.find(std::strerror(fault.error)), std::string::npos) << "the reason is told";
        }

        for (const std::string& name : leftovers()) {
            // A kill between naming the whole new file and renaming it over
            // its target leaves the name (a named file: from its start); so
            // does a disk that fails the rename and then the name's removal
            // too, but empty. The next run on the target removes any.
            const bool ours = isReplacementName(name, files.journal) || isReplacementName(name, files.output);
            const bool nameOnly =
                fault.fault == Fault::ShortThenFail && ours && fileSizeOf(files.folder + "/" + name) == 0;
            EXPECT_TRUE(result.killed ? (named() ? ours : wholeReplacement(name)) : nameOnly)
                << "left behind: " << name;
        }
        for (const std::string& name : filesIn(files.folder)) {
            const std::string path = files.folder + "/" + name;
            const bool killedWritingIt = result.killed && isReplacementName(name, files.output) &&
                                         (named() || wholeReplacement(name));
            const bool plainByDesign =
                command().output == Command::Output::Plaintext && (path == files.output || killedWritingIt);
            if (!plainByDesign) {
                EXPECT_FALSE(holdsSecret(readFileBytes(path))) << "plaintext in " << name;
            }
        }
        EXPECT_EQ(result.output.find(SECRET), std::string::npos) << "plaintext in a message";
    }

    // The next run on the same target removes what an interrupted one left.
    // Returns whether there was something.
    bool checkLeftoversGoNext() {
        const std::vector<std::string> left = leftovers();
        if (left.empty()) return false;
        // Later, as a user's next command is: older than that run.
        const std::timespec earlier{::time(nullptr) - 10, 0};
        const std::timespec times[2] = {earlier, earlier};
        for (const std::string& name : left) {
            EXPECT_EQ(::utimensat(AT_FDCWD, (files.folder + "/" + name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
        }
        if (command().output == Command::Output::Journal) std::filesystem::remove(files.output);
        const RunResult next = run(countCalls(files.folder));
        EXPECT_EQ(next.exitCode, TOOL_OK) << next.output;
        EXPECT_EQ(leftovers(), std::vector<std::string>{}) << "the next run leaves them";
        return true;
    }

    TempDir dir;
    TempDir elsewhere;
    Files files;
    std::vector<std::string> environment;
    Bytes oldJournal;
    Bytes oldOther;
    std::optional<Bytes> oldOutput;
    int writes = 0;
    std::map<RecordKey, Bytes> newRecords;
    std::map<RecordKey, Bytes> newOutputRecords;
    Bytes newOutput;
};

TEST_P(ToolWriteFaultTest, KilledBeforeEachWrite) {
    int namedLeftovers = 0;
    const int killed = killBeforeEachWrite(
        [&] { prepare(); }, [&](const Plan& plan) { return run(plan); },
        [&](int n, const RunResult& result) {
            checkFolder(n, result, killBefore(n));
            if (checkLeftoversGoNext()) ++namedLeftovers;
        },
        countCalls(files.folder));
    EXPECT_EQ(killed, writes) << "a kill before each write the whole run makes";
    if (named()) {
        EXPECT_GT(namedLeftovers, 1) << "the run wrote a named file";
    } else {
        EXPECT_LE(namedLeftovers, 1) << "only the step from a name to the target's leaves one";
    }
}

TEST_P(ToolWriteFaultTest, EachWriteFailed) {
    const Plan faults[] = {failCall(0, ENOSPC, files.folder), failCall(0, EIO, files.folder),
                           cutCall(0, EIO, files.folder)};
    for (const Plan& fault : faults) {
        const int struck = failEachWrite(
            [&] { prepare(); }, [&](const Plan& plan) { return run(plan); },
            [&](int n, const RunResult& result) {
                EXPECT_FALSE(result.killed);
                checkFolder(n, result, fault);
                checkLeftoversGoNext();
            },
            fault);
        EXPECT_EQ(struck, writes) << planText(fault);
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, ToolWriteFaultTest, testing::Combine(testing::ValuesIn(COMMANDS), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<Command, bool>>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_named" : "_unnamed");
                         });

}  // namespace
}  // namespace velk
