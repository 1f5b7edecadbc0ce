/*
 * Runs the tool's entry point for the tests and turns journals into maps that they can compare. A
 * run feeds the passwords through a pipe, answers prompts from a list and catches both outputs as
 * strings; the child variant wraps the same run in a fork and sends the error text back through a
 * second pipe. Journals are written with a TestKey, while the readers take the key rule from the
 * file itself and open it read-only. The fixture's run adds its own path and clock.
 */
#include "ToolTestSupport.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "journal/Journal.h"
#include "tool/Tool.h"

namespace velk {

ToolRun runVelkTool(std::vector<std::string> arguments, const std::string& secrets,
                    std::vector<std::string> typed, std::function<std::time_t()> clock) {
    // Both stay -1 when no pipe is needed, which the close after the run relies on.
    int pipeEnds[2] = {-1, -1};
    if (!secrets.empty() || std::find(arguments.begin(), arguments.end(), "{fd}") != arguments.end()) {
        if (::pipe(pipeEnds) != 0) throw std::runtime_error("pipe failed");
        // All secrets go in before the tool reads any, on this one thread, so they must fit the
        // pipe's buffer or the write blocks for good.
        if (::write(pipeEnds[1], secrets.data(), secrets.size()) != static_cast<ssize_t>(secrets.size())) {
            throw std::runtime_error("pipe write failed");
        }
        ::close(pipeEnds[1]);
        // With the write end closed, the tool meets end of file after the last secret instead of
        // waiting for more.
        const std::string fd = std::to_string(pipeEnds[0]);
        if (std::find(arguments.begin(), arguments.end(), "--password-fd") == arguments.end()) {
            // Needs a command name in front: {COMMAND, PATH} with descriptor 5 becomes {COMMAND,
            // --password-fd, 5, PATH}.
            arguments.insert(arguments.begin() + 1, {"--password-fd", fd});
        }
        std::replace(arguments.begin(), arguments.end(), std::string("{fd}"), fd);
    }
    std::ostringstream out, err;
    std::size_t nextTyped = 0;
    const TerminalPrompt terminal = [&](const std::string&, SecretLine& line) {
        if (nextTyped >= typed.size()) return false;
        line.clear();
        for (const char c : typed[nextTyped++]) line.append(c);
        return true;
    };
    ToolContext context{out, err, false, terminal};
    if (clock) context.clock = std::move(clock);
    ToolRun run;
    run.code = runTool(arguments, context);
    run.out = out.str();
    run.err = err.str();
    if (pipeEnds[0] >= 0) ::close(pipeEnds[0]);
    return run;
}

ToolRun runVelkToolInChild(const std::vector<std::string>& arguments, const std::string& secrets,
                           const std::function<void()>& setUp, unsigned seconds) {
    int errPipe[2];
    if (::pipe(errPipe) != 0) throw std::runtime_error("pipe failed");
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(errPipe[0]);
        ::alarm(seconds);
        // Runs after the alarm is set, so that a set-up that hangs is ended too.
        if (setUp) setUp();
        const ToolRun result = runVelkTool(arguments, secrets);
        (void)!::write(errPipe[1], result.err.data(), result.err.size());
        ::_exit(result.code);
    }
    ::close(errPipe[1]);
    ToolRun result;
    char buffer[512];
    // Read to the end before waiting: a child with more error text than the pipe holds would
    // otherwise block in its write and never exit.
    ssize_t got;
    while ((got = ::read(errPipe[0], buffer, sizeof buffer)) > 0) result.err.append(buffer, got);
    ::close(errPipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // An exit status keeps eight bits, so a tool code of 256 would come back as 0.
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

void writeJournal(const std::string& path, const std::map<DayKey, std::string>& days,
                  const char16_t* password, JournalKind kind) {
    const TestKey key(password, kind);
    if (key.rule()) RecordFileBuilder(key).writeTo(path);
    Journal journal(path, key);
    for (const auto& [day, text] : days) writeText(journal, day, text);
}

namespace {

// As velk opens a journal: the key by the rule of the file's first bytes.
// A hardened key of today's cost takes a third of a second, so each is made
// once a test program.
struct KeyOfFile {
    explicit KeyOfFile(const std::string& path, const char16_t* password)
        : rule(keyRuleOf(path)), cipher(cached(password, rule)) {}
    // Declared before the cipher because members are initialized in this order and the cipher is
    // made from the rule.
    KeyRule rule;
    PasswordCipher* cipher;

    static PasswordCipher* cached(const char16_t* password, const KeyRule& rule) {
        static std::vector<std::tuple<std::u16string, KeyRule, std::unique_ptr<PasswordCipher>>> made;
        for (const auto& [units, madeRule, key] : made) {
            if (units == password && madeRule == rule) return key.get();
        }
        // The unique_ptr keeps each cipher at its address while the vector grows, so pointers
        // handed out earlier stay good.
        made.emplace_back(password, rule, cipherFor(password, rule));
        return std::get<2>(made.back()).get();
    }
};

}  // namespace

std::map<DayKey, Bytes> readJournal(const std::string& path, const char16_t* password) {
    const KeyOfFile key(path, password);
    Journal journal(path, {*key.cipher, key.rule}, {}, OpenMode::ReadOnly);
    std::vector<DayKey> keys;
    for (const IndexEntry& entry : journal.index()) keys.push_back(entry.dayKey);
    std::map<DayKey, Bytes> days;
    for (const DayKey day : keys) {
        journal.seekDay(day);
        Bytes data(journal.recordLength(DAY_TEXT_TYPE, 0));
        if (data.empty()) continue;
        // A day whose read gives another length than announced is left out rather than returned in
        // part.
        if (journal.readRecord(DAY_TEXT_TYPE, 0, data.data()) != data.size()) continue;
        days[day] = data;
    }
    return days;
}

std::map<RecordKey, Bytes> readRecords(const std::string& path, const char16_t* password) {
    const KeyOfFile key(path, password);
    Journal journal(path, {*key.cipher, key.rule}, {}, OpenMode::ReadOnly);
    const std::vector<IndexEntry> entries = journal.index();
    std::map<RecordKey, Bytes> records;
    for (const IndexEntry& entry : entries) {
        journal.seekDay(entry.dayKey);
        Bytes data(journal.recordLength(entry.recordType, entry.recordNumber));
        if (journal.readRecord(entry.recordType, entry.recordNumber, data.data()) != data.size()) continue;
        records[{entry.dayKey, entry.recordType, entry.recordNumber}] = data;
    }
    return records;
}

}  // namespace velk

namespace velk {

Bytes sizeHidesTheSecondDay(RecordFileBuilder& builder) {
    RecordHeader swallowing = freshHeader(day(2024, 10), 4);
    const std::uint32_t body = swallowing.allocatedSize;
    // With header H and body B the first record now ends at H + (B + H + B), which is 2(H + B),
    // where the third begins.
    swallowing.allocatedSize += HEADER_SIZE + body;  // the second record, as large as the first
    builder.add(swallowing, textBytes("one"), body);
    builder.addText(day(2024, 11), "two");
    builder.addText(day(2024, 12), "three");
    return builder.bytes();
}

void damageBytes(Bytes& file, std::size_t offset, std::size_t count) {
    for (std::size_t i = offset; i < offset + count && i < file.size(); ++i) {
        // XOR with a non-zero value changes each byte for certain; a second call on the same range
        // restores it.
        file[i] ^= 0xA5;
    }
}

void ToolTest::writeRecordBytes(const std::string& at, const Bytes& records) const {
    Bytes file = preambleOf(cipher_.rule());
    file.insert(file.end(), records.begin(), records.end());
    writeFileBytes(at, file);
}

Bytes ToolTest::recordBytes(const std::string& at) const {
    const Bytes file = readFileBytes(at);
    // A file shorter than the preamble gives no bytes instead of a start past its end.
    const auto base = static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(cipher_.base(), file.size()));
    return Bytes(file.begin() + base, file.end());
}

ToolRun ToolTest::run(std::vector<std::string> arguments, const std::string& secrets) {
    if (std::find(arguments.begin(), arguments.end(), path_) == arguments.end()) arguments.push_back(path_);
    return runVelkTool(arguments, secrets, {}, clock_);
}

}  // namespace velk
