/*
 * Builds journals record by record, some sound and some damaged in one chosen way, and holds the
 * tool's verify command to the exit code and the report texts each should give. The parameterized
 * test writes the bytes of a table entry to path_, runs verify on them and then opens the same
 * file with velk's own Journal, so that the tool's verdict and the program's behaviour cannot
 * drift apart. Three tests of their own follow the table: records of another kind, a journal that
 * is open elsewhere, and paths that hold no journal file.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>

#include "ToolError.h"
#include "journal/Exception.h"
#include "testing/TestDays.h"
#include "testing/ToolTestSupport.h"

namespace velk {
namespace {

// Clearing the flags is all that makes a record dead; sizes and day stay those of a live one, so
// it takes the same room in the file.
RecordHeader deadHeader(DayKey key, std::uint32_t dataLength) {
    RecordHeader header = freshHeader(key, dataLength);
    header.flags = 0;
    return header;
}

struct VerifyCase {
    const char* name;
    std::function<Bytes(RecordFileBuilder&)> build;
    // TOOL_OK also covers what an interrupted write or save leaves behind, TOOL_FAILED means
    // damage under the right password, and TOOL_UNREADABLE that no journal could be read at all.
    int code;
    std::vector<std::string> expected;  // each somewhere in the report or the error
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// VerifyCase; failures then show the case's name instead of a dump of the object.
void PrintTo(const VerifyCase& verifyCase, std::ostream* out) { *out << verifyCase.name; }

// Each case on a journal of each kind: the same records behind a preamble.
class VerifyTest : public ToolTest, public testing::WithParamInterface<std::tuple<VerifyCase, JournalKind>> {
protected:
    // GetParam() is static, so it may be called here although the WithParamInterface base is
    // constructed only after ToolTest.
    VerifyTest() : ToolTest(std::get<1>(GetParam())) {}
    static const VerifyCase& fixture() { return std::get<0>(GetParam()); }
};

// Whether velk itself, which opens its journal for writing, takes the file.
bool velkOpens(const std::string& path, JournalKey key) {
    try {
        Journal journal(path, key);
        return true;
    } catch (const Exception&) {
        // Only velk's own Exception counts as a refusal; anything else that is thrown escapes and
        // fails the test.
        return false;
    }
}

TEST_P(VerifyTest, ReportsWhatTheFileHolds) {
    RecordFileBuilder builder(cipher_);
    writeRecordBytes(path_, fixture().build(builder));
    const ToolRun result = run({"verify"});
    EXPECT_EQ(result.code, fixture().code) << result.out << result.err;
    for (const std::string& text : fixture().expected) {
        // Report and error output are searched as one text, so an entry need not say which of the
        // two a message goes to; the order of the messages is not checked.
        EXPECT_NE((result.out + result.err).find(text), std::string::npos)
            << "missing: " << text << "\n" << result.out << result.err;
    }
    // What verify says of velk, velk's own Journal does.
    if (result.code == TOOL_OK || result.out.find("velk opens this file") != std::string::npos) {
        // Runs after verify has read the file, since this opens it for writing. A report with
        // neither phrase and a code other than TOOL_OK leaves velk's side unchecked.
        EXPECT_TRUE(velkOpens(path_, cipher_)) << result.out;
    } else if (result.out.find("velk cannot open this file") != std::string::npos) {
        EXPECT_FALSE(velkOpens(path_, cipher_)) << result.out;
    }
}

// Offsets: each text of up to 15 bytes takes 64 + 16 + 256 = 336 bytes.
const VerifyCase VERIFY_CASES[] = {
    {"Healthy",
     [](RecordFileBuilder& b) {
         b.addText(D1, "one");
         // The dead copy lies at offset 336 and fills 64 + 272 = 336 bytes, the figure the report
         // gives for dead copies.
         b.add(deadHeader(D2, 4), textBytes("old"));
         b.addText(D2, "two");
         return b.bytes();
     },
     TOOL_OK, {"Records: 3 (2 live, 1 dead); dead copies hold 336 bytes", "Healthy"}},
    {"Empty", [](RecordFileBuilder& b) { return b.bytes(); }, TOOL_OK, {"Records: 0", "Healthy"}},
    {"WrongPassword",
     [](RecordFileBuilder&) {
         // The given builder stays unused: these records are encrypted under another password, so
         // none of their headers shows its signature under the test's own key.
         PasswordCipher other(u"another password");
         RecordFileBuilder foreign(other);
         foreign.addText(D1, "one");
         foreign.addText(D2, "two");
         return foreign.bytes();
     },
     TOOL_UNREADABLE, {"is incorrect.", "No header in the file shows the signature"}},
    {"CutTail",
     [](RecordFileBuilder& b) {
         b.addText(D1, "one");
         // 40 bytes are fewer than a 64-byte header, so no record can begin here and the tail
         // passes for an interrupted write.
         b.addRaw(Bytes(40, 0x11));
         return b.bytes();
     },
     TOOL_OK,
     {"at offset 336: 40 bytes at the end of the file that an interrupted write left", "Healthy", "Records: 1 (1 live"}},
    {"BodyCutOff",
     [](RecordFileBuilder& b) {
         b.addText(D1, "one");
         // The last argument cuts the body to 100 of its 272 bytes: 64 + 100 = 164 bytes are left
         // behind offset 336.
         b.add(freshHeader(D2, 4), textBytes("two"), 100);
         return b.bytes();
     },
     TOOL_OK, {"at offset 336: 164 bytes at the end of the file that an interrupted write left", "Healthy"}},
    {"BadHeaderInTheMiddle",
     [](RecordFileBuilder& b) {
         b.addText(D1, "one");
         b.addText(D2, "two");
         b.addText(D3, "three");
         Bytes bytes = b.bytes();
         // Wipes the whole second header. The expected search starts at 64, right behind the first
         // header, not at 336, so it would also find a header inside the body the first record
         // claims; the next one is the third, at 2 * 336 = 672.
         damageBytes(bytes, 336, 64);
         return bytes;
     },
     TOOL_FAILED,
     {"at offset 336: no header where one should be; searched on from offset 64, next header at offset 672",
      "the password is right", "velk cannot open this file"}},
    {"FirstHeaderDamaged",
     [](RecordFileBuilder& b) {
         b.addText(D1, "one");
         b.addText(D2, "two");
         Bytes bytes = b.bytes();
         // The intact second header at 336 still shows its signature, which tells this file from
         // one under a wrong password.
         damageBytes(bytes, 0, 64);
         return bytes;
     },
     TOOL_FAILED, {"at offset 0: no header where one should be", "the password is right"}},
    {"OnlyTheSignatureDamaged",
     [](RecordFileBuilder& b) {
         b.addText(D1, "one");
         b.addText(D2, "two");
         b.addText(D3, "three");
         Bytes bytes = b.bytes();
         // Only the first 16-byte block is hit. The blocks with the sizes and flags still decrypt,
         // so the record is counted and all three are live.
         damageBytes(bytes, 336, 16);
         return bytes;
     },
     TOOL_FAILED, {"at offset 336: the header's signature is damaged", "Records: 3 (3 live"}},
    {"TwoLiveCopies",
     [](RecordFileBuilder& b) {
         b.addText(D1, "old text");
         b.addText(D2, "two");
         b.addText(D1, "new text");
         return b.bytes();
     },
     TOOL_OK,
     {"at offset 0: 2 live copies of Thursday, January 11, 2024, at offsets 0, 672: an interrupted save left them; "
      "the whole one at offset 672 is the one read",
      "Healthy"}},
    {"TwoLiveCopiesTheNewerTorn",
     [](RecordFileBuilder& b) {
         b.addText(D1, "old text");
         b.addText(D2, "two");
         // These 9 bytes end in the zero byte a text needs, and 0xFF never occurs in UTF-8, so the
         // encoding is the only thing wrong. The newer copy is therefore passed over for the older
         // one at offset 0.
         b.add(freshHeader(D1, 9), Bytes{'n', 0xFF, 'w', ' ', 't', 'e', 'x', 't', 0});
         b.addText(D3, "three");
         return b.bytes();
     },
     TOOL_FAILED,
     {"at offset 0: 2 live copies of Thursday, January 11, 2024, at offsets 0, 672: an interrupted save left them; "
      "the whole one at offset 0 is the one read",
      "at offset 672: text (Thursday, January 11, 2024) is not valid UTF-8"}},
    {"SizesContradict",
     [](RecordFileBuilder& b) {
         RecordHeader tooLong = freshHeader(D1, 4);
         tooLong.dataLength = 300;  // allocatedSize is 272
         b.add(tooLong, textBytes("one"));
         RecordHeader odd = freshHeader(D2, 4);
         // 270 is 16 * 16 + 14. The first record keeps its allocatedSize of 272, so this header is
         // still found at 64 + 272 = 336.
         odd.allocatedSize = 270;
         b.add(odd, textBytes("two"));
         return b.bytes();
     },
     TOOL_FAILED,
     {"at offset 0: dataLength 300 is more than allocatedSize 272",
      "at offset 336: allocatedSize 270 is not a multiple of 16"}},
    {"TextsThatAreNoTexts",
     [](RecordFileBuilder& b) {
         // A dataLength of 3 covers just the letters; a text's length includes its closing zero
         // byte, as the 4 for "one" does.
         b.add(freshHeader(D1, 3), Bytes{'a', 'b', 'c'});
         b.add(freshHeader(D2, 4), Bytes{'x', 0xFF, 'y', 0});
         b.addText(D3, "three");
         return b.bytes();
     },
     TOOL_FAILED,
     {"at offset 0: text (Thursday, January 11, 2024) has no zero byte at its end",
      "at offset 336: text (Friday, January 12, 2024) is not valid UTF-8: first bad byte at text offset 1"}},
    {"DamagedSizeHidesRecords",
     [](RecordFileBuilder& b) {
         // A body that runs past the end is an interrupted write when nothing follows, as in
         // BodyCutOff; here the second header at 336 proves that the size is wrong.
         b.addText(D1, "one");
         b.addText(D2, "two");
         Bytes bytes = b.bytes();
         // The block with allocatedSize (bytes 16-31 of the header) becomes noise.
         damageBytes(bytes, 16, 16);
         return bytes;
     },
     TOOL_FAILED,
     {"at offset 0: its body would run past the end of the file, yet a header follows at offset 336: its size is damaged",
      "velk cannot open this file"}},
    {"SizeRunsPastTheEndOverAShortTail",
     [](RecordFileBuilder& b) {
         b.addText(D1, "one");
         RecordHeader tooLarge = freshHeader(D2, 4);
         tooLarge.allocatedSize = 4096;
         // All 272 body bytes are written, so the file goes on at 672, while the header claims a
         // body up to 336 + 64 + 4096 = 4496.
         b.add(tooLarge, textBytes("two"), 272);
         // Behind it, too little for a header but one block with the signature.
         RecordHeader next = freshHeader(D3, 4);
         Bytes head(HEADER_SIZE);
         encodeHeader(next, head.data());
         b.key().encrypt(head.data(), head.data(), 1);
         // With these 32 bytes the file ends at 704, half a header behind the record.
         b.addRaw(Bytes(head.begin(), head.begin() + 32));
         return b.bytes();
     },
     TOOL_FAILED, {"at offset 336: body cut off by the end of the file", "velk cannot open this file"}},
    {"SizeHidesTheRecordBehind",
     [](RecordFileBuilder& b) { return sizeHidesTheSecondDay(b); },
     TOOL_FAILED, {"at offset 0: a record's size hides the record at offset 336", "velk opens this file"}},
    {"LastDayOfALeapYear",
     [](RecordFileBuilder& b) {
         // Days count from 0, so 365 is the 366th day, which only a leap year has.
         b.addText(day(2024, 365), "New Year's Eve");
         return b.bytes();
     },
     TOOL_OK, {"Healthy"}},
    {"ReservedBytesSet",
     [](RecordFileBuilder& b) {
         RecordHeader header = freshHeader(D1, 4);
         header.reserved2[3] = 1;
         b.add(header, textBytes("one"));
         return b.bytes();
     },
     TOOL_FAILED, {"at offset 0: reserved header bytes are not zero"}},
    {"EmptyLiveBody",
     [](RecordFileBuilder& b) {
         // Even an empty text would hold its closing zero byte, so a live record with dataLength 0
         // is damage.
         b.add(freshHeader(D1, 0), Bytes{});
         b.addText(D2, "two");
         return b.bytes();
     },
     TOOL_FAILED, {"at offset 0: live text (Thursday, January 11, 2024) with no data at all"}},
    {"ShortFileThatIsNoJournal",
     [](RecordFileBuilder& b) {
         // These 14 bytes are too short for a header, yet with no sound record before them they
         // are not taken for an interrupted tail.
         b.addRaw(textBytesOf("not a journal\n"));
         return b.bytes();
     },
     TOOL_UNREADABLE, {"is incorrect."}},
};

INSTANTIATE_TEST_SUITE_P(Fixtures, VerifyTest, testing::Combine(testing::ValuesIn(VERIFY_CASES), testing::ValuesIn(BOTH_KINDS)),
                         [](const auto& run) {
                             // GoogleTest wants unique names of letters, digits and underscores;
                             // the kind's name keeps the two runs of a case apart.
                             return std::string(std::get<0>(run.param).name) + kindName(std::get<1>(run.param));
                         });

// A header whose signature is sound but whose other fields are not as the
// journal writes them is damage, never counted as a record of another kind;
// a record of another kind whose header is sound is.
TEST_F(ToolTest, VerifyCountsDamagedHeadersAsDamageNotAsOtherRecords) {
    RecordFileBuilder builder(cipher_);
    builder.addText(D1, "one");
    RecordHeader damaged = freshHeader(D2, 4);
    damaged.recordType = 0x5EC7F00D;  // the type field is noise now
    // This byte gives the damage away: by its type alone the record would pass for one of another
    // kind.
    damaged.reserved1[3] = 0x9A;
    builder.add(damaged, textBytes("two"));
    builder.add(freshHeader(D3, 4, 7, 1), textBytes("kin"));
    builder.addText(D3, "three");
    builder.writeTo(path_);
    const ToolRun result = run({"verify"});
    EXPECT_EQ(result.code, TOOL_FAILED) << result.out;
    EXPECT_NE(result.out.find("at offset 336: reserved header bytes are not zero"), std::string::npos) << result.out;
    // Just the sound record at offset 672 is counted; a count of 2 would mean the damaged one at
    // 336 had slipped in.
    EXPECT_NE(result.out.find("1 record of another kind, kept\n"), std::string::npos) << result.out;
}

TEST_F(ToolTest, VerifyReadsAJournalThatVelkHasOpen) {
    writeJournal(path_, {{D1, "one"}, {D2, "two"}});
    PasswordCipher key(TEST_PASSWORD);
    Journal open(path_, key);  // holds the lock, as velk does
    // The Journal lives until the test ends, so its lock is held during the whole run and verify
    // must manage without it.
    const ToolRun result = run({"verify"});
    EXPECT_EQ(result.code, TOOL_OK) << result.err;
    EXPECT_NE(result.out.find("Records: 2 (2 live, 0 dead)"), std::string::npos) << result.out;
}

// A missing file, a folder, a FIFO (whose opening would wait for a writer)
// and a device are no journals: every command says so at once.
TEST_F(ToolTest, WhatIsNoJournalFileIsUnreadable) {
    const std::string fifo = dir_.file("fifo");
    // An ASSERT, because without the FIFO the loop below would test a missing file instead.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A writing command that took a device for its journal would rename a
    // new file over it: only the reading ones are given /dev/null, since one
    // check serves them all.
    const std::vector<const char*> reading = {"verify", "export"};
    const std::vector<const char*> every = {"verify", "export", "compact", "rekey"};
    const struct {
        std::string name;
        const char* why;
        // A reference, so the vectors must be declared before the table and outlive it.
        const std::vector<const char*>& commands;
    } files[] = {{path_, "No such file or directory", every},
                 {dir_.path(), "Is a directory", every},
                 {fifo, "it is a FIFO (a named pipe), not a journal file.", every},
                 {"/dev/null", "it is a device, not a journal file.", reading}};
    for (const auto& file : files) {
        for (const char* command : file.commands) {
            const ToolRun result = runVelkToolInChild({command, file.name}, TEST_PASSWORD_LINE, {}, 10);
            EXPECT_EQ(result.code, TOOL_UNREADABLE) << command << " " << file.name;
            EXPECT_NE(result.err.find("Can't open \"" + file.name + "\": " + file.why), std::string::npos)
                << result.err;
        }
    }
}

}  // namespace
}  // namespace velk
