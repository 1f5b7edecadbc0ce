#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>

#include "crypto/PasswordCipher.h"
#include "journal/Exception.h"
#include "journal/Journal.h"
#include "testing/JournalTestSupport.h"

namespace velk {
namespace {

constexpr DayKey D1 = makeDayKey(2005, 10);
constexpr DayKey D2 = makeDayKey(2005, 20);
constexpr DayKey D3 = makeDayKey(2005, 30);

std::vector<DayKey> daysOf(const Journal& journal) {
    std::vector<DayKey> days;
    for (const IndexEntry& entry : journal.index()) days.push_back(entry.dayKey);
    return days;
}

// The message of the Exception that opening raises, if any.
std::optional<std::u16string> openingError(const std::string& path, BlockCipher& cipher,
                                           OpenMode mode = OpenMode::ReadWrite) {
    try {
        Journal journal(path, cipher, {}, mode);
    } catch (const Exception& e) {
        EXPECT_EQ(e.code(), 0);
        return e.message();
    }
    return std::nullopt;
}

class JournalIndexTest : public ::testing::Test {
protected:
    TempDir dir_;
    std::string path_ = dir_.file("journal.db");
    PasswordCipher cipher_{u"secret"};
    RecordFileBuilder file_{cipher_};
};

TEST_F(JournalIndexTest, AMissingFileIsCreatedEmptyOwnerOnlyAndOpensWithAnyPassword) {
    {
        Journal journal(path_, cipher_);
        EXPECT_TRUE(journal.index().empty());
    }
    struct stat status {};
    ASSERT_EQ(::stat(path_.c_str(), &status), 0);
    EXPECT_EQ(status.st_size, 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    PasswordCipher other(u"another password");
    Journal journal(path_, other);
    EXPECT_FALSE(journal.seekDay(D1));
    EXPECT_EQ(journal.currentDay(), D1);
    EXPECT_FALSE(journal.previousDay());
    EXPECT_FALSE(journal.nextDay());
    EXPECT_FALSE(journal.findRecord(DAY_TEXT_TYPE, 0));
    ASSERT_EQ(journal.index().size(), 1u);
    EXPECT_TRUE(journal.index()[0].isPlaceholder());
}

TEST_F(JournalIndexTest, AWrongPasswordIsRejectedAndTheFileLeftAsItWas) {
    file_.addText(D1, "dear diary");
    file_.writeTo(path_);
    PasswordCipher wrong(u"terces");
    EXPECT_EQ(openingError(path_, wrong),
              u"The password supplied for \"" + toUtf16(path_) + u"\" is incorrect.");
    EXPECT_EQ(readFileBytes(path_), file_.bytes());
}

// The first header proves the key; a later one without the signature is
// damage, reported as such, live or dead, and the file is left as it was.
TEST_F(JournalIndexTest, AHeaderWithoutSignatureAfterTheFirstIsReportedAsDamage) {
    for (const std::uint32_t flags : {0u, RECORD_LIVE}) {
        RecordFileBuilder damagedFile(cipher_);
        damagedFile.addText(D1, "first");  // 64 + 272 bytes
        RecordHeader damaged = freshHeader(D2, 4);
        damaged.signature[7] ^= 0x40;
        damaged.flags = flags;
        damagedFile.add(damaged, textBytes("old"));
        damagedFile.addText(D3, "third");
        damagedFile.writeTo(path_);
        EXPECT_EQ(openingError(path_, cipher_),
                  u"The journal \"" + toUtf16(path_) +
                      u"\" is damaged: the record header at byte 336 does not show the journal's signature.")
            << "flags " << flags;
        EXPECT_EQ(readFileBytes(path_), damagedFile.bytes());
    }
}

TEST_F(JournalIndexTest, AWrongPasswordOnAFileWithSeveralRecordsIsStillAWrongPassword) {
    file_.addText(D1, "first");
    file_.addText(D2, "second");
    file_.writeTo(path_);
    PasswordCipher wrong(u"terces");
    EXPECT_EQ(openingError(path_, wrong),
              u"The password supplied for \"" + toUtf16(path_) + u"\" is incorrect.");
}

TEST_F(JournalIndexTest, APartialHeaderAtTheEndIsIgnored) {
    for (const std::size_t tail : {1, 16, 40, 63}) {
        RecordFileBuilder partial(cipher_);
        partial.addText(D1, "one");
        partial.addText(D2, "two");
        partial.addRaw(Bytes(tail, 0x5A));
        partial.writeTo(path_);
        const Journal journal(path_, cipher_);
        EXPECT_EQ(daysOf(journal), (std::vector<DayKey>{D1, D2})) << tail;
    }
}

TEST_F(JournalIndexTest, DeadRecordsStayOutOfTheIndex) {
    file_.addText(D1, "live");
    RecordHeader dead = freshHeader(D2, 5);
    dead.flags = 0;
    file_.add(dead, textBytes("dead"));
    file_.addText(D3, "live too");
    file_.writeTo(path_);
    const Journal journal(path_, cipher_);
    EXPECT_EQ(daysOf(journal), (std::vector<DayKey>{D1, D3}));
}

TEST_F(JournalIndexTest, OpeningSortsByDayTypeAndNumber) {
    const std::uint32_t o3 = file_.addText(D3, "three");
    const std::uint32_t o1b = file_.add(freshHeader(D1, 4, DAY_TEXT_TYPE, 1), textBytes("1b"));
    const std::uint32_t o1 = file_.addText(D1, "one");
    const std::uint32_t o2 = file_.addText(D2, "two");
    const std::uint32_t o1a = file_.add(freshHeader(D1, 4, 7, 0), textBytes("1a"));
    file_.writeTo(path_);
    const Journal journal(path_, cipher_);
    const std::vector<IndexEntry>& index = journal.index();
    const IndexEntry expected[] = {
        {D1, 7, 0, o1a}, {D1, DAY_TEXT_TYPE, 0, o1}, {D1, DAY_TEXT_TYPE, 1, o1b},
        {D2, DAY_TEXT_TYPE, 0, o2}, {D3, DAY_TEXT_TYPE, 0, o3},
    };
    ASSERT_EQ(index.size(), std::size(expected));
    for (std::size_t i = 0; i < index.size(); ++i) {
        EXPECT_EQ(index[i].dayKey, expected[i].dayKey) << i;
        EXPECT_EQ(index[i].recordType, expected[i].recordType) << i;
        EXPECT_EQ(index[i].recordNumber, expected[i].recordNumber) << i;
        EXPECT_EQ(index[i].offset, expected[i].offset) << i;
    }
}

TEST_F(JournalIndexTest, SeekDayInsertsOnePlaceholderWhereTheDayBelongs) {
    file_.addText(D1, "one");
    file_.addText(D3, "three");
    file_.writeTo(path_);
    Journal journal(path_, cipher_);
    const DayKey later = makeDayKey(2006, 0);
    EXPECT_FALSE(journal.seekDay(later));
    EXPECT_EQ(daysOf(journal), (std::vector<DayKey>{D1, D3, later}));
    EXPECT_TRUE(journal.seekDay(later));
    EXPECT_EQ(journal.index().size(), 3u);

    EXPECT_FALSE(journal.seekDay(D2));
    EXPECT_EQ(daysOf(journal), (std::vector<DayKey>{D1, D2, D3, later}));
    EXPECT_TRUE(journal.index()[1].isPlaceholder());
    EXPECT_EQ(journal.index()[1].recordType, 0u);
    EXPECT_FALSE(journal.seekDay(makeDayKey(2004, 364)));
    EXPECT_EQ(journal.index().front().dayKey, makeDayKey(2004, 364));
    EXPECT_EQ(journal.currentDay(), makeDayKey(2004, 364));
}

TEST_F(JournalIndexTest, SeekDayLandsOnTheFirstEntryOfTheDay) {
    file_.addText(D1, "before");
    for (std::uint32_t number = 0; number < 5; ++number) {
        file_.add(freshHeader(D2, 2, DAY_TEXT_TYPE, number), textBytes("x"));
    }
    file_.addText(D3, "after");
    file_.writeTo(path_);
    Journal journal(path_, cipher_);
    EXPECT_TRUE(journal.seekDay(D2));
    EXPECT_EQ(journal.currentDay(), D2);
    EXPECT_TRUE(journal.previousDay());
    EXPECT_EQ(journal.currentDay(), D1);
    EXPECT_TRUE(journal.nextDay());
    EXPECT_EQ(journal.currentDay(), D2);
    EXPECT_TRUE(journal.nextDay());
    EXPECT_EQ(journal.currentDay(), D3);  // all five entries of D2 passed over
    // Every record of the day is found from its first entry on.
    EXPECT_TRUE(journal.seekDay(D2));
    for (std::uint32_t number = 0; number < 5; ++number) {
        EXPECT_TRUE(journal.findRecord(DAY_TEXT_TYPE, number)) << number;
    }
    EXPECT_FALSE(journal.findRecord(DAY_TEXT_TYPE, 5));
}

TEST_F(JournalIndexTest, StepsAcrossAYearWithNothingInBetween) {
    const DayKey newYear2005 = makeDayKey(2005, 0);
    const DayKey newYear2006 = makeDayKey(2006, 0);
    file_.addText(newYear2006, "2006");
    file_.addText(newYear2005, "2005");
    file_.writeTo(path_);
    Journal journal(path_, cipher_);
    EXPECT_TRUE(journal.seekDay(newYear2005));
    EXPECT_TRUE(journal.nextDay());
    EXPECT_EQ(journal.currentDay(), newYear2006);
    EXPECT_TRUE(journal.previousDay());
    EXPECT_EQ(journal.currentDay(), newYear2005);
}

TEST_F(JournalIndexTest, TheEndsOfTheIndexStopTheStepsAndChangeNothing) {
    file_.addText(D1, "one");
    file_.addText(D2, "two");
    file_.writeTo(path_);
    Journal journal(path_, cipher_);
    // Before any seekDay there is no current day to step from.
    EXPECT_FALSE(journal.nextDay());
    EXPECT_FALSE(journal.previousDay());
    EXPECT_FALSE(journal.findRecord(DAY_TEXT_TYPE, 0));

    ASSERT_TRUE(journal.seekDay(D2));
    EXPECT_FALSE(journal.nextDay());
    EXPECT_EQ(journal.currentDay(), D2);
    EXPECT_TRUE(journal.findRecord(DAY_TEXT_TYPE, 0));
    ASSERT_TRUE(journal.previousDay());
    EXPECT_FALSE(journal.previousDay());
    EXPECT_EQ(journal.currentDay(), D1);
    EXPECT_EQ(journal.index().size(), 2u);
}

TEST_F(JournalIndexTest, PreviousDayFromTomorrowFindsTodaysNewText) {
    file_.addText(D1, "older");
    file_.writeTo(path_);
    Journal journal(path_, cipher_);
    const DayKey today = D2;
    EXPECT_FALSE(journal.seekDay(today));
    writeText(journal, "today");
    EXPECT_EQ(journal.currentDay(), today);
    EXPECT_FALSE(journal.seekDay(today + 1));
    ASSERT_TRUE(journal.previousDay());
    EXPECT_EQ(journal.currentDay(), today);
    EXPECT_TRUE(journal.findRecord(DAY_TEXT_TYPE, 0));
    EXPECT_EQ(journal.recordLength(DAY_TEXT_TYPE, 0), textBytes("today").size());
}

// In both modes, and at once: a FIFO without a writer would make a plain
// open wait for ever, and read as an empty journal after one.
TEST_F(JournalIndexTest, WhatIsNoRegularFileIsRefusedWithTheReason) {
    const std::string missingDir = dir_.file("no such dir") + "/journal.db";
    const std::string badName = dir_.file("gone\xFF") + "/x.db";
    const std::string fifo = dir_.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string path;
        std::u16string expected;
    } cases[] = {
        {missingDir, u"Can't open \"" + toUtf16(missingDir) + u"\": No such file or directory"},
        {dir_.path(), u"Can't open \"" + toUtf16(dir_.path()) + u"\": Is a directory"},
        {badName, u"Can't open \"" + toUtf16(dir_.file("gone")) + u"\uFFFD/x.db\": No such file or directory"},
        {fifo, u"Can't open \"" + toUtf16(fifo) + u"\": it is a FIFO (a named pipe), not a journal file."},
        {"/dev/null", u"Can't open \"/dev/null\": it is a device, not a journal file."},
    };
    for (const OpenMode mode : {OpenMode::ReadWrite, OpenMode::ReadOnly}) {
        for (const auto& c : cases) {
            EXPECT_EQ(openingError(c.path, cipher_, mode), c.expected) << c.path;
        }
    }
}

// A file too short for a header is a journal only if its first block shows
// the signature (a first write cut short); any other is someone's file,
// refused as for a wrong password and left as it is.
TEST_F(JournalIndexTest, AShortFileIsAJournalOnlyIfItStartsWithTheSignature) {
    Bytes cutShort(40, 0);
    std::copy(HEADER_SIGNATURE.begin(), HEADER_SIGNATURE.end(), cutShort.begin());
    cipher_.encrypt(cutShort.data(), cutShort.data(), 1);
    const std::string notes = "not a journal\n";
    const struct {
        const char* name;
        Bytes bytes;
        bool opens;
    } cases[] = {
        {"cut-short first write", cutShort, true},
        {"text", Bytes(notes.begin(), notes.end()), false},
        {"one block of zeros", Bytes(16, 0), false},
        {"63 bytes", Bytes(63, 0x5A), false},
    };
    for (const auto& c : cases) {
        writeFileBytes(path_, c.bytes);
        const auto error = openingError(path_, cipher_);
        if (c.opens) {
            EXPECT_EQ(error, std::nullopt) << c.name;
        } else {
            EXPECT_EQ(error, u"The password supplied for \"" + toUtf16(path_) + u"\" is incorrect.") << c.name;
            EXPECT_EQ(readFileBytes(path_), c.bytes) << c.name;
        }
    }
}

TEST_F(JournalIndexTest, ASecondJournalOnTheSameFileIsRefused) {
    {
        Journal first(path_, cipher_);
        PasswordCipher sameKey(u"secret");
        EXPECT_EQ(openingError(path_, sameKey),
                  u"Can't open \"" + toUtf16(path_) + u"\": it is open in another velk or program.");
    }
    EXPECT_EQ(openingError(path_, cipher_), std::nullopt);  // the lock went with the journal
}

TEST_F(JournalIndexTest, TheNewerOfTwoLiveCopiesIsFound) {
    // A move whose marking of the old copy dead never reached the file.
    file_.addText(D1, "older copy");
    file_.addText(D2, "other day");
    const std::uint32_t newer = file_.addText(D1, "newer copy");
    file_.writeTo(path_);
    Journal journal(path_, cipher_);
    ASSERT_EQ(journal.index().size(), 2u);
    ASSERT_TRUE(journal.seekDay(D1));
    ASSERT_TRUE(journal.findRecord(DAY_TEXT_TYPE, 0));
    EXPECT_EQ(journal.index()[0].offset, newer);
}

TEST_F(JournalIndexTest, AnOlderWholeCopyBeatsANewerOneThatIsCutOff) {
    const std::uint32_t older = file_.addText(D1, "older copy");
    file_.addText(D1, std::string(600, 'n'));
    Bytes bytes = file_.bytes();
    bytes.resize(bytes.size() - 300);  // the newer body stops short
    writeFileBytes(path_, bytes);
    Journal journal(path_, cipher_);
    ASSERT_EQ(journal.index().size(), 1u);
    EXPECT_EQ(journal.index()[0].offset, older);
}


// The day's text as a fresh journal reads it; "" when there is none.
std::string storedText(const std::string& path, BlockCipher& cipher, DayKey day) {
    Journal journal(path, cipher);
    if (!journal.seekDay(day) || journal.recordLength(DAY_TEXT_TYPE, 0) == 0) return "";
    Bytes text(journal.recordLength(DAY_TEXT_TYPE, 0));
    journal.readRecord(DAY_TEXT_TYPE, 0, text.data());
    return std::string(text.begin(), text.end() - 1);
}

// What an append that never reached the disk whole leaves at the end is no
// damage: a header that is noise (zeros on disk), with no block behind the
// last whole record that shows the signature. The journal opens without it,
// and its next record goes where that header stood.
TEST_F(JournalIndexTest, AHeaderThatNeverReachedTheDiskIsAnInterruptedAppend) {
    const struct {
        const char* name;
        std::size_t bytes;
        std::uint8_t fill;
    } tails[] = {{"a header of zeros", 64, 0}, {"a whole copy of zeros", 336, 0}, {"noise", 1000, 0x5A}};
    for (const auto& tail : tails) {
        RecordFileBuilder interrupted(cipher_);
        interrupted.addText(D1, "one");
        interrupted.addRaw(Bytes(tail.bytes, tail.fill));
        interrupted.writeTo(path_);
        {
            Journal journal(path_, cipher_);
            EXPECT_EQ(daysOf(journal), std::vector<DayKey>{D1}) << tail.name;
            journal.seekDay(D2);
            writeText(journal, "two");
            EXPECT_EQ(journal.index()[1].offset, 336u) << tail.name;
        }
        EXPECT_EQ(fileSizeOf(path_), 672u) << tail.name;
        EXPECT_EQ(storedText(path_, cipher_, D1), "one") << tail.name;
        EXPECT_EQ(storedText(path_, cipher_, D2), "two") << tail.name;
    }
}

// Of two live copies of a day (a save cut short), a newer one that is not
// whole by the format's rules never hides a whole older one, wherever it
// lies; at the end of the file it is what an interrupted append left.
TEST_F(JournalIndexTest, ATornNewerCopyNeverHidesAWholeOlderOne) {
    const struct {
        const char* name;
        Bytes body;  // the newer copy's data
        std::uint32_t dataLength;
    } torn[] = {
        {"text not UTF-8", {'n', 0xFF, 'w', 0}, 4},
        {"no zero byte at its end", {'n', 'e', 'w', '!'}, 4},
        {"a zero byte inside", {'n', 0, 'w', 0}, 4},
        {"padding that is not zero", {'n', 'e', 'w', 0, 'x', 'x'}, 4},
    };
    for (const auto& copy : torn) {
        for (const bool atTheEnd : {false, true}) {
            RecordFileBuilder twice(cipher_);
            const std::uint32_t older = twice.addText(D1, "older");
            twice.addText(D2, "two");
            twice.add(freshHeader(D1, copy.dataLength), copy.body);
            if (!atTheEnd) twice.addText(D3, "three");
            twice.writeTo(path_);
            {
                Journal journal(path_, cipher_);
                ASSERT_TRUE(journal.seekDay(D1));
                ASSERT_TRUE(journal.findRecord(DAY_TEXT_TYPE, 0));
                EXPECT_EQ(journal.index()[0].offset, older) << copy.name << ", at the end " << atTheEnd;
                // Removing the day buries the torn copy too: no text comes back.
                EXPECT_TRUE(journal.removeRecord(DAY_TEXT_TYPE, 0));
            }
            EXPECT_EQ(storedText(path_, cipher_, D1), "") << copy.name << ", at the end " << atTheEnd;
            EXPECT_EQ(storedText(path_, cipher_, D2), "two") << copy.name;
        }
    }
}

// A journal that holds no record gets its first one in a new file that
// takes the journal's name only when it is whole: an empty file given to
// velk is replaced so, keeping its permissions, and nothing else is left.
TEST_F(JournalIndexTest, AnEmptyJournalGetsItsFirstRecordInAWholeNewFile) {
    writeFileBytes(path_, {});
    ASSERT_EQ(::chmod(path_.c_str(), 0640), 0);
    struct stat before {};
    ASSERT_EQ(::stat(path_.c_str(), &before), 0);
    {
        Journal journal(path_, cipher_);
        journal.seekDay(D1);
        writeText(journal, "first");
        journal.seekDay(D2);
        writeText(journal, "second");
    }
    struct stat after {};
    ASSERT_EQ(::stat(path_.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(after.st_size, 672);
    EXPECT_EQ(filesIn(dir_.path()), std::vector<std::string>{"journal.db"});
    EXPECT_EQ(storedText(path_, cipher_, D1), "first");
    EXPECT_EQ(storedText(path_, cipher_, D2), "second");
}

}  // namespace
}  // namespace velk
