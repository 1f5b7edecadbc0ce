/*
 * Runs the tool's import command on JSON files made for each test and checks its report, its exit
 * code and the journal afterwards. The JSON goes through jsonFile into the test's folder, run() or
 * runVelkTool() starts the import, and readJournal gives the days that came of it. Import reads
 * and checks the whole JSON file before it writes, so the tests of bad input compare the journal's
 * bytes before and after. The error tests also fix entry numbers and byte offsets, and that no
 * diary text gets into a message.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "ToolError.h"
#include "testing/TestDays.h"
#include "testing/ToolTestSupport.h"

namespace velk {
namespace {

// Uses one fixed name, so each call overwrites the file of the call before and a loop over many
// cases leaves a single days.json.
std::string jsonFile(const TempDir& dir, const std::string& content) {
    const std::string file = dir.file("days.json");
    writeFileBytes(file, textBytesOf(content));
    return file;
}

TEST_P(ToolKindTest, ExportImportExportGivesTheSameOutput) {
    writeJournal(path_, {{D1, "one"},
                        {D3, "tab\tquote\" backslash\\ control\x01 d\xC3\xA4gbok \xF0\x9F\x93\x96\n"},
                        {day(2008, 59), "leap day"},
                        {day(2023, 364), std::string(5000, 'x')}});
    const ToolRun json = run({"export", "--format", "json"});
    ASSERT_EQ(json.code, TOOL_OK) << json.err;
    const std::string markdown = run({"export"}).out;

    const std::string copy = dir_.file("copy.db");
    // The copy starts as a file of no bytes, which import takes as an empty journal, so all four
    // days count as added.
    writeFileBytes(copy, {});
    const ToolRun imported = runVelkTool({"import", copy, jsonFile(dir_, json.out)}, TEST_PASSWORD_LINE);
    ASSERT_EQ(imported.code, TOOL_OK) << imported.err;
    EXPECT_NE(imported.out.find("Added: 4"), std::string::npos) << imported.out;
    EXPECT_EQ(runVelkTool({"export", "--format", "json", copy}, TEST_PASSWORD_LINE).out, json.out);
    EXPECT_EQ(runVelkTool({"export", copy}, TEST_PASSWORD_LINE).out, markdown);
    // Comparing the stored days as well catches a difference that both export formats would render
    // alike.
    EXPECT_EQ(readJournal(copy), readJournal(path_));
}

TEST_P(ToolKindTest, ImportLeavesADaysTextAloneUnlessReplace) {
    writeJournal(path_, {{D1, "mine"}, {D2, "the same"}});
    // One entry for each outcome: D1 has other text in the journal, D2 the same text, and D3 none.
    // They also cover the ways to name a day: by date, by key alone (132644875 is 2024 * 65536 +
    // 11, January 12) and by both, which must agree.
    const std::string file = jsonFile(dir_,
                                      "[{\"date\":\"2024-01-11\",\"text\":\"theirs\"},"
                                      " {\"dayKey\":132644875,\"text\":\"the same\"},"
                                      " {\"date\":\"2024-01-13\",\"dayKey\":132644876,\"text\":\"new\"}]");
    ToolRun result = run({"import", path_, file});
    ASSERT_EQ(result.code, TOOL_OK) << result.err;
    EXPECT_NE(result.out.find("Added: 1\n  Saturday, January 13, 2024\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("(--replace replaces it): 1\n  Thursday, January 11, 2024\n"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("Already there word for word: 1"), std::string::npos) << result.out;
    EXPECT_EQ(readJournal(path_),
              (std::map<DayKey, Bytes>{{D1, textBytes("mine")}, {D2, textBytes("the same")}, {D3, textBytes("new")}}));

    // The first run has already added D3, so this time D2 and D3 both match word for word and D1
    // is the only day left to replace.
    result = run({"import", path_, file, "--replace"});
    ASSERT_EQ(result.code, TOOL_OK) << result.err;
    EXPECT_NE(result.out.find("Replaced: 1\n  Thursday, January 11, 2024\n"), std::string::npos) << result.out;
    EXPECT_EQ(readJournal(path_).at(D1), textBytes("theirs"));
}

TEST_P(ToolKindTest, ImportOfNothingNewLeavesTheFileAsItIs) {
    writeJournal(path_, {{D1, "one"}});
    // The dead copy gives the file bytes that a journal built anew from its days need not have, so
    // a needless rewrite would show in the comparison below.
    writeJournal(path_, {{D1, "one, grown past its reserve: " + std::string(300, 'g')}});  // a dead copy
    const std::string file = jsonFile(dir_, run({"export", "--format", "json"}).out);
    struct stat before {}, after {};
    ::stat(path_.c_str(), &before);
    const Bytes original = readFileBytes(path_);
    const ToolRun result = run({"import", path_, file});
    EXPECT_EQ(result.code, TOOL_OK) << result.err;
    EXPECT_NE(result.out.find("Nothing to write"), std::string::npos) << result.out;
    ::stat(path_.c_str(), &after);
    // A rewrite puts a new file in the journal's place, which would have another inode. The same
    // inode shows that no such exchange took place, even if the bytes came out equal.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(readFileBytes(path_), original);
}

TEST_F(ToolTest, ImportRejectsABadFileAndWritesNothing) {
    struct Case {
        const char* json;
        const char* message;
    };
    // The cases go from broken JSON over wrong shape to wrong days. 132645230 is 2024 * 65536 +
    // 366, one past the last day of a leap year (365), and 4294967296 is 2^32, which must not wrap
    // round to key 0. In the case with two entries, key 132644875 is January 12 again, so a day
    // named in two ways still counts as a duplicate. A zero character is refused because a zero
    // ends the stored text.
    const Case cases[] = {
        {"[{\"date\":\"2024-01-11\",\"text\":\"a\"", "is not valid JSON"},
        {"{\"date\":\"2024-01-11\",\"text\":\"a\"}", "holds no array of days"},
        {"[17]", "entry 1: not an object"},
        {"[{\"date\":\"2024-01-11\"}]", "entry 1: no \"text\""},
        {"[{\"text\":\"a\"}]", "entry 1: neither \"date\" nor \"dayKey\""},
        {"[{\"date\":\"2024-02-30\",\"text\":\"a\"}]", "entry 1: \"date\" is no date"},
        {"[{\"dayKey\":132645230,\"text\":\"a\"}]", "entry 1: \"dayKey\" 132645230 names no real date"},
        {"[{\"dayKey\":-1,\"text\":\"a\"}]", "entry 1: \"dayKey\" is no whole number"},
        {"[{\"dayKey\":1.5,\"text\":\"a\"}]", "entry 1: \"dayKey\" is no whole number"},
        {"[{\"dayKey\":4294967296,\"text\":\"a\"}]", "entry 1: \"dayKey\" 4294967296 names no real date"},
        {"[{\"date\":\"2024-01-12\",\"dayKey\":132644874,\"text\":\"a\"}]", "name different days"},
        {"[{\"date\":\"2024-01-12\",\"text\":\"a\"},{\"dayKey\":132644875,\"text\":\"b\"}]",
         "entry 2: a second entry for Friday, January 12, 2024"},
        {"[{\"date\":\"2024-01-12\",\"text\":\"a\\u0000b\"}]", "entry 1: the text holds a zero character"},
        {"[{\"date\":\"2024-01-12\",\"text\":\"\xFF\"}]", "is not valid JSON"},
    };
    writeJournal(path_, {{D1, "one"}});
    const Bytes original = readFileBytes(path_);
    for (const Case& c : cases) {
        const ToolRun result = run({"import", path_, jsonFile(dir_, c.json)});
        EXPECT_EQ(result.code, TOOL_FAILED) << c.json;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << c.json << "\n" << result.err;
        // One bad entry stops the whole import, so the journal must keep its exact bytes in each
        // case.
        EXPECT_EQ(readFileBytes(path_), original) << c.json;
    }
    // Lists the folder after all the cases, so a half-made replacement file from any of them would
    // be found.
    EXPECT_EQ(filesIn(dir_.path()), (std::vector<std::string>{"days.json", "journal.db"}));
}

// A key must name a real date of the years 1 to 9999: day 365 of a common
// year would be a second key for the next 1 January, and year 65535 one
// that its own export could not write as a date. The error names the entry
// and the key, never the text.
TEST_F(ToolTest, ImportRefusesADayKeyThatNamesNoRealDate) {
    // Each key fails for its own reason: a day past the end of a common year, a year above 9999,
    // year 0, the first year beyond the range, and a day number no year has.
    const DayKey keys[] = {
        day(2005, 365),  // beside 2006-01-01 in the same file
        day(65535, 0), day(0, 10), day(10000, 0), day(2024, 0xFFFF),
    };
    writeJournal(path_, {{D1, "one"}});
    const Bytes original = readFileBytes(path_);
    for (const DayKey key : keys) {
        // The bad key sits in the second entry, behind a good one, so the message has to count
        // entries correctly and the good entry must not be imported on its own.
        const std::string json = "[{\"date\":\"2006-01-01\",\"text\":\"new year\"},"
                                 " {\"dayKey\":" + std::to_string(key) + ",\"text\":\"secret\"}]";
        const ToolRun result = run({"import", path_, jsonFile(dir_, json)});
        EXPECT_EQ(result.code, TOOL_FAILED) << json;
        EXPECT_NE(result.err.find("entry 2: \"dayKey\" " + std::to_string(key) +
                                  " names no real date of the years 0001 to 9999; nothing was imported."),
                  std::string::npos)
            << result.err;
        // "secret" is the text of the refused entry and serves as a marker: finding it in the
        // message would mean that diary text had leaked into an error.
        EXPECT_EQ(result.err.find("secret"), std::string::npos) << result.err;
        EXPECT_EQ(readFileBytes(path_), original) << json;
    }
    // The last day of a leap year and the ends of the range are real dates.
    const std::string json = "[{\"dayKey\":" + std::to_string(day(2004, 365)) + ",\"text\":\"a\"}," +
                             " {\"dayKey\":" + std::to_string(day(1, 0)) + ",\"text\":\"b\"}," +
                             " {\"date\":\"9999-12-31\",\"dayKey\":" + std::to_string(day(9999, 364)) +
                             ",\"text\":\"c\"}]";
    const ToolRun accepted = run({"import", path_, jsonFile(dir_, json)});
    ASSERT_EQ(accepted.code, TOOL_OK) << accepted.err;
    // Three entries were accepted beside D1. Day 365 of 2004 is December 31, as a leap year has
    // days 0 to 365, while 9999 is a common year and ends with day 364.
    EXPECT_EQ(readJournal(path_).size(), 4u);
}

// A JSON file to import holds a journal's plaintext: an error in it names
// where it lies, never the text there.
TEST_F(ToolTest, ImportOfBrokenJsonNamesTheEntryAndOffsetButNoText) {
    struct Case {
        std::string json;
        const char* where;
    };
    // This first entry is 34 bytes long, so the second begins at offset 34. In the case with the
    // unquoted text, the brace, the six bytes of "text" with its quotes and the colon fill 34 to
    // 41, and the first wrong byte is at 42.
    const std::string first = "[{\"date\":\"2024-01-11\",\"text\":\"a\"},";
    // Where the error lies is told relative to the entries: before the first, in one, or after
    // one. The last case has no array, so its message gives the offset alone.
    const Case cases[] = {
        {first + "{\"date\":\"2024-01-12\",\"text\":\"secret diary\xFF\"}]",
         "at byte offset 75, in entry 2 (invalid string: ill-formed UTF-8 byte)"},
        {first + "{\"text\":\"secret diary\\q\"}]", "at byte offset 56, in entry 2 (invalid string: forbidden character after backslash)"},
        {first + "{\"text\":\"secret diary", "at byte offset 55, in entry 2 (invalid string: missing closing quote)"},
        {first + "{\"text\":secret diary}]", "at byte offset 42, in entry 2 (invalid literal)"},
        {"[\"secret diary\" \"secret diary\"]", "at byte offset 16, after entry 1 (unexpected string literal"},
        {"[secret diary]", "at byte offset 1, before the first entry (invalid literal)"},
        {"{\"text\":\"secret diary", "at byte offset 21 (invalid string: missing closing quote)"},
    };
    writeJournal(path_, {{D1, "one"}});
    for (const Case& c : cases) {
        const ToolRun result = run({"import", path_, jsonFile(dir_, c.json)});
        EXPECT_EQ(result.code, TOOL_FAILED) << c.json;
        // The file's name is part of what is searched for, so the message must say which file is
        // broken as well as where.
        EXPECT_NE(result.err.find("\"" + dir_.file("days.json") + "\" is not valid JSON " + c.where),
                  std::string::npos)
            << result.err;
        // Both words of the text are looked for separately, so a message that quoted only a piece
        // of it would fail too.
        EXPECT_EQ(result.err.find("secret"), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find("diary"), std::string::npos) << result.err;
    }
}

}  // namespace
}  // namespace velk

namespace velk {
namespace {

// The parser reads the file a window at a time: texts longer than a window,
// escapes across a window's edge, entries out of day order (read again each
// on its own), names it does not know and values of every kind.
TEST_F(ToolTest, ImportReadsEveryFormOfJsonInAnyOrder) {
    std::string longText, longJson;
    // The text and its JSON form are built side by side, with each step adding the same characters
    // to both. longText is then the exact result that the parser must deliver for longJson.
    for (std::size_t i = 0; longText.size() < 3'000'000; ++i) {
        // Escapes of 2, 6 and 12 bytes at every offset modulo a window.
        const std::size_t kind = i % 5;
        if (kind == 0) {
            longText += "\n";
            longJson += "\\n";
        } else if (kind == 1) {
            longText += "\xC3\xA9";
            longJson += "\\u00e9";
        } else if (kind == 2) {
            longText += "\xF0\x9F\x93\x96";
            longJson += "\\ud83d\\udcd6";
        } else if (kind == 3) {
            // JSON lets the slash be escaped without requiring it, so the parser has to accept \/
            // although a writer may leave it plain.
            longText += "\"/\\";
            longJson += "\\\"\\/\\\\";
        } else {
            // The run length goes through 0 to 36, since 5 and 37 share no factor. This shifts the
            // escapes that follow by changing amounts. The ä after it stands unescaped, so a
            // window's edge can also split a character of two bytes.
            const std::string plain(i % 37, 'x');
            longText += plain + "\xC3\xA4";
            longJson += plain + "\xC3\xA4";
        }
    }
    // The days come as D3, D1, D2, so import has to sort the entries and then go back in the file
    // for their texts. The middle entry has an unknown name with nested values to skip and gives
    // "text" twice, and the last uses escapes for characters of one, two and three bytes.
    const std::string json = "  [ {\"text\": \"" + longJson + "\", \"date\": \"2024-01-13\"},\n"
                             "{\"extra\": {\"a\": [1, -2.5e3, true, false, null, {}, []]}, \"dayKey\": " +
                             std::to_string(D1) + ", \"text\": \"first\\tday\", \"text\": \"one\"} ,"
                             "{\"date\":\"2024-01-12\",\"text\":\"\\u0041\\u00DF\\u20AC\"}\r\n]\n";
    writeFileBytes(path_, {});
    const ToolRun result = run({"import", path_, jsonFile(dir_, json)});
    ASSERT_EQ(result.code, TOOL_OK) << result.err;
    // All three count as added because the journal was an empty file; nothing could be left alone
    // or replaced.
    EXPECT_NE(result.out.find("Added: 3\n"), std::string::npos) << result.out;
    const std::map<DayKey, Bytes> days = readJournal(path_);
    ASSERT_EQ(days.size(), 3u);
    EXPECT_EQ(days.at(D1), textBytes("one"));  // the last of a name given twice counts
    EXPECT_EQ(days.at(D2), textBytes("A\xC3\x9F\xE2\x82\xAC"));
    EXPECT_EQ(days.at(D3), textBytes(longText));
}

TEST_F(ToolTest, ImportTellsWhatIsWrongWithTheJson) {
    const struct {
        std::string json;
        const char* error;
    } cases[] = {
        {"", "at byte offset 0 (unexpected end of input; expected a value)"},
        {"[", "at byte offset 1, before the first entry (unexpected end of input; expected a value)"},
        {"[{\"text\":\"a\tb\"}]", "at byte offset 11, in entry 1 (invalid string: control character U+0009 must be escaped)"},
        {"[{\"text\":\"\\u12G4\"}]", "at byte offset 10, in entry 1 (invalid string: '\\u' must be followed by 4 hex digits)"},
        {"[{\"text\":\"\\ud83d x\"}]", "at byte offset 10, in entry 1 (invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF)"},
        {"[{\"text\":\"\\udcd6\"}]", "at byte offset 10, in entry 1 (invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF)"},
        {"[{\"text\":\"\xC0\xAF\"}]", "at byte offset 10, in entry 1 (invalid string: ill-formed UTF-8 byte)"},
        {"[{\"text\":\"\xED\xA0\x80\"}]", "at byte offset 10, in entry 1 (invalid string: ill-formed UTF-8 byte)"},
        {"[{\"dayKey\":01,\"text\":\"a\"}]", "at byte offset 11, in entry 1 (invalid number; a number starts with no extra 0)"},
        {"[{\"dayKey\":-,\"text\":\"a\"}]", "at byte offset 12, in entry 1 (invalid number; expected digit after '-')"},
        {"[{\"text\" \"a\"}]", "at byte offset 9, in entry 1 (unexpected string literal; expected ':')"},
        {"[{\"text\":\"a\"} {}]", "at byte offset 14, after entry 1 (unexpected '{'; expected ',' or ']')"},
        {"[{\"text\":\"a\"}] x", "at byte offset 15, after entry 1 (invalid literal)"},
        {"[{\"text\":\"a\"}]]", "at byte offset 14, after entry 1 (unexpected ']'; expected end of input)"},
        {"[{text:\"a\"}]", "at byte offset 2, in entry 1 (invalid literal)"},
    };
    writeJournal(path_, {{D1, "one"}});
    const Bytes original = readFileBytes(path_);
    for (const auto& c : cases) {
        const ToolRun result = run({"import", path_, jsonFile(dir_, c.json)});
        EXPECT_EQ(result.code, TOOL_FAILED) << c.json;
        // The fixed words come first and the case's own follow directly, so the offset, the place
        // and the reason must appear in exactly this order.
        EXPECT_NE(result.err.find(std::string("is not valid JSON ") + c.error), std::string::npos)
            << c.json << "\n" << result.err;
        EXPECT_EQ(readFileBytes(path_), original) << c.json;
    }
}

}  // namespace
}  // namespace velk
