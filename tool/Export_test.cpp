/*
 * Runs the tool's export and show commands on journals made for each test and compares exit code,
 * standard output, error text and the files left behind. A test writes path_ with writeJournal, or
 * record by record with RecordFileBuilder where the layout matters, then passes a command to run()
 * and inspects the ToolRun it gets back. Where the right answer is what velk would show,
 * readJournal reads the same file and serves as the reference. The --output tests also check what
 * kind of file the name stands for afterwards. Only the first test calls the JSON string writer
 * directly.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <iostream>
#include <thread>
#include <sstream>
#include <nlohmann/json.hpp>

#include "JsonText.h"
#include "ToolError.h"
#include "journal/DayKey.h"
#include "testing/TestDays.h"
#include "testing/ToolTestSupport.h"

namespace velk {
namespace {

// The export's own string writer must agree with the parser that import uses.
TEST(JsonTextTest, EscapesAsNlohmannJsonDoes) {
    std::string everyAscii;
    for (int byte = 0; byte < 0x80; ++byte) everyAscii.push_back(static_cast<char>(byte));
    for (const std::string& text : {everyAscii, std::string("d\xC3\xA4gbok \xF0\x9F\x93\x96 \"q\" \\"), std::string()}) {
        // escapeJson writes through a bare pointer and cannot grow the string, so the room for the
        // worst case must be there before the call. It returns the length written, and resize cuts
        // the string to that.
        std::string escaped(text.size() * JSON_ESCAPE_GROWTH, '\0');
        escaped.resize(escapeJson(text, escaped.data()));
        const std::string quoted = '"' + escaped + '"';
        // The first check holds the writer to the same choice of escapes as dump(), byte for byte;
        // the second shows that the parser gets the original text back.
        EXPECT_EQ(quoted, nlohmann::json(text).dump());
        EXPECT_EQ(nlohmann::json::parse(quoted).get<std::string>(), text);
    }
}

struct FormatCase {
    const char* format;
    const char* expected;
};

// The days go in as D3, D1, D2, so output in date order cannot come from the order of writing.
TEST_P(ToolKindTest, ExportWritesEveryDayInDayOrderUnderItsDate) {
    writeJournal(path_, {{D3, "d\xC3\xA4gbok \"quoted\"\n"}, {D1, "one"}, {D2, "two\nlines"}});
    // A day key is the year times 65536 plus the day of the year counted from 0: 2024 * 65536 + 10
    // = 132644874 for January 11. In the two plain formats a text without a final newline gets
    // one, a text that has one gets no second, and a blank line stands between days but not after
    // the last.
    const FormatCase cases[] = {
        {"markdown",
         "# Thursday, January 11, 2024\n\none\n\n"
         "# Friday, January 12, 2024\n\ntwo\nlines\n\n"
         "# Saturday, January 13, 2024\n\nd\xC3\xA4gbok \"quoted\"\n"},
        {"text",
         "Thursday, January 11, 2024\n\none\n\n"
         "Friday, January 12, 2024\n\ntwo\nlines\n\n"
         "Saturday, January 13, 2024\n\nd\xC3\xA4gbok \"quoted\"\n"},
        {"json",
         "[\n"
         "  {\"date\":\"2024-01-11\",\"dayKey\":132644874,\"text\":\"one\"},\n"
         "  {\"date\":\"2024-01-12\",\"dayKey\":132644875,\"text\":\"two\\nlines\"},\n"
         "  {\"date\":\"2024-01-13\",\"dayKey\":132644876,\"text\":\"d\xC3\xA4gbok \\\"quoted\\\"\\n\"}\n"
         "]\n"},
    };
    for (const FormatCase& c : cases) {
        const ToolRun result = run({"export", "--format", c.format});
        EXPECT_EQ(result.code, TOOL_OK) << result.err;
        EXPECT_EQ(result.out, c.expected) << c.format;
    }
    EXPECT_EQ(run({"export"}).out, cases[0].expected);  // Markdown by default
}

// Texts longer than the writer's buffer and its JSON pieces, with escapes
// throughout, and a text that is not valid UTF-8.
TEST_P(ToolKindTest, ExportOfLongTextsAndOfBadBytes) {
    // Each line holds a quote, a tab, a backslash and a newline, so escapes fall at ever new
    // places as the line numbers grow, wherever the writer splits its output.
    std::string longText;
    for (int i = 0; longText.size() < 1'500'000; ++i) longText += "line " + std::to_string(i) + " \"quoted\"\t\\\n";
    // The literal is split after \xFF because a hex escape takes in all hex digits that follow:
    // "\xFFcd" would be read as one escape too large for a char.
    writeJournal(path_, {{D1, "ab\xFF" "cd"}, {D2, longText}, {D3, "three"}});

    ToolRun result = run({"export", "--format", "json"});
    EXPECT_EQ(result.code, TOOL_FAILED);  // the bad bytes are damage
    EXPECT_NE(result.err.find("is not valid UTF-8; its bad bytes became U+FFFD"), std::string::npos) << result.err;
    // Although the exit code reports damage, the output has to be complete and valid JSON: the one
    // bad byte becomes the three bytes of U+FFFD and the days after it follow unharmed.
    const auto entries = nlohmann::json::parse(result.out);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0]["text"], "ab\xEF\xBF\xBD" "cd");
    EXPECT_EQ(entries[1]["text"], longText);
    EXPECT_EQ(entries[2]["text"], "three");

    // Plain text passes the bad byte through as it is. longText ends in a newline already, so a
    // single further one makes the blank line before the next date.
    result = run({"export", "--format", "text"});
    EXPECT_EQ(result.out, "Thursday, January 11, 2024\n\nab\xFF" "cd\n\nFriday, January 12, 2024\n\n" + longText +
                              "\nSaturday, January 13, 2024\n\nthree\n");
}

TEST_F(ToolTest, ExportOfAnEmptyJournal) {
    // A file of no bytes counts as a journal without days. JSON still needs its brackets to be
    // parseable, while Markdown has nothing to write.
    writeFileBytes(path_, {});
    EXPECT_EQ(run({"export", "--format=json"}).out, "[]\n");
    EXPECT_EQ(run({"export"}).out, "");
}

// The days as velk's own Journal reads them, from the JSON export.
std::map<DayKey, Bytes> exportedDays(const ToolRun& result) {
    std::map<DayKey, Bytes> days;
    for (const auto& entry : nlohmann::json::parse(result.out)) {
        // textBytes gives the form that readJournal returns, with the zero that ends a stored
        // text, so that the two maps can be compared directly.
        days[entry["dayKey"].get<DayKey>()] = textBytes(entry["text"].get<std::string>());
    }
    return days;
}

// One journal layout: build adds its records in file order, and damaged says whether the tool must
// report damage. Either way the days exported must be those that velk reads.
struct ViewCase {
    const char* name;
    std::function<void(RecordFileBuilder&)> build;
    bool damaged;
};

// Interrupted writes leave files that velk still opens: export gives what
// velk would show of each of them.
TEST_P(ToolKindTest, ExportGivesWhatVelkShows) {
    const ViewCase cases[] = {
        {"dead copies",
         [](RecordFileBuilder& b) {
             // A header with its flags cleared marks a copy that no longer counts. The length of 4
             // covers the three letters of "old" and the closing zero.
             RecordHeader dead = freshHeader(D1, 4);
             dead.flags = 0;
             b.add(dead, textBytes("old"));
             b.addText(D1, "new");
             b.addText(D2, "two");
         },
         false},
        {"two live copies",
         [](RecordFileBuilder& b) {
             b.addText(D1, "older");
             b.addText(D2, "two");
             b.addText(D1, "newer");
         },
         false},
        {"the newer copy cut off",
         [](RecordFileBuilder& b) {
             // The unfinished copy is added last, where a write that was interrupted would leave
             // it. This counts as a normal leftover, not as damage.
             b.addText(D1, "older");
             b.addText(D2, "two");
             b.add(freshHeader(D1, 6), textBytes("newer"), 8);
         },
         false},
        {"the newer copy torn",
         [](RecordFileBuilder& b) {
             // Here the newer copy has its full length of 6, but 0xFF is no valid UTF-8, and
             // another record follows it. Unlike the copy cut off at the file's end, this is
             // reported.
             b.addText(D1, "older");
             b.add(freshHeader(D1, 6), Bytes{'n', 0xFF, 'w', 'e', 'r', 0});
             b.addText(D2, "two");
         },
         true},
        {"a size that hides a day", [](RecordFileBuilder& b) { sizeHidesTheSecondDay(b); }, true},
        {"a cut tail",
         [](RecordFileBuilder& b) {
             // Seventeen stray bytes after the last record are too few to matter to the days
             // before them, and the tool must not call them damage.
             b.addText(D1, "one");
             b.addRaw(Bytes(17, 0x42));
         },
         false},
    };
    for (const ViewCase& c : cases) {
        RecordFileBuilder builder(cipher_);
        c.build(builder);
        builder.writeTo(path_);
        const ToolRun result = run({"export", "--format", "json"});
        // Damage is reported, and velk's view exported all the same.
        EXPECT_EQ(result.code, c.damaged ? TOOL_FAILED : TOOL_OK) << c.name;
        // Compares two truth values, so the test fails on a damage report for a sound journal just
        // as on a missing one.
        EXPECT_EQ(result.err.find("is damaged") != std::string::npos, c.damaged) << c.name;
        EXPECT_EQ(exportedDays(result), readJournal(path_)) << c.name;
        // show reads only the headers and the day's copy, and chooses the same.
        for (const auto& [day, text] : readJournal(path_)) {
            // The stored text is cut at its zero, since show prints only what comes before it.
            // None of these texts ends in a newline, so show adds one to each.
            const std::string shown(text.begin(), std::find(text.begin(), text.end(), 0));
            EXPECT_EQ(run({"show", path_, isoDate(day)}).out, shown + "\n") << c.name;
        }
    }
}

// Marks the limit of the test above: if velk itself cannot open the file, the export gives no days
// at all, not even those that might still be readable.
TEST_P(ToolKindTest, ExportRefusesWhatVelkCannotOpen) {
    RecordFileBuilder builder(cipher_);
    builder.addText(D1, "one");
    builder.addText(D2, "two");
    builder.addText(D3, "three");
    Bytes bytes = builder.bytes();
    damageBytes(bytes, 336, 64);
    writeRecordBytes(path_, bytes);
    ToolRun result = run({"export"});
    EXPECT_EQ(result.code, TOOL_FAILED);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("is damaged, and velk cannot open it"), std::string::npos) << result.err;

    // The file is still the damaged one, so this also fixes the order of the checks: a wrong
    // password is reported as such, with its own exit code, before any word of damage.
    result = run({"export"}, "a wrong password\n");
    EXPECT_EQ(result.code, TOOL_UNREADABLE);
    EXPECT_EQ(result.err, "velk-tool: The password supplied for \"" + path_ + "\" is incorrect.\n");
}

TEST_P(ToolKindTest, ReadingCommandsWorkWhileVelkHasTheJournalOpen) {
    writeJournal(path_, {{D1, "one"}});
    Journal open(path_, cipher_);  // takes the lock, as velk does
    // Written after the journal was opened, while `open` lives on to the end of the test and keeps
    // its lock. Both commands must therefore read without taking that lock and still see the new
    // day.
    writeText(open, D2, "written while open");

    EXPECT_EQ(run({"export", "--format", "text"}).out,
              "Thursday, January 11, 2024\n\none\n\nFriday, January 12, 2024\n\nwritten while open\n");
    EXPECT_EQ(run({"show", path_, "2024-01-12"}).out, "written while open\n");
}

const char* const EXPORTED_D1 = "# Thursday, January 11, 2024\n\none\n";

std::string contentOf(const std::string& file) {
    const Bytes bytes = readFileBytes(file);
    return std::string(bytes.begin(), bytes.end());
}

// Uses lstat, so a symbolic link put in place of the node would show as a link, not as what it
// points to. A name that is missing gives 0, which is none of the file types.
mode_t fileTypeOf(const std::string& file) {
    struct stat status {};
    return ::lstat(file.c_str(), &status) == 0 ? status.st_mode & S_IFMT : 0;
}

TEST_F(ToolTest, ExportToAFileReplacesNoFileUnlessForced) {
    writeJournal(path_, {{D1, "one"}});
    const std::string output = dir_.file("out.md");
    ToolRun result = run({"export", "--output", output});
    EXPECT_EQ(result.code, TOOL_OK) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(contentOf(output), EXPORTED_D1);
    struct stat status {};
    ASSERT_EQ(::stat(output.c_str(), &status), 0);
    // The export is plain text, so a new file must be readable and writable by its owner alone.
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // Other content than the export's goes in, as otherwise a refused run and one that replaced
    // the file would look alike.
    writeFileBytes(output, textBytesOf("old content"));
    result = run({"export", "--output", output});
    EXPECT_EQ(result.code, TOOL_FAILED);
    EXPECT_EQ(result.err, "velk-tool: \"" + output + "\" exists already; --force replaces it.\n");
    EXPECT_EQ(contentOf(output), "old content");

    result = run({"export", "--output", output, "--force"});
    EXPECT_EQ(result.code, TOOL_OK) << result.err;
    EXPECT_EQ(contentOf(output), EXPORTED_D1);
    // The listing also shows that the file written before it takes the name has not been left
    // behind.
    EXPECT_EQ(filesIn(dir_.path()), (std::vector<std::string>{"journal.db", "out.md"}));

    // The journal itself, under any of its names, stays refused.
    const std::string link = dir_.file("link.db");
    // The target is relative, and is resolved from the link's own folder, so it leads to the
    // journal.
    ASSERT_EQ(::symlink("journal.db", link.c_str()), 0);
    const Bytes journal = readFileBytes(path_);
    for (const std::string& name : {path_, link}) {
        // TOOL_USAGE, not the TOOL_FAILED of an existing file: --force lifts only the latter
        // refusal. The bytes are compared after each name, since a late refusal could come after a
        // write.
        EXPECT_EQ(run({"export", "--output", name, "--force"}).code, TOOL_USAGE) << name;
        EXPECT_EQ(readFileBytes(path_), journal);
    }
}

TEST_F(ToolTest, ExportToStandardOutputByName) {
    writeJournal(path_, {{D1, "one"}});
    for (const char* name : {"-", "/dev/stdout"}) {
        // The text must arrive in result.out, which shows that the tool wrote to the output stream
        // it was given and did not open the name as a file.
        const ToolRun result = run({"export", "--output", name});
        EXPECT_EQ(result.code, TOOL_OK) << result.err;
        EXPECT_EQ(result.out, EXPORTED_D1) << name;
    }
    EXPECT_EQ(filesIn(dir_.path()), std::vector<std::string>{"journal.db"});
}

// A FIFO is written as it is, and read by whoever waits on it.
TEST_F(ToolTest, ExportIntoAFifoWritesItInPlace) {
    // The second text is far larger than a pipe holds on Linux by default (65536 bytes), so the
    // export blocks partway unless somebody reads at the same time.
    writeJournal(path_, {{D1, "one"}, {D2, std::string(200'000, 'x')}});
    const std::string fifo = dir_.file("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A writer of our own keeps the reader waiting, not ending, until the
    // export is done, whatever the export does.
    const int readEnd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    // Opening a FIFO for writing waits for a reader, so the read end has to be open first. That
    // one was opened with O_NONBLOCK, as it would itself have waited for a writer.
    const int keepOpen = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(readEnd, 0);
    ASSERT_GE(keepOpen, 0);
    // Clears O_NONBLOCK again: a read from the empty pipe now waits for data, where it would
    // otherwise fail at once and end the reader's loop.
    ASSERT_EQ(::fcntl(readEnd, F_SETFL, 0), 0);
    std::string read;
    // Only this thread touches `read` until join() returns; the checks that use it come after
    // that.
    std::thread reader([&] {
        char buffer[4096];
        ssize_t got;
        while ((got = ::read(readEnd, buffer, sizeof buffer)) > 0) read.append(buffer, static_cast<std::size_t>(got));
    });
    const ToolRun result = run({"export", "--format", "json", "--output", fifo});
    ::close(keepOpen);
    // With keepOpen closed the pipe has no writer left, so read() returns 0 and the loop ends.
    // Joining before that close would wait forever.
    reader.join();
    ::close(readEnd);
    EXPECT_EQ(result.code, TOOL_OK) << result.err;
    EXPECT_EQ(read, run({"export", "--format", "json"}).out);
    EXPECT_EQ(fileTypeOf(fifo), static_cast<mode_t>(S_IFIFO));
    EXPECT_EQ(filesIn(dir_.path()), (std::vector<std::string>{"journal.db", "pipe"}));
}

// A device node stays a device node: the export goes into it (1,3 takes
// everything, 1,7 is a full disk), or, for a disk or a folder, nowhere.
TEST_F(ToolTest, ExportOntoADeviceWritesIntoItOrRefusesIt) {
    writeJournal(path_, {{D1, "one"}});
    struct Case {
        const char* name;
        mode_t type;
        dev_t device;
        int code;
        const char* message;
    };
    const Case cases[] = {
        {"null", S_IFCHR, makedev(1, 3), TOOL_OK, ""},
        {"full", S_IFCHR, makedev(1, 7), TOOL_FAILED, "Error while writing: No space left on device"},
        {"disk", S_IFBLK, makedev(7, 0), TOOL_FAILED, "is a block device; an export is never written onto a disk."},
        {"folder", S_IFDIR, 0, TOOL_FAILED, "is a folder; --output names the file to write."},
    };
    for (const Case& c : cases) {
        const std::string node = dir_.file(c.name);
        // mknod makes no folders on Linux, hence mkdir for that case. The type bits choose between
        // the two.
        const int made = c.type == S_IFDIR ? ::mkdir(node.c_str(), 0700) : ::mknod(node.c_str(), c.type | 0600, c.device);
        // Skips just this node and goes on, so the folder case is still checked when the tests do
        // not run as root.
        if (made != 0 && errno == EPERM) {
            std::cout << "skipped " << c.name << ": only root makes device nodes\n";
            continue;
        }
        ASSERT_EQ(made, 0) << c.name << ": " << std::strerror(errno);
        // --force must change nothing here: it allows replacing a file, not a device or a folder,
        // and the node's type is checked after both runs.
        for (const bool force : {false, true}) {
            std::vector<std::string> command = {"export", "--output", node};
            if (force) command.push_back("--force");
            const ToolRun result = run(command);
            EXPECT_EQ(result.code, c.code) << c.name << ": " << result.err;
            EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
            EXPECT_EQ(fileTypeOf(node), c.type) << c.name;
        }
        ::rmdir(node.c_str());
        ::unlink(node.c_str());
        // Whichever of rmdir and unlink suits the node has removed it, so any other name found
        // here would be a leftover of the export.
        EXPECT_EQ(filesIn(dir_.path()), std::vector<std::string>{"journal.db"}) << c.name;
    }
}

TEST_P(ToolKindTest, ShowGivesOneDaysText) {
    // Taken from velk's own idea of the current day, which is the day that show falls back on
    // without a date.
    const DayKey today = currentJournalDay();
    writeJournal(path_, {{D1, "one"}, {D2, "two\n"}, {today, "today's text"}});
    EXPECT_EQ(run({"show", path_, "2024-01-11"}).out, "one\n");
    EXPECT_EQ(run({"show", path_, "2024-01-12"}).out, "two\n");
    EXPECT_EQ(run({"show", path_}).out, "today's text\n");

    // A real date without text is a failure of the command, while February 30 is no date at all
    // and so an error in how the command was called.
    ToolRun missing = run({"show", path_, "2024-01-14"});
    EXPECT_EQ(missing.code, TOOL_FAILED);
    EXPECT_NE(missing.err.find("has no text for Sunday, January 14, 2024"), std::string::npos) << missing.err;
    EXPECT_EQ(run({"show", path_, "2024-02-30"}).code, TOOL_USAGE);
}

}  // namespace
}  // namespace velk
