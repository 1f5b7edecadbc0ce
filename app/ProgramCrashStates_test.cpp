// velk's own saves under a power cut: the real program (the harness that
// plays a user, offscreen) types into today and saves, with every call it
// makes below the scene's folder traced; then every state that a power cut
// at any moment of the run can leave is built and opened with a fresh
// Journal (CrashCheck.h). The day's backup lies in a data folder inside the
// traced one, so that backups are judged too.
//
// scripts/crash-states.sh prints what each run finds.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "crypto/PasswordCipher.h"
#include "journal/Backups.h"
#include "journal/Journal.h"
#include "journal/JournalKey.h"
#include "testing/CrashRuns.h"
#include "testing/JournalTestSupport.h"
#include "testing/TestDays.h"

namespace velk {
namespace {

using namespace crashtrace;

// Today is fixed through the harness's clock: Monday, June 15, 2026 at noon.
constexpr std::time_t NOON = 1781524800;
constexpr DayKey TODAY_FIXED = makeDayKey(2026, 165);
constexpr char16_t PASSWORD[] = u"secret";

// Every text holds this, so that every file can be searched for plaintext.
const std::string MARKER = "typed in the run";

// Words of prose, as long as asked, with the marker in front.
std::string words(std::size_t length) {
    static const std::string PROSE = " the stone letter rain fox ran over the hill and came back";
    std::string text = MARKER;
    while (text.size() < length) text += PROSE;
    text.resize(length);
    return text;
}

// 170 bytes: the earlier day's record ends at byte 496, so that today's
// header straddles the first sector boundary.
const std::string EARLIER_TEXT = words(170);
const std::string SMALL = words(416);
const std::string LARGE = words(5500);

struct Day {
    DayKey day;
    std::string text;
};

struct SaveRun {
    const char* name;
    std::vector<Day> start;  // none: no journal file
    std::vector<std::string> actions;
    std::string today;  // today's text once the run is done; "": none
    // Another program's journal, "other.db", that an action puts at the
    // journal's path: then today goes into the conflict copy beside it.
    std::vector<Day> other = {};
    // Conflict copies beside the journal as the run starts, by name.
    std::vector<std::pair<std::string, std::vector<Day>>> copies = {};
};

// With the fixed clock, velk's conflict copy of j.db has this name.
const char* const CONFLICT_COPY = "j.db.conflict-20260615-120000";

const std::string TYPED = " and " + MARKER;

constexpr DayKey LAPTOP_DAY = makeDayKey(2026, 160);
constexpr DayKey PHONE_DAY = makeDayKey(2026, 161);

const SaveRun RUNS[] = {
    {"first_text_of_a_new_journal", {}, {"type:" + MARKER, "key:Esc"}, MARKER},
    {"first_text_of_today", {{EARLIER, EARLIER_TEXT}}, {"type:" + MARKER, "key:Esc"}, MARKER},
    {"small_text_in_place_words_at_the_end", {{EARLIER, EARLIER_TEXT}, {TODAY_FIXED, SMALL}},
     {"key:Ctrl+End", "type:" + TYPED, "key:Esc"}, SMALL + TYPED},
    {"small_text_in_place_words_at_the_start", {{EARLIER, EARLIER_TEXT}, {TODAY_FIXED, SMALL}},
     {"key:Ctrl+Home", "type:Early ", "key:Esc"}, "Early " + SMALL},
    {"large_text_in_place_words_at_the_end", {{EARLIER, EARLIER_TEXT}, {TODAY_FIXED, LARGE}},
     {"key:Ctrl+End", "type:" + TYPED, "key:Esc"}, LARGE + TYPED},
    {"large_text_in_place_words_at_the_start", {{EARLIER, EARLIER_TEXT}, {TODAY_FIXED, LARGE}},
     {"key:Ctrl+Home", "type:Early ", "key:Esc"}, "Early " + LARGE},
    {"grown_past_its_reserve_and_moved", {{EARLIER, EARLIER_TEXT}, {TODAY_FIXED, words(100)}},
     {"key:Ctrl+End", "type:" + words(300), "key:Esc"}, words(100) + words(300)},
    {"todays_text_removed", {{EARLIER, EARLIER_TEXT}, {TODAY_FIXED, SMALL}},
     {"key:Ctrl+A", "key:Delete", "key:Esc"}, ""},
    {"two_autosaves", {{EARLIER, EARLIER_TEXT}},
     {"type:" + MARKER, "autosave", "type:" + TYPED, "autosave", "key:Esc"}, MARKER + TYPED},
    // The first save makes the file; the second must go on in it.
    {"two_autosaves_into_a_new_journal", {},
     {"type:" + MARKER, "autosave", "type:" + TYPED, "autosave", "key:Esc"}, MARKER + TYPED},
    // The whole journal goes beside a replacement that changed today, and
    // beside a cp over the open file (from the run's backup), today's text
    // then written into the copy.
    {"replaced_and_saved_into_a_conflict_copy", {{EARLIER, EARLIER_TEXT}, {TODAY_FIXED, SMALL}},
     {"key:Ctrl+End", "type:" + TYPED, "rename-over:OTHER", "key:Esc"}, SMALL + TYPED,
     {{TODAY_FIXED, words(200)}}},
    {"written_over_and_saved_into_a_conflict_copy", {{EARLIER, EARLIER_TEXT}, {TODAY_FIXED, SMALL}},
     {"key:Ctrl+End", "type:" + TYPED, "autosave", "copy-over:OTHER", "type:" + TYPED, "key:Esc"},
     SMALL + TYPED + TYPED, {{TODAY_FIXED, words(200)}}},
    // Two copies folded in as the window shows (Yes), today grown on one of
    // them, a day of its own on each; then a word typed and saved.
    {"conflict_copies_folded_in",
     {{EARLIER, EARLIER_TEXT}, {TODAY_FIXED, SMALL}},
     {"answer:Yes", "boxes:1", "key:Ctrl+End", "type:" + TYPED, "key:Esc"},
     SMALL + TYPED + TYPED,
     {},
     {{"j.sync-conflict-20260615-110000-ABCDEFG.db",
       {{EARLIER, EARLIER_TEXT}, {LAPTOP_DAY, words(120)}, {TODAY_FIXED, SMALL + TYPED}}},
      {"j.db.conflict-20260615-113000", {{PHONE_DAY, words(90)}}}}},
};

void PrintTo(const SaveRun& run, std::ostream* out) { *out << run.name; }

std::string realFolder(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) throw std::runtime_error("realpath failed: " + path);
    return resolved;
}

// A day's text as a fresh reading of the file sees it; "" when none.
std::string textIn(const std::string& path, DayKey day = TODAY_FIXED) {
    const KeyRule rule = keyRuleOf(path);
    const std::unique_ptr<PasswordCipher> cipher = cipherFor(PASSWORD, rule);
    Journal journal(path, {*cipher, rule}, {}, OpenMode::ReadOnly);
    journal.seekDay(day);
    std::string text(journal.recordLength(DAY_TEXT_TYPE, 0), '\0');
    if (text.empty()) return "";
    journal.readRecord(DAY_TEXT_TYPE, 0, reinterpret_cast<std::uint8_t*>(text.data()));
    text.pop_back();  // its zero byte
    return text;
}

// Each save on a journal of each kind: a new hardened journal is its
// preamble alone, which the first text's new file carries on.
class ProgramCrashStatesTest : public testing::TestWithParam<std::tuple<SaveRun, JournalKind>> {};

TEST_P(ProgramCrashStatesTest, EveryStateOfTheRunOpensWithEachDayAsASaveLeftIt) {
    const SaveRun& save = std::get<0>(GetParam());
    const TestKey key(PASSWORD, std::get<1>(GetParam()));
    const TempDir dir;
    const TempDir away;
    const std::string root = realFolder(dir.path());
    const std::string journal = root + "/j.db";
    const std::string data = root + "/data";
    if (key.rule()) RecordFileBuilder(key).writeTo(journal);
    if (!save.start.empty()) {
        Journal start(journal, key);
        for (const Day& day : save.start) writeText(start, day.day, day.text);
    }

    const std::string other = root + "/other.db";
    if (!save.other.empty()) {
        PasswordCipher cipher(PASSWORD);
        Journal made(other, cipher);
        for (const Day& day : save.other) writeText(made, day.day, day.text);
    }

    // The copies of a hardened journal carry its preamble.
    for (const auto& [name, days] : save.copies) {
        if (key.rule()) RecordFileBuilder(key).writeTo(root + "/" + name);
        Journal made(root + "/" + name, key);
        for (const Day& day : days) writeText(made, day.day, day.text);
    }

    writefaults::Program program;
    program.argv = {VELK_PROGRAM_HARNESS, "secret", journal};
    for (std::string action : save.actions) {
        if (const std::size_t at = action.find("OTHER"); at != std::string::npos) action.replace(at, 5, other);
        program.argv.push_back(action);
    }
    program.environment = {"TZ=UTC", "VELK_FIXED_CLOCK=" + std::to_string(NOON), "XDG_DATA_HOME=" + data,
                           "HOME=" + away.path(), "QT_QPA_PLATFORM=offscreen"};
    const std::string backups = BackupFolder(data + "/velk/backups", journal).path().substr(root.size() + 1);
    CrashCheck check;
    // What cp leaves in the journal's place, unsynced, is its own affair:
    // velk's files are the copy beside it and the backups.
    const bool writtenOver = std::any_of(save.actions.begin(), save.actions.end(),
                                         [](const std::string& action) { return action.starts_with("copy-over:"); });
    check.files = {{backups, Judged::Whole, true}};
    if (!writtenOver) check.files.push_back({"j.db", Judged::Days});
    if (!save.other.empty()) check.files.push_back({CONFLICT_COPY, Judged::Days});
    for (const auto& [name, days] : save.copies) check.files.push_back({name, Judged::Days});
    check.passwords = {PASSWORD};
    check.markers = {MARKER};

    const TracedRun traced = checkProgram(program, root, check);
    ASSERT_FALSE(traced.run.killed) << traced.run.output;
    ASSERT_EQ(traced.run.exitCode, 0) << traced.run.output;
    const std::string savedInto = save.other.empty() ? journal : root + "/" + CONFLICT_COPY;
    ASSERT_EQ(textIn(savedInto), save.today) << "the run did not save what it was to";
    for (const auto& [name, days] : save.copies) {
        ASSERT_FALSE(std::filesystem::exists(root + "/" + name)) << name << " was not folded in and removed";
        for (const Day& day : days) {
            if (day.day != TODAY_FIXED) {
                ASSERT_EQ(textIn(journal, day.day), day.text) << name << " was not folded in";
            }
        }
    }
    ASSERT_EQ(traced.traceProblem, "") << "the trace, replayed, does not end as the run did";
    std::printf("%s", traced.findings.summary(save.name, examplesShown()).c_str());
    if (!traced.findings.allGood()) ADD_FAILURE() << "see the report above";
}

INSTANTIATE_TEST_SUITE_P(Saves, ProgramCrashStatesTest, testing::Combine(testing::ValuesIn(RUNS), testing::ValuesIn(BOTH_KINDS)),
                         [](const testing::TestParamInfo<std::tuple<SaveRun, JournalKind>>& run) {
                             return std::string(std::get<0>(run.param).name) + "_" + kindName(std::get<1>(run.param));
                         });

}  // namespace
}  // namespace velk
