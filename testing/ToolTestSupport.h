#pragma once

// Running velk-tool in-process on journals built for the tests.

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "JournalTestSupport.h"
#include "crypto/PasswordCipher.h"
#include "journal/DayKey.h"
#include "journal/Journal.h"

namespace velk {

struct ToolRun {
    int code = -1;
    std::string out;
    std::string err;
};

// Runs the command line. `secrets` (lines for the passwords) go into a pipe,
// given as "--password-fd <fd>" behind the command name unless the arguments
// have that option; an argument "{fd}" becomes the pipe's read end too.
// `typed` answers the terminal's prompts in turn (none: there is no terminal).
// `clock` is the one today is read from (none: the system's).
ToolRun runVelkTool(std::vector<std::string> arguments, const std::string& secrets = "",
                    std::vector<std::string> typed = {}, std::function<std::time_t()> clock = {});

// The same in a child process, after `setUp` ran there (limits, signals),
// killed by SIGALRM if it takes more than `seconds`: for runs that might
// hang or that need the process's own limits. out is not collected; a
// child that did not exit gives the code -1.
ToolRun runVelkToolInChild(const std::vector<std::string>& arguments, const std::string& secrets,
                           const std::function<void()>& setUp = {}, unsigned seconds = 30);

inline constexpr char16_t TEST_PASSWORD[] = u"correct horse";
inline constexpr const char* TEST_PASSWORD_LINE = "correct horse\n";

// A journal written through the Journal itself, a day's text per entry; a
// hardened one under the tests' rule.
void writeJournal(const std::string& path, const std::map<DayKey, std::string>& days,
                  const char16_t* password = TEST_PASSWORD, JournalKind kind = JournalKind::Legacy);

// Every day's text as velk's Journal reads it (with the zero byte), under
// the key of the file's own rule, as velk makes it.
std::map<DayKey, Bytes> readJournal(const std::string& path, const char16_t* password = TEST_PASSWORD);

// Every live record of every kind as velk's Journal reads it, by day, type
// and number.
using RecordKey = std::tuple<DayKey, std::uint32_t, std::uint32_t>;
std::map<RecordKey, Bytes> readRecords(const std::string& path, const char16_t* password = TEST_PASSWORD);

// The bytes of a text, without a zero byte.
inline Bytes textBytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }


constexpr DayKey day(unsigned year, unsigned dayOfYear) { return makeDayKey(year, dayOfYear); }

// Three days of text (January 11 to 13, 2024) whose first record's size is
// damaged so that it swallows the second whole and ends where the third
// begins: velk sees the first and the third day only.
Bytes sizeHidesTheSecondDay(RecordFileBuilder& builder);

// Overwrites bytes of the file's ciphertext: every block touched decrypts to noise.
void damageBytes(Bytes& file, std::size_t offset, std::size_t count);

// A temporary folder with one journal path in it and the test password's
// key, of the legacy kind unless a test of both kinds says otherwise
// (ToolKindTest).
class ToolTest : public testing::Test {
protected:
    explicit ToolTest(JournalKind kind = JournalKind::Legacy) : cipher_(TEST_PASSWORD, kind), path_(dir_.file("journal.db")) {}

    // The command with the test password on a pipe; the journal path last
    // unless the arguments name it already.
    ToolRun run(std::vector<std::string> arguments, const std::string& secrets = TEST_PASSWORD_LINE);

    JournalKind kind() const { return cipher_.rule() ? JournalKind::Hardened : JournalKind::Legacy; }
    // A journal of the test's kind.
    void writeJournal(const std::string& at, const std::map<DayKey, std::string>& days,
                      const char16_t* password = TEST_PASSWORD) const {
        velk::writeJournal(at, days, password, kind());
    }
    // A file of records built by hand (or damaged) behind the test kind's
    // preamble, and a file's records without its preamble.
    void writeRecordBytes(const std::string& at, const Bytes& records) const;
    Bytes recordBytes(const std::string& at) const;

    TempDir dir_;
    TestKey cipher_;
    std::string path_;
    // The clock that run() reads today from; none: the system's.
    std::function<std::time_t()> clock_;
};

// The same on a journal of each kind: TEST_P(ToolKindTest, ...), in any
// file of the program (Rewrite_test.cpp instantiates it).
class ToolKindTest : public ToolTest, public testing::WithParamInterface<JournalKind> {
protected:
    ToolKindTest() : ToolTest(GetParam()) {}
};

inline std::string kindTestName(const testing::TestParamInfo<JournalKind>& info) { return kindName(info.param); }

}  // namespace velk
