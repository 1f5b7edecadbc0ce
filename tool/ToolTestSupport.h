#pragma once

// Running velk-tool in-process on journals built for the tests.

#include <map>
#include <string>
#include <vector>

#include "crypto/PasswordCipher.h"
#include "journal/DayKey.h"
#include "journal/JournalTestSupport.h"

namespace velk {

struct ToolRun {
    int code = -1;
    std::string out;
    std::string err;
};

// Runs the command line. `secrets` (lines for the passwords) go into a pipe;
// an argument "{fd}" becomes its read end, and without one
// "--password-fd <fd>" is put behind the command name. There is no terminal.
ToolRun runVelkTool(std::vector<std::string> arguments, const std::string& secrets = "");

inline constexpr char16_t TEST_PASSWORD[] = u"correct horse";
inline constexpr const char* TEST_PASSWORD_LINE = "correct horse\n";

// A journal written through the Journal itself, a day's text per entry.
void writeJournal(const std::string& path, const std::map<DayKey, std::string>& days,
                  const char16_t* password = TEST_PASSWORD);

// Every day's text as velk's Journal reads it (with the zero byte).
std::map<DayKey, Bytes> readJournal(const std::string& path, const char16_t* password = TEST_PASSWORD);

// Files in a folder (names only), to see that nothing is left behind.
std::vector<std::string> filesIn(const std::string& folder);

constexpr DayKey day(unsigned year, unsigned dayOfYear) { return makeDayKey(year, dayOfYear); }

}  // namespace velk
