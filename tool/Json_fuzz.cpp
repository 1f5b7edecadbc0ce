// libFuzzer target for import's JSON parser: any bytes are refused with a
// ToolError or give entries whose texts read back, each the length the
// first pass found, valid UTF-8 without a zero byte.

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "JsonEntries.h"
#include "ToolError.h"
#include "journal/Utf8.h"
#include "testing/JournalTestSupport.h"

namespace {

using namespace velk;

void check(bool condition) {
    if (!condition) std::abort();
}

const std::string& jsonPath() {
    static const std::string path = [] {
        std::atexit([] { ::unlink(fuzzScratchPath("json").c_str()); });
        return fuzzScratchPath("json");
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    writeFileBytes(jsonPath(), Bytes(data, data + size));
    const int fd = ::open(jsonPath().c_str(), O_RDONLY);
    check(fd >= 0);
    JsonInput input(fd, jsonPath());
    try {
        const std::vector<JsonEntry> entries = readJsonEntries(input);
        SecureString text;
        for (const JsonEntry& entry : entries) {
            check(isValidDayKey(entry.day));
            readJsonText(input, entry, text);
            check(text.size() == entry.length);
            check(text.find('\0') == std::string::npos);
            check(firstInvalidUtf8(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()) == ALL_VALID);
        }
    } catch (const ToolError& error) {
        check(error.exitCode == TOOL_FAILED);
    }
    ::close(fd);
    return 0;
}
