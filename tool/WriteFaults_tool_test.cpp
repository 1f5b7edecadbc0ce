// Every command of velk-tool that writes, run as the real program, killed
// before each of its writes and with each of them failed: whatever the
// moment, the journal (and each of its backups) opens with all of its old
// records or all of its new ones, a file the command makes is absent (or as
// it was) or whole, nothing of the run is left beside them, and no text lies
// in plaintext in any file but an export's own output.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "ToolError.h"
#include "journal/Backups.h"
#include "journal/Exception.h"
#include "journal/FileNames.h"
#include "journal/ReplacementFile.h"
#include "testing/FaultRuns.h"
#include "testing/ToolTestSupport.h"

namespace velk {
namespace {

using namespace writefaults;

const DayKey D1 = day(2025, 40);
const DayKey D2 = day(2025, 41);
const DayKey D3 = day(2025, 42);
const DayKey D4 = day(2025, 43);

constexpr char16_t NEW_PASSWORD[] = u"battery staple";
// Every text holds it, so that a file holding any text in plaintext shows.
constexpr char SECRET[] = "SECRET";

std::string secretText(const std::string& words) { return std::string(SECRET) + " " + words; }

// The files of one scene: the journal, merge's other copy, the file a
// command makes (recover's new journal, export's output) in one folder, the
// journal's backups in the data folder beside it, and the writes below both
// counted; the JSON to import lies elsewhere, since it holds plaintext by
// design.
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
    bool rekeys;  // the journal opens with the new password afterwards
    enum class Output { None, Journal, Plaintext } output;
    bool outputExisted;  // an earlier file at the output, to be replaced
    bool removesOther;   // merge: the other copy goes once the journal is written anew
    bool backups;        // the journal has backups, which rekey writes anew too
    bool lateChange = false;  // merge: the other copy agrees up to its last day
};

// gtest names a failing case by its command.
void PrintTo(const Command& command, std::ostream* out) { *out << command.name; }

const std::string PASSWORDS = "correct horse\nbattery staple\n";

std::vector<std::string> rekeyArguments(const Files& f) {
    return {"rekey", "--password-fd", "0", "--new-password-fd", "0", f.journal};
}

std::vector<std::string> rekeyInto(const char* option, const Files& f) {
    return {"rekey", option, "--password-fd", "0", "--new-password-fd", "0", f.journal};
}

const Command COMMANDS[] = {
    {"compact", [](const Files& f) { return std::vector<std::string>{"compact", "--password-fd", "0", f.journal}; },
     false, Command::Output::None, false, false, false},
    {"rekey", rekeyArguments, true, Command::Output::None, false, false, false},
    {"rekey_backups", rekeyArguments, true, Command::Output::None, false, false, true},
    // A legacy journal and its backups hardened, a hardened one back to legacy.
    {"harden", [](const Files& f) { return rekeyInto("--harden", f); }, true, Command::Output::None, false, false,
     true},
    {"unharden", [](const Files& f) { return rekeyInto("--legacy", f); }, true, Command::Output::None, false, false,
     true},
    {"import",
     [](const Files& f) {
         return std::vector<std::string>{"import", "--password-fd", "0", "--replace", f.journal, f.json};
     },
     false, Command::Output::None, false, false, false},
    {"recover",
     [](const Files& f) { return std::vector<std::string>{"recover", "--password-fd", "0", f.journal, f.output}; },
     false, Command::Output::Journal, false, false, false},
    {"merge",
     [](const Files& f) {
         return std::vector<std::string>{"merge", "--password-fd", "0", "--remove-merged", f.journal, f.other};
     },
     false, Command::Output::None, false, true, false},
    // The new journal begins at the first day that changes, with the
    // journal's days before it.
    {"merge_late",
     [](const Files& f) {
         return std::vector<std::string>{"merge", "--password-fd", "0", "--remove-merged", f.journal, f.other};
     },
     false, Command::Output::None, false, true, false, true},
    {"export",
     [](const Files& f) {
         return std::vector<std::string>{"export", "--password-fd", "0", "--format", "json", "--output", f.output,
                                         f.journal};
     },
     false, Command::Output::Plaintext, false, false, false},
    {"export_force",
     [](const Files& f) {
         return std::vector<std::string>{"export", "--password-fd", "0", "--output", f.output, "--force",
                                         f.journal};
     },
     false, Command::Output::Plaintext, true, false, false},
};

// Dead copies (a text that outgrew its reserve, a removed day) and a record
// of another kind, so that every command has something to drop and to carry.
void writeScene(const std::string& journalPath, const std::string& otherPath, JournalKind kind) {
    {
        const TestKey key(TEST_PASSWORD, kind);
        if (key.rule()) RecordFileBuilder(key).writeTo(journalPath);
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
    writeJournal(otherPath,
                 {{D1, secretText("written elsewhere")}, {D2, secretText("two")}, {D4, secretText("only elsewhere")}},
                 TEST_PASSWORD, kind);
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

// A file that a run may write anew: as it was before it (nullopt: absent),
// and how to know the new one.
struct Target {
    std::string path;
    std::optional<Bytes> old;
    std::function<bool(const std::string& path)> isNew;
    bool written = true;     // false: the command only reads it
    bool plaintext = false;  // an export's output
};

// What a file is against its target before the run and after the finished one.
enum class Is { Old, New, Neither };

Is whatIs(const Target& target, const std::string& path) {
    if (!exists(path)) return target.old ? Is::Neither : Is::Old;
    if (target.old && readFileBytes(path) == *target.old) return Is::Old;
    return target.written && target.isNew(path) ? Is::New : Is::Neither;
}

// Every record of the journal at `path` is `records`, under `password`.
bool holdsRecords(const std::string& path, const std::map<RecordKey, Bytes>& records, const char16_t* password) {
    try {
        return readRecords(path, password) == records;
    } catch (const Exception&) {
        return false;
    }
}

// velk-tool's name for a replacement of `target`, beside it.
bool isReplacementName(const std::string& path, const std::string& target) {
    const std::string prefix = folderOf(target) + "/." + baseName(target) + ".velk-new-";
    return path.rfind(prefix, 0) == 0;
}

// Every regular file below `folder`.
std::vector<std::string> filesBelow(const std::string& folder) {
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) paths.push_back(entry.path().string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Each command as it runs where the file system has unnamed files, and
// where it has none and the command writes a named file instead, on a
// journal of each kind (rekey --harden on a legacy one, --legacy on a
// hardened one). The program hardens at today's cost.
class ToolWriteFaultTest : public testing::TestWithParam<std::tuple<Command, bool, JournalKind>> {
protected:
    void SetUp() override {
        root_ = realFolder(dir_.path());
        files_.folder = root_ + "/journals";
        std::filesystem::create_directory(files_.folder);
        const int probe = named() ? -1 : ::open(files_.folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (!named() && probe < 0) {
            GTEST_SKIP() << "this file system has no unnamed files: " << std::strerror(errno);
        }
        if (probe >= 0) ::close(probe);
        files_.journal = files_.folder + "/journal.db";
        files_.other = files_.folder + "/other.db";
        files_.output = files_.folder + (command().output == Command::Output::Journal ? "/recovered.db" : "/export.txt");
        const std::string away = realFolder(elsewhere_.path());
        files_.json = away + "/days.json";
        writeFileBytes(files_.json, textBytesOf("[{\"date\":\"2025-02-10\",\"text\":\"" + secretText("imported") +
                                               "\"},{\"date\":\"2025-02-14\",\"text\":\"" +
                                               secretText("a new day") + "\"}]"));
        const std::string data = root_ + "/data";
        environment_ = {"HOME=" + away, "XDG_DATA_HOME=" + data, "XDG_CONFIG_HOME=" + away + "/config"};

        writeScene(files_.journal, files_.other, kind());
        if (command().lateChange) {
            std::filesystem::remove(files_.other);
            writeJournal(files_.other,
                         {{D1, secretText("first draft, then much more: " + std::string(600, 'm'))},
                          {D2, secretText("two")},
                          {D4, secretText("only elsewhere")}},
                         TEST_PASSWORD, kind());
        }
        const Bytes journalBefore = readFileBytes(files_.journal);
        ASSERT_EQ(readJournal(files_.journal).size(), 2u);
        if (isMerge()) oldOther_ = readFileBytes(files_.other);
        std::filesystem::remove(files_.other);
        if (command().backups) {
            // One backup as the journal was that day, one of an earlier state.
            const std::string folder = BackupFolder(data + "/velk/backups", files_.journal).path();
            std::filesystem::create_directories(folder);
            writeFileBytes(folder + "/2025-02-12.db", journalBefore);
            writeJournal(folder + "/2025-02-01.db", {{D1, secretText("a month ago")}}, TEST_PASSWORD, kind());
            for (const std::string& path : {folder + "/2025-02-12.db", folder + "/2025-02-01.db"}) {
                const std::map<RecordKey, Bytes> records = readRecords(path);
                backups_.push_back({path, readFileBytes(path),
                                   [records](const std::string& p) { return holdsRecords(p, records, NEW_PASSWORD); }});
            }
        }

        // The run as it goes without a fault gives the new files.
        journal_ = {files_.journal, journalBefore, {}, command().output == Command::Output::None};
        output_ = {files_.output, command().outputExisted ? std::optional<Bytes>(textBytesOf("an earlier file\n"))
                                                        : std::nullopt,
                  {}, command().output != Command::Output::None, command().output == Command::Output::Plaintext};
        prepare();
        const RunResult whole = run(countCalls(root_), true);
        ASSERT_FALSE(whole.killed);
        ASSERT_EQ(whole.exitCode, TOOL_OK) << whole.output;
        writes_ = whole.calls;
        ASSERT_GT(writes_, 0);
        if (command().rekeys) {
            // The kind the journal is rekeyed into: a hardened one at today's cost.
            const KeyRule after = keyRuleOf(files_.journal);
            const bool hardened = command().name == std::string("harden") ||
                                  (kind() == JournalKind::Hardened && command().name != std::string("unharden"));
            ASSERT_EQ(after.has_value(), hardened);
            if (hardened) {
                EXPECT_EQ(after->memoryKiB, HARDENED_MEMORY_KIB);
            }
        }
        if (journal_.written) {
            ASSERT_NE(readFileBytes(files_.journal), journalBefore);
            journal_.isNew = [records = readRecords(files_.journal, journalPasswordAfter()),
                             password = journalPasswordAfter()](const std::string& p) {
                return holdsRecords(p, records, password);
            };
        }
        if (command().output == Command::Output::Journal) {
            output_.isNew = [records = readRecords(files_.output)](const std::string& p) {
                return holdsRecords(p, records, TEST_PASSWORD);
            };
        } else if (command().output == Command::Output::Plaintext) {
            output_.isNew = [bytes = readFileBytes(files_.output)](const std::string& p) {
                return readFileBytes(p) == bytes;
            };
        }
        for (const Target& backup : backups_) ASSERT_EQ(whatIs(backup, backup.path), Is::New);
        ASSERT_EQ(leftovers(), std::vector<std::string>{});
    }

    static const Command& command() { return std::get<0>(GetParam()); }
    static bool named() { return std::get<1>(GetParam()); }
    static JournalKind kind() { return std::get<2>(GetParam()); }
    static bool isMerge() { return command().removesOther; }
    static const char16_t* journalPasswordAfter() { return command().rekeys ? NEW_PASSWORD : TEST_PASSWORD; }

    std::vector<const Target*> targets() const {
        std::vector<const Target*> all = {&journal_};
        if (command().output != Command::Output::None) all.push_back(&output_);
        for (const Target& backup : backups_) all.push_back(&backup);
        return all;
    }

    // Every file as it was before the command, and nothing else.
    void prepare() {
        for (const std::string& path : filesBelow(root_)) std::filesystem::remove(path);
        putBackTargets();
    }

    void putBackTargets() {
        for (const Target* target : targets()) {
            if (target->old) {
                writeFileBytes(target->path, *target->old);
            } else {
                std::filesystem::remove(target->path);
            }
        }
        if (isMerge()) writeFileBytes(files_.other, oldOther_);
    }

    // The whole run is the program as built; the runs killed or failed are
    // the same but for the cost of new hardened keys, which --harden would
    // pay once for every write.
    RunResult run(Plan plan, bool asBuilt = false) {
        plan.noUnnamedFiles = named();
        Program program;
        program.argv = command().arguments(files_);
        program.argv.insert(program.argv.begin(), asBuilt ? VELK_TOOL_PROGRAM : VELK_TOOL_CHEAP_KEYS_PROGRAM);
        program.environment = environment_;
        program.input = PASSWORDS;
        return runProgram(program, plan);
    }

    // Files that are none of the scene's.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> paths;
        for (const std::string& path : filesBelow(root_)) {
            bool known = path == files_.other;
            for (const Target* target : targets()) known = known || path == target->path;
            if (!known) paths.push_back(path);
        }
        return paths;
    }

    // The target that a file under a replacement name is written for.
    const Target* replacing(const std::string& path) const {
        for (const Target* target : targets()) {
            if (isReplacementName(path, target->path)) return target;
        }
        return nullptr;
    }

    // What every run, killed or failed, must leave.
    void checkFiles(int n, const RunResult& result, const Plan& fault) {
        Plan shown = fault;
        shown.at = n;
        SCOPED_TRACE(std::string(command().name) + ", " + planText(shown) + "; its output: " + result.output);
        const bool done = !result.killed && result.exitCode == TOOL_OK;
        for (const Target* target : targets()) {
            const Is is = whatIs(*target, target->path);
            EXPECT_NE(is, Is::Neither) << target->path << " is neither as it was nor wholly new";
            if (done) {
                EXPECT_EQ(is, target->written ? Is::New : Is::Old) << target->path;
            }
        }
        const Is journalNow = whatIs(journal_, files_.journal);
        if (command().rekeys && journalNow == Is::New) {
            EXPECT_THROW(readRecords(files_.journal, TEST_PASSWORD), Exception) << "the old password opens it still";
        }
        for (const Target& backup : backups_) {
            if (whatIs(backup, backup.path) == Is::New) {
                EXPECT_EQ(journalNow, Is::New) << "a backup went over to the new password before the journal";
            }
        }
        if (isMerge()) {
            if (exists(files_.other)) {
                EXPECT_EQ(readFileBytes(files_.other), oldOther_) << "the other copy changed";
            } else {
                EXPECT_EQ(journalNow, Is::New) << "the other copy went before the journal held its days";
            }
        }
        if (!result.killed && result.exitCode != TOOL_OK) {
            EXPECT_EQ(result.exitCode, TOOL_FAILED) << "a failed write is a failure, not a crash";
            EXPECT_NE(result.output.find(std::strerror(fault.error)), std::string::npos) << "the reason is told";
        }

        for (const std::string& path : leftovers()) {
            // A kill between naming the whole new file and renaming it over
            // its target leaves the name (a named file: from its start); so
            // does a disk that fails the rename and then the name's removal
            // too, but empty. The next run on the target removes any.
            const Target* target = replacing(path);
            const bool emptied = fault.fault == Fault::ShortThenFail && target != nullptr && fileSizeOf(path) == 0;
            const bool interrupted =
                result.killed && target != nullptr && (named() || whatIs(*target, path) == Is::New);
            EXPECT_TRUE(result.killed ? interrupted : emptied) << "left behind: " << path;
        }
        for (const std::string& path : filesBelow(root_)) {
            const Target* target = path == output_.path ? &output_ : replacing(path);
            const bool plainByDesign = target != nullptr && target->plaintext &&
                                       (path == output_.path || (result.killed && (named() || whatIs(*target, path) == Is::New)));
            if (!plainByDesign) {
                EXPECT_FALSE(holdsSecret(readFileBytes(path))) << "plaintext in " << path;
            }
        }
        EXPECT_EQ(result.output.find(SECRET), std::string::npos) << "plaintext in a message";
    }

    // The next run that replaces the same targets removes what an
    // interrupted one left. Returns whether there was something.
    bool checkLeftoversGoNext() {
        const std::vector<std::string> left = leftovers();
        if (left.empty()) return false;
        // Later, as a user's next command is: older than that run.
        const std::timespec earlier{::time(nullptr) - 10, 0};
        const std::timespec times[2] = {earlier, earlier};
        for (const std::string& path : left) {
            EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
        }
        putBackTargets();
        const RunResult next = run(countCalls(root_));
        EXPECT_EQ(next.exitCode, TOOL_OK) << next.output;
        EXPECT_EQ(leftovers(), std::vector<std::string>{}) << "the next run leaves them";
        return true;
    }

    TempDir dir_;
    TempDir elsewhere_;
    std::string root_;  // the writes below it are counted
    Files files_;
    std::vector<std::string> environment_;
    Target journal_;
    Target output_;
    std::vector<Target> backups_;
    Bytes oldOther_;
    int writes_ = 0;
};

TEST_P(ToolWriteFaultTest, KilledBeforeEachWrite) {
    int namedLeftovers = 0;
    const int killed = killBeforeEachWrite(
        [&] { prepare(); }, [&](const Plan& plan) { return run(plan); },
        [&](int n, const RunResult& result) {
            checkFiles(n, result, killBefore(n));
            if (checkLeftoversGoNext()) ++namedLeftovers;
        },
        countCalls(root_));
    EXPECT_EQ(killed, writes_) << "a kill before each write the whole run makes";
    const int replaced = static_cast<int>(targets().size()) - (journal_.written ? 0 : 1);
    if (named()) {
        EXPECT_GT(namedLeftovers, replaced) << "the run wrote named files";
    } else {
        EXPECT_LE(namedLeftovers, replaced) << "only the step from a name to the target's leaves one";
    }
}

TEST_P(ToolWriteFaultTest, EachWriteFailed) {
    const Plan faults[] = {failCall(0, ENOSPC, root_), failCall(0, EIO, root_), cutCall(0, EIO, root_)};
    for (const Plan& fault : faults) {
        const int struck = failEachWrite(
            [&] { prepare(); }, [&](const Plan& plan) { return run(plan); },
            [&](int n, const RunResult& result) {
                EXPECT_FALSE(result.killed);
                checkFiles(n, result, fault);
                checkLeftoversGoNext();
            },
            fault);
        EXPECT_EQ(struck, writes_) << planText(fault);
    }
}

// Every command on each kind, but: harden on a legacy journal, unharden on
// a hardened one; and a hardened journal written anew at today's cost, its
// backups with it, is harden's run, reading one and its backups unharden's.
std::vector<std::tuple<Command, bool, JournalKind>> faultCases() {
    std::vector<std::tuple<Command, bool, JournalKind>> cases;
    for (const Command& command : COMMANDS) {
        const std::string name = command.name;
        for (const JournalKind kind : BOTH_KINDS) {
            if (name == "harden" && kind != JournalKind::Legacy) continue;
            if (name == "unharden" && kind != JournalKind::Hardened) continue;
            if (command.rekeys && kind == JournalKind::Hardened && name != "unharden") continue;
            for (const bool named : {false, true}) cases.emplace_back(command, named, kind);
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Commands, ToolWriteFaultTest, testing::ValuesIn(faultCases()),
                         [](const testing::TestParamInfo<std::tuple<Command, bool, JournalKind>>& run) {
                             return std::string(std::get<0>(run.param).name) +
                                    (std::get<1>(run.param) ? "_named_" : "_unnamed_") +
                                    kindName(std::get<2>(run.param));
                         });

}  // namespace
}  // namespace velk
