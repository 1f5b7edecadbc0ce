// libFuzzer target that holds the record reader's two modes together: any
// bytes opened as a journal by velk's Journal (the strict walk) and surveyed
// by velk-tool (the resync walk) must give the same live records, data for
// data, and verify must say of the file what the Journal does with it.

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "Commands.h"
#include "Progress.h"
#include "Tool.h"
#include "ToolError.h"
#include "crypto/PasswordCipher.h"
#include "journal/Exception.h"
#include "journal/Journal.h"
#include "testing/JournalTestSupport.h"

namespace {

using namespace velk;

using Identity = std::tuple<DayKey, std::uint32_t, std::uint32_t>;
using Contents = std::map<Identity, Bytes>;

void check(bool condition) {
    if (!condition) std::abort();
}

const std::string& journalPath() {
    static const std::string path = [] {
        std::atexit([] { ::unlink(fuzzScratchPath("reader").c_str()); });
        return fuzzScratchPath("reader");
    }();
    return path;
}

// What velk shows: every record its Journal reads back, by identity.
Contents journalContents(Journal& journal) {
    Contents contents;
    const std::vector<IndexEntry> entries = journal.index();
    for (const IndexEntry& entry : entries) {
        journal.seekDay(entry.dayKey);
        Bytes data(journal.recordLength(entry.recordType, entry.recordNumber));
        if (data.empty()) continue;
        check(journal.readRecord(entry.recordType, entry.recordNumber, data.data()) == data.size());
        contents[{entry.dayKey, entry.recordType, entry.recordNumber}] = data;
    }
    return contents;
}

// What velk-tool's survey says velk shows, read as export and rekey read it.
Contents surveyContents(const std::string& path, BlockCipher& cipher) {
    std::ostringstream quiet;
    JournalFile file(path, JournalFile::Mode::Read);
    BlockFile blocks(file, cipher);
    Progress progress(quiet, false, "fuzz");
    const JournalSurvey survey(blocks, progress);
    Contents contents;
    for (const DayText& record : recordsToCarry(survey)) {
        if (record.length == 0) continue;  // the Journal reads a record of no bytes as nothing
        const std::uint8_t* data = dataOf(record, blocks);
        const Identity identity{record.day, record.recordType, record.recordNumber};
        check(contents.count(identity) == 0);
        contents[identity] = Bytes(data, data + record.length);
    }
    return contents;
}

// Whether verify says that velk opens the file.
bool verifySaysVelkOpens(const std::string& path) {
    int ends[2];
    check(::pipe(ends) == 0);
    const std::string line = "fuzzing\n";  // FUZZ_PASSWORD
    check(::write(ends[1], line.data(), line.size()) == static_cast<ssize_t>(line.size()));
    ::close(ends[1]);
    std::ostringstream out, err;
    ToolContext context{out, err, false};
    const int code = runTool({"verify", "--password-fd", std::to_string(ends[0]), path}, context);
    ::close(ends[0]);
    const std::string report = out.str();
    if (code == TOOL_OK) return true;
    if (code == TOOL_UNREADABLE) return false;
    check(code == TOOL_FAILED);
    const bool opens = report.find("velk opens this file.") != std::string::npos;
    check(opens != (report.find("velk cannot open this file.") != std::string::npos));
    return opens;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    PasswordCipher cipher(FUZZ_PASSWORD);
    writeFuzzInput(cipher, data, size, journalPath());
    bool opens = false;
    Contents shown;
    try {
        Journal journal(journalPath(), cipher);
        opens = true;
        shown = journalContents(journal);
    } catch (const Exception&) {
        opens = false;
    }
    check(verifySaysVelkOpens(journalPath()) == opens);
    if (opens) check(surveyContents(journalPath(), cipher) == shown);
    return 0;
}
