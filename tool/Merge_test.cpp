/*
 * Runs the merge command end to end over real journal files in a scratch directory and judges it
 * by exit code, the texts on out and err, the journal's days or records read back, and the files
 * that remain. The fixture holds the paths of a journal and two copies; a test writes them, runs
 * the tool and reads the journal again. Tests that lower a resource limit run the tool in a child
 * process, so that the limit does not reach the test program. Each test runs once for each journal
 * kind, and any journal left open while the tool runs makes it refuse, so helpers close theirs
 * first.
 */
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>

#include <csignal>
#include <filesystem>
#include <sstream>

#include "Tool.h"
#include "ToolError.h"
#include "journal/TextJoin.h"
#include "testing/ToolTestSupport.h"
#include "testing/WriteFaults.h"

namespace velk {
namespace {

// The second argument counts the days of the year from zero: 350 is Thursday, December 17, 2026,
// so D2 to D5 are December 18 to 21. The expected output spells these dates out.
const DayKey D1 = day(2026, 350);
const DayKey D2 = day(2026, 351);
const DayKey D3 = day(2026, 352);
const DayKey D4 = day(2026, 353);
const DayKey D5 = day(2026, 354);
// Index 0 is January 1, so the merged days also cross a year's end.
const DayKey D6 = day(2027, 0);

// Base names only. They name the files in the scratch directory and are also the labels that a
// joined text gives its versions.
const std::string SYNCTHING = "velk.sync-conflict-20261221-101010-ABCDEFG.db";
const std::string DROPBOX = "velk (conflicted copy 2026-12-21).db";

// The block that a join writes for texts that differ: one introducing line for each version, then
// a single end line. The line break after a version is added here, so a text stored as "mine" plus
// a line break is expected as plain "mine".
std::string versions(const std::vector<std::pair<std::string, std::string>>& each) {
    std::string text;
    for (const auto& [label, version] : each) text += "--- from \"" + label + "\" ---\n" + version + "\n";
    return text + "--- end ---\n";
}

// The journal is path_, with the base name journal.db. The copies are only paths until a test
// writes them, so a test may leave one out or give it other content.
class MergeTest : public ToolKindTest {
protected:
    MergeTest() : syncthing_(dir_.file(SYNCTHING)), dropbox_(dir_.file(DROPBOX)) {}

    // Two conflict copies beside the journal: days equal, different, held in
    // another (written on), and days only one file has.
    void writeConflictCopies() {
        // Each day is one case: D1 is equal where present, D2 differs in all three files, D3 is
        // "short" in two and continued in the third, D4 is new and equal in both copies, D5 is the
        // journal's alone and D6 one copy's alone.
        writeJournal(path_, {{D1, "same"}, {D2, "mine\n"}, {D3, "short"}, {D5, "only mine"}});
        writeJournal(syncthing_, {{D1, "same"}, {D2, "theirs"}, {D3, "short, and written on"}, {D4, "new"}});
        writeJournal(dropbox_, {{D2, "third"}, {D3, "short"}, {D4, "new"}, {D6, "only here"}});
    }

    // The journal after all three files are folded together, zero byte of each text included. The
    // versions of D2 stand in the order of the command line, the journal's first, so this holds
    // for syncthing_ named before dropbox_.
    std::map<DayKey, Bytes> merged() const {
        return {{D1, textBytes("same")},
                {D2, textBytes(versions({{"journal.db", "mine"}, {SYNCTHING, "theirs"}, {DROPBOX, "third"}}))},
                {D3, textBytes("short, and written on")},
                {D4, textBytes("new")},
                {D5, textBytes("only mine")},
                {D6, textBytes("only here")}};
    }

    // Full paths, as the tool's messages show them; the labels inside a joined text are the base
    // names alone.
    std::string syncthing_;
    std::string dropbox_;
};

TEST_P(MergeTest, FoldsConflictCopiesInDayByDayAndAgainChangesNothing) {
    writeConflictCopies();
    const Bytes otherBytes = readFileBytes(syncthing_);
    ToolRun result = run({"merge", path_, syncthing_, dropbox_});
    ASSERT_EQ(result.code, TOOL_OK) << result.err;
    // D4 is in both copies but counts as one added day, with D6 as the other. The 2 the same are
    // D1 and D5, which get no line of their own.
    EXPECT_EQ(result.out,
              "joined  Friday, December 18, 2026\n"
              "longer  Saturday, December 19, 2026\n"
              "added   Sunday, December 20, 2026\n"
              "added   Friday, January 01, 2027\n"
              "2 copies merged into \"" + path_ + "\": 2 days added, 1 joined, 2 the same; "
              "1 day where one text holds the other: the longer kept.\n"
              "Two texts alone cannot tell a deletion from an addition: on the days marked \"longer\", "
              "words that one text lacks were kept.\n");
    EXPECT_EQ(readJournal(path_), merged());
    // Without --remove-merged a copy is only read, so its bytes must not change.
    EXPECT_EQ(readFileBytes(syncthing_), otherBytes);

    // A merge that writes puts a new file in the journal's place, so a different inode after the
    // repeated runs would give a rewrite away.
    struct stat before {}, after {};
    ::stat(path_.c_str(), &before);
    // The copies are also given in the other order: D2 already holds both of their versions, so
    // the order must not bring about a new join.
    for (const std::vector<std::string>& again : {std::vector<std::string>{"merge", path_, syncthing_, dropbox_},
                                                  std::vector<std::string>{"merge", path_, dropbox_, syncthing_}}) {
        result = run(again);
        ASSERT_EQ(result.code, TOOL_OK) << result.err;
        // The 4 the same are D1, D4, D5 and D6. D2 and D3 count as longer, because the journal's
        // text holds more than at least one copy's; it already has the longer text, so there is
        // still nothing to write.
        EXPECT_NE(result.out.find(": 0 days added, 0 joined, 4 the same; 2 days where one text holds the other"),
                  std::string::npos)
            << result.out;
        EXPECT_NE(result.out.find("Nothing to write"), std::string::npos) << result.out;
    }
    ::stat(path_.c_str(), &after);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(readJournal(path_), merged());
}

// The two runs of two computers behind one journal, as users met them.
TEST_P(MergeTest, CollisionsKeepEachSentenceOnceAndADeletionIsTold) {
    // Both grew the day from one text: the shared beginning stands once.
    writeJournal(path_, {{D1, "We walked to the lake. Anna came too."}});
    // Only what follows the shared first sentence differs, so only that goes into the versions.
    // The space after the shared sentence gives way to a line break, as the expected text below
    // shows.
    writeJournal(syncthing_, {{D1, "We walked to the lake. It rained all day."}});
    ToolRun result = run({"merge", path_, syncthing_});
    ASSERT_EQ(result.code, TOOL_OK) << result.err;
    EXPECT_NE(result.out.find("0 days added, 1 joined, 0 the same."), std::string::npos) << result.out;
    EXPECT_EQ(readJournal(path_)[D1],
              textBytes("We walked to the lake.\n" +
                        versions({{"journal.db", "Anna came too."}, {SYNCTHING, "It rained all day."}})));

    // One side cut the end of the day, the other wrote on: not "the same".
    std::filesystem::remove(path_);
    // Both files go, so the second half starts with D2 alone and its totals speak of one day.
    std::filesystem::remove(syncthing_);
    // The journal already has the longer text, so its content has no reason to change. The day
    // must be told all the same, since the copy's shorter text may be a deletion that the merge
    // does not carry over.
    writeJournal(path_, {{D2, "D1 keep this. D2 regret this. D3 and more."}});
    writeJournal(syncthing_, {{D2, "D1 keep this."}});
    result = run({"merge", path_, syncthing_});
    ASSERT_EQ(result.code, TOOL_OK) << result.err;
    // Position 0: the day's line comes before the totals.
    EXPECT_EQ(result.out.find("longer  "), 0u) << result.out;
    EXPECT_NE(result.out.find("0 the same; 1 day where one text holds the other: the longer kept."),
              std::string::npos) << result.out;
    EXPECT_NE(result.out.find("cannot tell a deletion from an addition"), std::string::npos) << result.out;
}

// velk's conflict copy, and Syncthing's copy of that copy: all folded in,
// each sentence once, and merging again changes nothing.
TEST_P(MergeTest, AChainOfConflictCopiesEndsWithEverySentenceOnce) {
    const std::string velkCopy = dir_.file("journal.db.conflict-20261225-090000");
    const std::string copyOfCopy = dir_.file("journal.db.sync-conflict-20261225-085111-JDXJQBN.conflict-20261225-090000");
    writeJournal(path_, {{D1, "We walked to the lake. Anna came too."}, {D2, "Quiet."}});
    writeJournal(velkCopy, {{D1, "We walked to the lake. It rained all day."}});
    // This text begins with the whole text of velkCopy and adds a sentence, while the journal
    // differs from both after the first sentence. A join that took the files pair by pair without
    // noticing this would repeat "It rained all day."
    writeJournal(copyOfCopy, {{D1, "We walked to the lake. It rained all day. We went home early."}, {D3, "Next."}});
    ToolRun result = run({"merge", "--remove-merged", path_, velkCopy, copyOfCopy});
    ASSERT_EQ(result.code, TOOL_OK) << result.err;
    const std::map<DayKey, Bytes> texts = readJournal(path_);
    // The stored text ends with a zero byte, which is left off here.
    const std::string day(texts.at(D1).begin(), texts.at(D1).end() - 1);
    for (const char* sentence : {"We walked", "Anna came", "It rained", "went home"}) {
        // The first search proves that the sentence survived, the second, from one byte further
        // on, that it stands only once. The layout of the joined text is left open.
        const std::size_t at = day.find(sentence);
        ASSERT_NE(at, std::string::npos) << sentence << " in " << day;
        EXPECT_EQ(day.find(sentence, at + 1), std::string::npos) << day;
    }
    EXPECT_EQ(texts.at(D3), textBytes("Next."));
    EXPECT_EQ(filesIn(dir_.path()), std::vector<std::string>{"journal.db"});
}

// Adds record number 0 of the given type to a day of an existing journal. The journal closes on
// return, which the merge needs: it refuses a journal that is still open elsewhere.
void writeRecord(const std::string& path, JournalKey key, DayKey day, std::uint32_t type, const Bytes& data) {
    Journal journal(path, key);
    journal.seekDay(day);
    journal.writeRecord(type, 0, data.data(), static_cast<std::uint32_t>(data.size()));
}

TEST_P(MergeTest, RecordsOfOtherKindsAreCarriedTheJournalsOwnFirst) {
    writeJournal(path_, {{D1, "one"}});
    writeJournal(syncthing_, {{D1, "one"}, {D2, "two"}});
    // The two type 7 records share day, type and number and differ in the last byte only, 3
    // against 4, so the merge has to choose one.
    writeRecord(path_, cipher_, D1, 7, {1, 2, 3});
    writeRecord(syncthing_, cipher_, D1, 7, {1, 2, 4});
    // D3 has a record but no text, and its data begins and ends with a zero byte, so it comes
    // through whole only if it is copied by length and not as text.
    writeRecord(syncthing_, cipher_, D3, 9, {0, 0xFF, 0});
    const ToolRun result = run({"merge", "--remove-merged", path_, syncthing_});
    ASSERT_EQ(result.code, TOOL_OK) << result.err;
    // The added day is D2. D3 does not count as a day, having no text, but its record is the one
    // added; the type 7 record is not counted, as the journal keeps its own.
    EXPECT_NE(result.out.find("1 day added, 0 joined, 1 the same; 1 record of other kinds added."),
              std::string::npos) << result.out;
    // The differing record is told on err, yet the exit code above is TOOL_OK: keeping the
    // journal's version is no failure.
    EXPECT_NE(result.err.find("record of type 7, number 0 for Thursday, December 17, 2026 that differs"),
              std::string::npos) << result.err;
    // A key is day, type and number; a day's text is itself a record, of type DAY_TEXT_TYPE and
    // number 0.
    const std::map<RecordKey, Bytes> expected = {{{D1, DAY_TEXT_TYPE, 0}, textBytes("one")},
                                                 {{D1, 7, 0}, {1, 2, 3}},
                                                 {{D2, DAY_TEXT_TYPE, 0}, textBytes("two")},
                                                 {{D3, 9, 0}, {0, 0xFF, 0}}};
    EXPECT_EQ(readRecords(path_), expected);
    // Its bytes of that record are nowhere else: the copy stays, and says why.
    EXPECT_TRUE(std::filesystem::exists(syncthing_));
    EXPECT_NE(result.out.find("\"" + syncthing_ + "\" was left: it holds a record of type 7, number 0 for Thursday, "
                              "December 17, 2026 that the journal keeps in another version."),
              std::string::npos) << result.out;
}

TEST_P(MergeTest, DryRunTellsAndWritesNothing) {
    writeConflictCopies();
    const Bytes original = readFileBytes(path_);
    // --dry-run wins over --remove-merged: runMerge clears its remove flag when both are given.
    const ToolRun result = run({"merge", "--dry-run", "--remove-merged", path_, syncthing_, dropbox_});
    ASSERT_EQ(result.code, TOOL_OK) << result.err;
    EXPECT_NE(result.out.find("joined  Friday, December 18, 2026\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("2 copies would be merged into"), std::string::npos) << result.out;
    EXPECT_EQ(readFileBytes(path_), original);
    // The journal and its two copies: nothing was removed, and no half-made replacement stays
    // beside them.
    EXPECT_EQ(filesIn(dir_.path()).size(), 3u);
}

TEST_P(MergeTest, RemoveMergedRemovesTheOthersOnceTheJournalIsWritten) {
    writeConflictCopies();
    const ToolRun result = run({"merge", "--remove-merged", path_, syncthing_, dropbox_});
    ASSERT_EQ(result.code, TOOL_OK) << result.err;
    EXPECT_EQ(readJournal(path_), merged());
    EXPECT_EQ(filesIn(dir_.path()), std::vector<std::string>{"journal.db"});
    // The totals come once the journal is on disk, the removals after them.
    EXPECT_LT(result.out.find("2 copies merged"), result.out.find("Removed \"" + syncthing_ + "\"."));

    // Nothing new in a copy: it is still removed, since the journal has it all.
    writeJournal(syncthing_, {{D1, "same"}});
    // The journal needs no change here, so runMerge takes its other branch: it checks that the
    // copy is still the file it read and syncs the journal's data before the copy goes.
    ASSERT_EQ(run({"merge", "--remove-merged", path_, syncthing_}).code, TOOL_OK);
    EXPECT_EQ(filesIn(dir_.path()), std::vector<std::string>{"journal.db"});
}

TEST_P(MergeTest, AFileThatDoesNotOpenOrIsDamagedStopsTheMergeWithItsName) {
    writeConflictCopies();
    const std::string otherPassword = dir_.file("other password.db");
    // The run supplies only the journal's password, which does not open this file, so the tool has
    // to ask for another.
    writeJournal(otherPassword, {{D6, "under another password"}}, u"another password");
    const std::string damaged = dir_.file("damaged.db");
    Bytes bytes = recordBytes(syncthing_);
    // "same" and its zero byte make 5 bytes, so they fit one block of 16. The file's first block
    // stays whole, so the password still opens the file and it is the damage that stops the merge,
    // not a wrong password.
    damageBytes(bytes, HEADER_SIZE + 16 + GROWTH_RESERVE, 8);  // the second header ("same" takes one block)
    writeRecordBytes(damaged, bytes);
    const std::string folder = dir_.file("folder");
    std::filesystem::create_directory(folder);
    const std::string link = dir_.file("link.db");
    // namedSources compares device and inode as stat gives them, and stat follows links, so this
    // name counts as the journal itself.
    std::filesystem::create_symlink("journal.db", link);
    struct Case {
        std::vector<std::string> arguments;
        int code;
        std::string message;
    };
    // The cases stop at different stages: too few operands, a missing file and repeated names
    // before any password is asked for, the folder when it is opened, the other password and the
    // damage during the survey.
    const std::vector<Case> cases = {
        // No terminal to ask the other file's password on.
        {{"merge", path_, syncthing_, otherPassword}, TOOL_FAILED, "There is no terminal"},
        {{"merge", "--remove-merged", path_, damaged}, TOOL_FAILED, "\"" + damaged + "\" is damaged"},
        {{"merge", path_, dir_.file("missing.db")}, TOOL_UNREADABLE, "missing.db"},
        {{"merge", path_, folder}, TOOL_UNREADABLE, "folder"},
        {{"merge", path_, syncthing_, syncthing_}, TOOL_USAGE, "is named twice"},
        {{"merge", path_, path_}, TOOL_USAGE, "\"" + path_ + "\" is the journal \"" + path_ + "\" itself"},
        {{"merge", path_, syncthing_, link}, TOOL_USAGE, "\"" + link + "\" is the journal \"" + path_ + "\" itself"},
        {{"merge", path_}, TOOL_USAGE, "too few arguments"},
    };
    const Bytes original = readFileBytes(path_);
    // Taken after all the odd files are made, so that both a file removed and one left behind by
    // the tool would show. The cases share these files, and each must leave them whole for the
    // next.
    const std::vector<std::string> files = filesIn(dir_.path());
    for (const Case& c : cases) {
        const ToolRun result = run(c.arguments);
        EXPECT_EQ(result.code, c.code) << c.message;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_EQ(readFileBytes(path_), original) << c.message;
        EXPECT_EQ(filesIn(dir_.path()), files) << c.message;
    }
}

// A copy whose password was changed elsewhere: its own password is asked
// once, and serves every file that it opens.
TEST_P(MergeTest, AsksOncePerPasswordForTheFilesTheJournalsDoesNotOpen) {
    writeJournal(path_, {{D1, "one"}});
    writeJournal(syncthing_, {{D2, "two"}}, u"changed elsewhere");
    writeJournal(dropbox_, {{D3, "three"}}, u"changed elsewhere");
    // This copy opens with the journal's own password though it comes after two that do not, so
    // the earlier password must still be tried once a second one is known.
    const std::string third = dir_.file("velk.db.conflict-20261222-070000");
    writeJournal(third, {{D4, "four"}});
    // The input has one line for each password, the journal's first. Two copies need the second
    // password but it is there only once, so the tool has to keep it for the next file.
    ToolRun result = runVelkTool({"merge", "--password-fd", "{fd}", "--other-password-fd", "{fd}", path_, syncthing_,
                                  dropbox_, third},
                                 "correct horse\nchanged elsewhere\n");
    ASSERT_EQ(result.code, TOOL_OK) << result.err;
    EXPECT_NE(result.out.find("3 days added"), std::string::npos) << result.out;
    EXPECT_EQ(readJournal(path_), (std::map<DayKey, Bytes>{{D1, textBytes("one")}, {D2, textBytes("two")},
                                                           {D3, textBytes("three")}, {D4, textBytes("four")}}));

    // On the terminal, the prompt names the file; a wrong answer names it too.
    std::filesystem::remove(path_);
    // Only the journal is made again. syncthing_ is still there under its own password, since the
    // run above removed nothing.
    writeJournal(path_, {{D1, "one"}});
    std::vector<std::string> prompts;
    std::ostringstream out, err;
    // One answer for each expected prompt: the journal's password, which is right, then a wrong
    // one for the copy.
    std::vector<std::string> answers = {"correct horse", "wrong"};
    ToolContext context{out, err, false, [&](const std::string& prompt, SecretLine& line) {
                            prompts.push_back(prompt);
                            line.clear();
                            for (const char c : answers[prompts.size() - 1]) line.append(c);
                            return true;
                        }};
    EXPECT_EQ(runTool({"merge", path_, syncthing_}, context), TOOL_UNREADABLE);
    // A wrong answer ends the run; the tool does not ask for the same file again.
    ASSERT_EQ(prompts.size(), 2u);
    EXPECT_EQ(prompts[1], "Password for \"" + syncthing_ + "\" (it does not open with the journal's): ");
    EXPECT_NE(err.str().find("The password supplied for \"" + syncthing_ + "\" is incorrect."), std::string::npos)
        << err.str();
    EXPECT_EQ(readJournal(path_), (std::map<DayKey, Bytes>{{D1, textBytes("one")}}));
}

TEST_P(MergeTest, RefusesWhileVelkHasTheJournalOrACopyToBeRemovedOpen) {
    writeConflictCopies();
    const Bytes original = readFileBytes(path_);
    // A copy is locked only because --remove-merged is given; otherwise it would just be opened
    // for reading. dropbox_ is not named in the run but counts among the three files below.
    for (const std::string& open : {path_, syncthing_}) {
        // Holds the file open during the run and lets it go at the end of each turn, so the second
        // turn meets only the copy's lock.
        Journal journal(open, cipher_);
        const ToolRun result = run({"merge", "--remove-merged", path_, syncthing_});
        EXPECT_EQ(result.code, TOOL_FAILED) << open;
        EXPECT_NE(result.err.find("Can't open \"" + open + "\": it is open in another velk or program."), std::string::npos)
            << result.err;
        EXPECT_EQ(readFileBytes(path_), original);
        EXPECT_EQ(filesIn(dir_.path()).size(), 3u);
    }
}

// Another program renames a file over the journal, or over a copy to be
// removed, while merge runs (here: while it asks for a password): nothing
// is written over the journal, nothing removed, and the file is named.
TEST_P(MergeTest, AFileReplacedWhileMergeRunsIsLeftAsTheOtherProgramLeftIt) {
    const std::string third = dir_.file("velk.db.conflict-20261222-070000");
    for (const bool journalReplaced : {true, false}) {
        SCOPED_TRACE(journalReplaced ? "the journal" : "a copy");
        writeJournal(path_, {{D1, "one"}});
        writeJournal(syncthing_, {{D2, "two"}});
        // Its own password brings a second prompt, which comes only after the journal and
        // syncthing_ have been surveyed. Whichever file is replaced then is one whose offsets the
        // tool already holds.
        writeJournal(third, {{D3, "three"}}, u"other");
        const std::string replaced = journalReplaced ? path_ : syncthing_;
        const std::string incoming = dir_.file("incoming");
        // D5 is in no other file, so writing over the journal or removing the copy would lose it.
        writeJournal(incoming, {{D1, "one"}, {D5, "written elsewhere meanwhile"}});
        const Bytes incomingBytes = readFileBytes(incoming);
        std::ostringstream out, err;
        int prompt = 0;
        ToolContext context{out, err, false, [&](const std::string&, SecretLine& line) {
                                const std::string answer = prompt++ == 0 ? "correct horse" : "other";
                                // prompt was already raised by the line above, so 2 means the
                                // second call. The rename puts another file under the same name,
                                // while the tool's earlier reading describes the old one.
                                if (prompt == 2) std::filesystem::rename(incoming, replaced);
                                line.clear();
                                for (const char c : answer) line.append(c);
                                return true;
                            }};
        EXPECT_EQ(runTool({"merge", "--remove-merged", path_, syncthing_, third}, context), TOOL_FAILED);
        EXPECT_NE(err.str().find("\"" + replaced + "\" was changed or replaced by another program meanwhile, so it "
                                 "was left as that program left it"),
                  std::string::npos) << err.str();
        // The totals are written only after the new journal is committed, so a refused run must
        // not claim a merge.
        EXPECT_EQ(out.str().find("merged into"), std::string::npos) << out.str();
        EXPECT_EQ(readFileBytes(replaced), incomingBytes);
        EXPECT_TRUE(std::filesystem::exists(third));
        // incoming has taken the place of the replaced file, so three names remain and no
        // replacement is left over.
        EXPECT_EQ(filesIn(dir_.path()).size(), 3u);
    }
}

TEST_P(MergeTest, AFailedWriteLeavesEveryFileAsItWas) {
    std::map<DayKey, std::string> days;
    for (unsigned d = 0; d < 40; ++d) days[day(2024, d)] = std::string(1000, static_cast<char>('a' + d % 26));
    writeJournal(path_, days);
    writeJournal(syncthing_, {{day(2025, 1), "new"}});
    const Bytes original = readFileBytes(path_);
    const ToolRun result = runVelkToolInChild({"merge", "--remove-merged", path_, syncthing_}, TEST_PASSWORD_LINE, [] {
        // A write past the size limit raises SIGXFSZ, which ends the process by default. Ignored,
        // it lets the write fail with EFBIG instead, the error that the tool has to report.
        std::signal(SIGXFSZ, SIG_IGN);
        // The 40 texts alone take 40000 bytes, far more than 8192, so a full replacement cannot be
        // written.
        const rlimit small{8192, 8192};
        ::setrlimit(RLIMIT_FSIZE, &small);
    });
    EXPECT_EQ(result.code, TOOL_FAILED);
    EXPECT_NE(result.err.find("Error while writing: File too large"), std::string::npos) << result.err;
    EXPECT_EQ(readFileBytes(path_), original);
    // The copy stays because the journal never took in its day, and the partly written replacement
    // is gone.
    EXPECT_EQ(filesIn(dir_.path()), (std::vector<std::string>{"journal.db", SYNCTHING}));
}

// Many small copies: read one at a time, with a few descriptors and little
// memory each.
TEST_P(MergeTest, HundredsOfCopiesNeedNeitherManyFilesNorMuchMemory) {
    writeJournal(path_, {{D1, "one"}});
    std::vector<std::string> arguments = {"merge", "--remove-merged", path_};
    for (unsigned i = 1; i <= 300; ++i) {
        const std::string copy = dir_.file("journal.db.conflict-20261222-070000-" + std::to_string(i));
        // Each copy has a day of its own, 1 to 300 of 2025, so a copy that was skipped would show
        // in the count of days.
        writeJournal(copy, {{day(2025, i), "copy " + std::to_string(i)}});
        arguments.push_back(copy);
    }
    const ToolRun result = runVelkToolInChild(
        arguments, TEST_PASSWORD_LINE,
        [] {
            // Far fewer descriptors than the 300 copies, so the run fails if the files are all
            // held open together.
            const rlimit files{64, 64};
            ::setrlimit(RLIMIT_NOFILE, &files);
#if !defined(__SANITIZE_ADDRESS__)
            // 400 MiB of address space. AddressSanitizer reserves far more than that for itself,
            // so the limit is left out in its builds.
            const rlimit memory{std::uint64_t{400} << 20, std::uint64_t{400} << 20};
            ::setrlimit(RLIMIT_AS, &memory);
#endif
        },
        120);
    ASSERT_EQ(result.code, TOOL_OK) << result.err;
    EXPECT_EQ(filesIn(dir_.path()), std::vector<std::string>{"journal.db"});
    const std::map<DayKey, Bytes> texts = readJournal(path_);
    // The 300 days of the copies and the journal's D1.
    EXPECT_EQ(texts.size(), 301u);
    EXPECT_EQ(texts.at(day(2025, 5)), textBytes("copy 5"));
}

// A journal name of any length the file system allows: the names that
// velk-tool makes beside it are shortened.
TEST_P(MergeTest, LongJournalNamesWork) {
    // A name of 243 bytes. File systems commonly allow 255, which leaves 12 for anything added to
    // it.
    const std::string longName = dir_.file(std::string(240, 'j') + ".db");
    writeJournal(syncthing_, {{D2, "two"}});
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named replacement" : "unnamed replacement");
        // In the first turn there is no such file, which remove accepts without an error.
        std::filesystem::remove(longName);
        writeJournal(longName, {{D1, "one"}});
        writefaults::Plan plan;
        // Set, this makes unnamed files unavailable, so the replacement needs a name of its own in
        // the directory, where the length of the journal's name matters.
        plan.noUnnamedFiles = named;
        writefaults::arm(plan);
        const ToolRun merged = runVelkTool({"merge", longName, syncthing_}, TEST_PASSWORD_LINE);
        // compact runs under the same plan, so its replacement meets the same limit on names.
        const ToolRun compacted = runVelkTool({"compact", longName}, TEST_PASSWORD_LINE);
        writefaults::disarm();
        EXPECT_EQ(merged.code, TOOL_OK) << merged.err;
        EXPECT_EQ(compacted.code, TOOL_OK) << compacted.err;
        EXPECT_EQ(readJournal(longName).size(), 2u);
        // The journal and the copy: a replacement that had a name must not be left under it.
        EXPECT_EQ(filesIn(dir_.path()).size(), 2u);
    }
}

TEST_P(MergeTest, ControlCharactersOfFileNamesAreShownEscaped) {
    // Escape followed by [2J is the sequence that clears a terminal's screen. The hex escape ends
    // at the bracket, which is no hex digit.
    const std::string odd = dir_.file("j\x1B[2J.db");
    writeJournal(odd, {{D1, "one"}});
    writeJournal(syncthing_, {{D2, "two"}});
    const ToolRun result = runVelkTool({"merge", "--remove-merged", odd, syncthing_}, TEST_PASSWORD_LINE);
    ASSERT_EQ(result.code, TOOL_OK) << result.err;
    EXPECT_EQ(result.out.find('\x1B'), std::string::npos);
    EXPECT_NE(result.out.find("j\\x1B[2J.db"), std::string::npos) << result.out;
    // The same check for err, on the path where a file cannot be opened.
    const ToolRun missing = runVelkTool({"merge", odd, dir_.file("missing\x1B.db")}, TEST_PASSWORD_LINE);
    EXPECT_EQ(missing.code, TOOL_UNREADABLE);
    EXPECT_EQ(missing.err.find('\x1B'), std::string::npos);
    EXPECT_NE(missing.err.find("missing\\x1B.db"), std::string::npos) << missing.err;
}

// Each file's key is made by its own rule from the one password: copies of
// either kind, each hardened one with a salt of its own, fold into a
// journal of either kind, which keeps its own.
TEST_P(MergeTest, CopiesOfEitherKindAndSaltFoldInWithOnePassword) {
    writeConflictCopies();
    std::remove(syncthing_.c_str());
    // Written again with the kind that the journal does not have, whichever kind this run of the
    // test is for.
    velk::writeJournal(syncthing_, {{D1, "same"}, {D2, "theirs"}, {D3, "short, and written on"}, {D4, "new"}},
                       TEST_PASSWORD, GetParam() == JournalKind::Legacy ? JournalKind::Hardened : JournalKind::Legacy);
    // The two lines are the password and its successor, the same words, so only the rule by which
    // the key is made changes.
    ASSERT_EQ(runVelkTool({"rekey", "--harden", "--new-password-fd", "{fd}", dropbox_}, "correct horse\ncorrect horse\n")
                  .code,
              TOOL_OK);
    // Beside a legacy journal the kind differs, beside a hardened one the salt. Either way the
    // copy needs a key made by its own rule.
    EXPECT_NE(keyRuleOf(dropbox_), keyRuleOf(path_));
    const KeyRule own = keyRuleOf(path_);
    const ToolRun result = run({"merge", path_, syncthing_, dropbox_});
    ASSERT_EQ(result.code, TOOL_OK) << result.err;
    EXPECT_EQ(readJournal(path_), merged());
    // The journal was written anew with days from the copies, but under the rule it had before.
    EXPECT_EQ(keyRuleOf(path_), own);
}

// Runs the whole suite for each kind in BOTH_KINDS; GetParam gives a test the kind at hand.
INSTANTIATE_TEST_SUITE_P(Kinds, MergeTest, testing::ValuesIn(BOTH_KINDS), kindTestName);

}  // namespace
}  // namespace velk
