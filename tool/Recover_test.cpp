/*
 * Runs recover on small journals that are built record by record and damaged at known offsets,
 * then checks the exit code, the report and the exact days in the new file. A table of cases runs
 * on both journal kinds through RecoverTest. Separate tests cover a header without its signature,
 * a damaged preamble, verify's report on a hardened key, and refusals that must leave the files
 * alone. The offsets follow from the sizes of the records before them, so a change of layout
 * shifts them.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "ToolError.h"
#include "testing/TestDays.h"
#include "testing/ToolTestSupport.h"

namespace velk {
namespace {

// build returns the damaged bytes, saved holds the texts that must be in the new journal and no
// others, and each string in expected has to occur somewhere in standard output.
struct RecoverCase {
    const char* name;
    std::function<Bytes(RecordFileBuilder&)> build;
    std::map<DayKey, std::string> saved;
    int code;
    std::vector<std::string> expected;  // in the report
};

// GoogleTest finds this through the type's namespace and prints the case's name in its messages
// instead of raw bytes.
void PrintTo(const RecoverCase& recoverCase, std::ostream* out) { *out << recoverCase.name; }

// Each of these records takes 336 bytes, which puts the headers at 0, 336 and 672. The cases below
// aim their damage by those offsets.
Bytes threeDays(RecordFileBuilder& b) {
    b.addText(D1, "one");
    b.addText(D2, "two");
    b.addText(D3, "three");
    return b.bytes();
}

// Each case on a journal of each kind: the same records behind a preamble.
class RecoverTest : public ToolTest, public testing::WithParamInterface<std::tuple<RecoverCase, JournalKind>> {
protected:
    RecoverTest() : ToolTest(std::get<1>(GetParam())) {}
    static const RecoverCase& fixture() { return std::get<0>(GetParam()); }
};

TEST_P(RecoverTest, SavesEveryDayThatCanStillBeRead) {
    RecordFileBuilder builder(cipher_);
    writeRecordBytes(path_, fixture().build(builder));
    // Kept to prove at the end that recover left the damaged source as it was.
    const Bytes original = readFileBytes(path_);
    const std::string target = dir_.file("new.db");
    const ToolRun result = run({"recover", path_, target});
    EXPECT_EQ(result.code, fixture().code) << result.out << result.err;
    for (const std::string& text : fixture().expected) {
        EXPECT_NE(result.out.find(text), std::string::npos) << "missing: " << text << "\n" << result.out;
    }
    std::map<DayKey, Bytes> expected;
    for (const auto& [key, text] : fixture().saved) expected[key] = textBytes(text);
    // Compares whole maps, so an extra day fails the test as well as a missing one.
    EXPECT_EQ(readJournal(target), expected);
    EXPECT_EQ(runVelkTool({"verify", target}, TEST_PASSWORD_LINE).code, TOOL_OK);
    if (!expected.empty()) {
        EXPECT_EQ(keyRuleOf(target), cipher_.rule()) << "the kind and the salt are kept";
    }
    EXPECT_EQ(readFileBytes(path_), original);
}

const RecoverCase RECOVER_CASES[] = {
    {"BadHeaderInTheMiddle",
     [](RecordFileBuilder& b) {
         Bytes bytes = threeDays(b);
         // All 64 bytes of the second header are hit, so the walk resumes at 672 and just the
         // middle day is lost.
         damageBytes(bytes, 336, 64);
         return bytes;
     },
     {{D1, "one"}, {D3, "three"}}, TOOL_FAILED,
     {"with 2 days", "offsets 336 to 672: no readable header"}},
    {"FirstHeaderBad",
     [](RecordFileBuilder& b) {
         Bytes bytes = threeDays(b);
         damageBytes(bytes, 0, 64);
         return bytes;
     },
     {{D2, "two"}, {D3, "three"}}, TOOL_FAILED, {"offsets 0 to 336"}},
    {"OnlyASignatureDamaged",
     [](RecordFileBuilder& b) {
         Bytes bytes = threeDays(b);
         // Hits the first 16-byte block alone, the one with the signature. The other fields are
         // sound and the next header lies where the size says, so the record is accepted and
         // nothing counts as lost.
         damageBytes(bytes, 336, 16);
         return bytes;
     },
     {{D1, "one"}, {D2, "two"}, {D3, "three"}}, TOOL_OK, {"with 3 days", "(3 whole, 0 in part)"}},
    {"CutTail",
     [](RecordFileBuilder& b) {
         b.addText(D1, "one");
         // Forty bytes are too few for a header, so they are a leftover tail behind the record and
         // give a note, not a failure.
         b.addRaw(Bytes(40, 0x11));
         return b.bytes();
     },
     {{D1, "one"}}, TOOL_OK, {"offset 336: the last 40 bytes, what an interrupted write left"}},
    {"BodyCutOff",
     [](RecordFileBuilder& b) {
         b.addText(D1, "one");
         const std::string longText = "the first sixteen bytes survive, the rest not";
         // The header claims 46 bytes, 45 of text and the zero, but 16 bytes of body are written.
         // Those 16 are saved, which ends the text at "sixtee".
         b.add(freshHeader(D2, static_cast<std::uint32_t>(longText.size() + 1)), textBytes(longText), 16);
         return b.bytes();
     },
     {{D1, "one"}, {D2, "the first sixtee"}}, TOOL_FAILED,
     {"(1 whole, 1 in part)", "Friday, January 12, 2024 (offset 336): 16 of 45 text bytes"}},
    {"TwoWholeLiveCopies",
     [](RecordFileBuilder& b) {
         b.addText(D1, "older");
         b.addText(D1, "newer");
         return b.bytes();
     },
     {{D1, "newer"}}, TOOL_OK, {"(offset 336): 2 live copies; saved this one"}},
    {"TheNewerCopyCutOff",
     [](RecordFileBuilder& b) {
         b.addText(D1, "older");
         // The later copy has a header and no body at all, so the whole older one at offset 0 is
         // chosen and nothing is reported lost.
         b.add(freshHeader(D1, 6), textBytes("newer"), 0);
         return b.bytes();
     },
     {{D1, "older"}}, TOOL_OK, {"(offset 0): 2 live copies; saved this one"}},
    {"DamagedSizeHidesTheRest",
     [](RecordFileBuilder& b) {
         Bytes bytes = threeDays(b);
         // The signature at 0 survives but the next 16 bytes are noise, so the header no longer
         // reads as a day's text. The first day is lost, while the two behind it are still found.
         damageBytes(bytes, 16, 16);
         return bytes;
     },
     {{D2, "two"}, {D3, "three"}}, TOOL_FAILED, {"offset 0: a record of another kind whose data cannot be read whole"}},
    {"SizeHidesTheSecondDay", [](RecordFileBuilder& b) { return sizeHidesTheSecondDay(b); },
     {{D1, "one"}, {D2, "two"}, {D3, "three"}}, TOOL_OK,
     {"with 3 days", "offset 0: a record's size hides the record at offset 336; what it hides is saved too"}},
};

INSTANTIATE_TEST_SUITE_P(Fixtures, RecoverTest, testing::Combine(testing::ValuesIn(RECOVER_CASES), testing::ValuesIn(BOTH_KINDS)),
                         [](const auto& run) {
                             // The name joins case and kind, because each test in a suite needs a
                             // name of its own.
                             return std::string(std::get<0>(run.param).name) + kindName(std::get<1>(run.param));
                         });

// A header whose signature block alone is damaged is still a record, but
// only while every other field holds a value the journal writes: one field
// off as well, and it is noise to be searched past, the day lost.
TEST_F(ToolTest, RecoverTakesAHeaderWithoutItsSignatureOnlyIfTheRestIsAsWritten) {
    const struct {
        const char* name;
        std::function<void(RecordHeader&)> change;
        bool kept;
    } cases[] = {
        {"the last day of a leap year", [](RecordHeader& h) { h.dayKey = day(2024, LAST_DAY_OF_YEAR); }, true},
        {"a day past a year's last", [](RecordHeader& h) { h.dayKey = day(2024, LAST_DAY_OF_YEAR + 1); }, false},
        {"a reserved byte set", [](RecordHeader& h) { h.reserved1[5] = 1; }, false},
        {"a flag besides live", [](RecordHeader& h) { h.flags |= 0x10; }, false},
        {"no data", [](RecordHeader& h) { h.dataLength = 0; }, false},
        {"more data than body", [](RecordHeader& h) { h.dataLength = h.allocatedSize + 1; }, false},
    };
    const std::string target = dir_.file("new.db");
    for (const auto& c : cases) {
        RecordFileBuilder b(cipher_);
        b.addText(D1, "one");
        RecordHeader middle = freshHeader(D2, 4);
        // Changed before the record is added, so the odd value is written as part of a proper
        // header and the damage below hits nothing but the signature.
        c.change(middle);
        b.add(middle, textBytes("two"));
        b.addText(D3, "three");
        Bytes bytes = b.bytes();
        damageBytes(bytes, 336, 16);
        writeFileBytes(path_, bytes);
        // recover refuses an existing target, so the file from the round before has to go.
        std::filesystem::remove(target);
        const ToolRun result = run({"recover", path_, target});
        EXPECT_EQ(result.code, c.kept ? TOOL_OK : TOOL_FAILED) << c.name << "\n" << result.out;
        std::map<DayKey, Bytes> expected = {{D1, textBytes("one")}, {D3, textBytes("three")}};
        if (c.kept) {
            // Filed under the changed header's day, because the first case moves the record from
            // D2 to the last day of 2024.
            expected[middle.dayKey] = textBytes("two");
        } else {
            EXPECT_NE(result.out.find("offsets 336 to 672: no readable header"), std::string::npos)
                << c.name << "\n" << result.out;
        }
        EXPECT_EQ(readJournal(target), expected) << c.name;
    }
}

// Without its preamble no key can be made: every command says so, before
// any password is asked, and writes nothing.
TEST_F(ToolTest, AHardenedJournalWhosePreambleIsDamagedSaysSo) {
    const TestKey hardened(TEST_PASSWORD, JournalKind::Hardened);
    RecordFileBuilder builder(hardened);
    builder.addText(D1, "one");
    builder.writeTo(path_);
    Bytes bytes = readFileBytes(path_);
    // One flipped bit is enough for the preamble to miss its check value.
    bytes[44] ^= 0x01;  // the salt
    writeFileBytes(path_, bytes);
    const std::string target = dir_.file("new.db");
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"recover", path_, target}, {"verify"}, {"export"}, {"compact"}}) {
        const ToolRun result = runVelkTool(command.size() == 1 ? std::vector<std::string>{command[0], path_} : command);
        EXPECT_EQ(result.code, TOOL_FAILED) << command[0];
        EXPECT_EQ(result.err, "velk-tool: The journal \"" + path_ +
                                  "\" is damaged: the preamble that says how its key is made (its first 64 bytes) "
                                  "does not match its check value, so no key can be made for it and nothing in it can "
                                  "be read. Every backup made since the journal was hardened begins with the same "
                                  "preamble (velk-tool backups lists them).\n")
            << command[0];
    }
    EXPECT_EQ(readFileBytes(path_), bytes);
    // The journal is still the lone file in the directory, so recover made no target.
    EXPECT_EQ(filesIn(dir_.path()), std::vector<std::string>{"journal.db"});
}

TEST_F(ToolTest, VerifyTellsAHardenedKeyAndWhereItsOffsetsCountFrom) {
    const TestKey hardened(TEST_PASSWORD, JournalKind::Hardened);
    RecordFileBuilder builder(hardened);
    builder.addText(D1, "one");
    builder.writeTo(path_);
    const ToolRun result = run({"verify"});
    EXPECT_EQ(result.code, TOOL_OK) << result.err;
    // The 400 bytes are the 64-byte preamble and one record of 336. The comparison stops at
    // "Records:", which leaves the rest of the report open.
    EXPECT_EQ(result.out.substr(0, result.out.find("Records:")),
              "Journal \"" + path_ + "\": 400 bytes\nHardened key: Argon2id, 64 KiB, 1 pass, 2 lanes; the offsets "
              "below count from the end of its 64-byte preamble.\n");
}

TEST_F(ToolTest, RecoverWritesOnlyANewFile) {
    writeJournal(path_, {{D1, "one"}});
    const std::string target = dir_.file("new.db");
    writeFileBytes(target, textBytesOf("someone's file"));
    ToolRun result = run({"recover", path_, target});
    EXPECT_EQ(result.code, TOOL_FAILED);
    EXPECT_NE(result.err.find("exists already"), std::string::npos) << result.err;
    EXPECT_EQ(readFileBytes(target), textBytesOf("someone's file"));

    // A wrong password must leave no new file behind, so other.db has to be missing from the
    // listing.
    const std::string other = dir_.file("other.db");
    result = run({"recover", path_, other}, "wrong\n");
    EXPECT_EQ(result.code, TOOL_UNREADABLE);
    EXPECT_EQ(filesIn(dir_.path()), (std::vector<std::string>{"journal.db", "new.db"}));
}

}  // namespace
}  // namespace velk
