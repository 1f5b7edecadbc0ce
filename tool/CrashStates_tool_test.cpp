// Every command of velk-tool that writes, under a power cut: the real
// program runs once with every call it makes below the scene's folder
// traced, and every state that a power cut at any moment of the run can
// leave is built and opened with a fresh Journal (CrashCheck.h). The
// journal, and each file the command makes or removes, must read as it did
// at one moment of the run, from the last at which it was durable on.
//
// scripts/crash-states.sh prints what each run finds.

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "ToolError.h"
#include "journal/Backups.h"
#include "testing/CrashRuns.h"
#include "testing/ToolTestSupport.h"

namespace velk {
namespace {

using namespace crashtrace;

constexpr char16_t NEW_PASSWORD[] = u"battery staple";
const std::string PASSWORDS = "correct horse\nbattery staple\n";
// Every text holds it, so that every file can be searched for plaintext.
const std::string SECRET = "SECRET";

const DayKey FIRST = day(2025, 40);
const DayKey SECOND = day(2025, 41);
const DayKey GONE = day(2025, 42);
const DayKey ELSEWHERE = day(2025, 43);

// Below the traced folder: the journals, and the data folder of backups.
const std::string JOURNAL = "journals/journal.db";
const std::string OTHER = "journals/other.db";
const std::string OUTPUT_JOURNAL = "journals/recovered.db";
const std::string OUTPUT_EXPORT = "journals/export.json";

struct ToolRunCase {
    const char* name;
    std::vector<std::string> arguments;  // "{NAME}" stands for the scene's path of NAME
    std::vector<CheckedFile> made;       // beside the journal and its backups
    bool backups;                        // the journal has backups (rekey writes them anew)
};

const ToolRunCase RUNS[] = {
    {"compact", {"compact", "--password-fd", "0", "{" + JOURNAL + "}"}, {}, false},
    {"rekey_with_backups",
     {"rekey", "--password-fd", "0", "--new-password-fd", "0", "{" + JOURNAL + "}"}, {}, true},
    // The journal and its backups hardened at today's cost: a preamble in
    // front of each file written anew.
    {"harden_with_backups",
     {"rekey", "--harden", "--password-fd", "0", "--new-password-fd", "0", "{" + JOURNAL + "}"}, {}, true},
    {"import", {"import", "--password-fd", "0", "--replace", "{" + JOURNAL + "}", "{json}"}, {}, false},
    {"merge", {"merge", "--password-fd", "0", "--remove-merged", "{" + JOURNAL + "}", "{" + OTHER + "}"},
     {{OTHER, Judged::Whole}}, false},
    {"recover_output", {"recover", "--password-fd", "0", "{" + JOURNAL + "}", "{" + OUTPUT_JOURNAL + "}"},
     {{OUTPUT_JOURNAL, Judged::Whole}}, false},
    {"export_output",
     {"export", "--password-fd", "0", "--format", "json", "--output", "{" + OUTPUT_EXPORT + "}", "{" + JOURNAL + "}"},
     {{OUTPUT_EXPORT, Judged::Bytes}}, false},
};

void PrintTo(const ToolRunCase& run, std::ostream* out) { *out << run.name; }

std::string realFolder(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) throw std::runtime_error("realpath failed: " + path);
    return resolved;
}

// A text that outgrew its reserve, a removed day and a record of another
// kind, so that every command has dead copies to drop and a record to carry;
// merge's other copy has a day of its own.
void writeScene(const std::string& journalPath, const std::string& otherPath) {
    {
        PasswordCipher key(TEST_PASSWORD);
        Journal journal(journalPath, key);
        writeText(journal, FIRST, SECRET + " first draft");
        writeText(journal, SECOND, SECRET + " two");
        writeText(journal, GONE, SECRET + " to be removed");
        writeText(journal, FIRST, SECRET + " first draft, then much more: " + std::string(600, 'm'));
        journal.seekDay(GONE);
        journal.removeRecord(DAY_TEXT_TYPE, 0);
        journal.seekDay(SECOND);
        const Bytes other = {0, 0xFF, 0, 'x', 0x80};
        journal.writeRecord(7, 1, other.data(), static_cast<std::uint32_t>(other.size()));
    }
    writeJournal(otherPath, {{FIRST, SECRET + " written elsewhere"}, {ELSEWHERE, SECRET + " only elsewhere"}});
}

class ToolCrashStatesTest : public testing::TestWithParam<ToolRunCase> {};

TEST_P(ToolCrashStatesTest, EveryStateOfTheRunOpensAsTheFileWasAtOneMoment) {
    const ToolRunCase& command = GetParam();
    const TempDir dir;
    const TempDir away;
    const std::string root = realFolder(dir.path());
    std::filesystem::create_directory(root + "/journals");
    const std::string journal = root + "/" + JOURNAL;
    const std::string data = root + "/data";
    writeScene(journal, root + "/" + OTHER);
    if (command.name != std::string("merge")) std::filesystem::remove(root + "/" + OTHER);
    const std::string json = away.file("days.json");
    writeFileBytes(json, textBytesOf("[{\"date\":\"2025-02-10\",\"text\":\"" + SECRET + " imported\"}," +
                                     "{\"date\":\"2025-02-14\",\"text\":\"" + SECRET + " a new day\"}]"));
    const std::string backups = BackupFolder(data + "/velk/backups", journal).path();
    if (command.backups) {
        // One backup as the journal is today, one of a month before.
        std::filesystem::create_directories(backups);
        std::filesystem::copy_file(journal, backups + "/2025-02-12.db");
        writeJournal(backups + "/2025-01-12.db", {{FIRST, SECRET + " a month ago"}});
    }

    writefaults::Program program;
    program.argv = {VELK_TOOL_PROGRAM};
    for (const std::string& argument : command.arguments) {
        const bool named = argument.size() > 2 && argument.front() == '{' && argument.back() == '}';
        const std::string name = named ? argument.substr(1, argument.size() - 2) : "";
        program.argv.push_back(!named ? argument : name == "json" ? json : root + "/" + name);
    }
    program.environment = {"HOME=" + away.path(), "XDG_DATA_HOME=" + data, "XDG_CONFIG_HOME=" + away.path()};
    program.input = PASSWORDS;
    CrashCheck check;
    check.files = {{JOURNAL, Judged::Whole}, {backups.substr(root.size() + 1), Judged::Whole, true}};
    check.files.insert(check.files.end(), command.made.begin(), command.made.end());
    check.passwords = {TEST_PASSWORD, NEW_PASSWORD};
    check.markers = {SECRET};
    check.plaintextFiles = {OUTPUT_EXPORT};

    const TracedRun traced = checkProgram(program, root, check);
    ASSERT_FALSE(traced.run.killed) << traced.run.output;
    ASSERT_EQ(traced.run.exitCode, TOOL_OK) << traced.run.output;
    ASSERT_EQ(traced.traceProblem, "") << "the trace, replayed, does not end as the run did";
    std::printf("%s", traced.findings.summary(command.name, examplesShown()).c_str());
    if (!traced.findings.allGood()) ADD_FAILURE() << "see the report above";
}

INSTANTIATE_TEST_SUITE_P(Commands, ToolCrashStatesTest, testing::ValuesIn(RUNS),
                         [](const testing::TestParamInfo<ToolRunCase>& run) { return std::string(run.param.name); });

}  // namespace
}  // namespace velk
