// libFuzzer target: any bytes opened as a journal. Opening either fails with
// an Exception or gives a journal whose every day and record can be walked
// and read; writing to it afterwards must leave a file that opens again with
// the same password, gives back what was written and keeps everything else
// that could be read.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "crypto/PasswordCipher.h"
#include "journal/Exception.h"
#include "journal/Journal.h"
#include "testing/JournalTestSupport.h"

namespace {

using velk::DAY_TEXT_TYPE;
using velk::FUZZ_PASSWORD;
using velk::DayKey;
using velk::IndexEntry;
using velk::Journal;


const std::string& journalPath() {
    static const std::string path = [] {
        std::atexit([] { ::unlink(velk::fuzzScratchPath("journal").c_str()); });
        return velk::fuzzScratchPath("journal");
    }();
    return path;
}

void check(bool condition) {
    if (!condition) std::abort();
}

using Identity = std::tuple<DayKey, std::uint32_t, std::uint32_t>;
using Contents = std::map<Identity, std::vector<std::uint8_t>>;

// Every record that reads back, by identity.
Contents readEveryRecord(Journal& journal) {
    Contents contents;
    const std::vector<IndexEntry> entries = journal.index();
    for (const IndexEntry& entry : entries) {
        journal.seekDay(entry.dayKey);
        const std::uint32_t length = journal.recordLength(entry.recordType, entry.recordNumber);
        std::vector<std::uint8_t> buffer(length);
        const std::uint32_t read = journal.readRecord(entry.recordType, entry.recordNumber, buffer.data());
        check(read == 0 || read == length);
        if (read > 0) contents[{entry.dayKey, entry.recordType, entry.recordNumber}] = buffer;
    }
    return contents;
}

void walkEveryDay(Journal& journal) {
    if (journal.index().empty()) return;
    journal.seekDay(journal.index().front().dayKey);
    do {
        const std::uint32_t length = journal.recordLength(DAY_TEXT_TYPE, 0);
        std::vector<std::uint8_t> buffer(length);
        journal.readRecord(DAY_TEXT_TYPE, 0, buffer.data());
    } while (journal.nextDay());
    while (journal.previousDay()) journal.currentDay();
}

std::vector<std::uint8_t> textFor(DayKey day, std::size_t length) {
    std::vector<std::uint8_t> text(length);
    for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<std::uint8_t>('a' + (day + i) % 26);
    return text;
}

std::vector<std::uint8_t> readText(Journal& journal, DayKey day) {
    if (!journal.seekDay(day)) return {};
    std::vector<std::uint8_t> buffer(journal.recordLength(DAY_TEXT_TYPE, 0));
    buffer.resize(journal.readRecord(DAY_TEXT_TYPE, 0, buffer.data()));
    return buffer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    velk::PasswordCipher cipher(FUZZ_PASSWORD);
    velk::writeFuzzInput(cipher, data, size, journalPath());
    DayKey grownDay = 0;
    DayKey newDay = 0;
    IndexEntry removed{};
    bool removedSome = false;
    Contents before;
    try {
        Journal journal(journalPath(), cipher);
        before = readEveryRecord(journal);
        walkEveryDay(journal);
        if (!journal.index().empty()) {
            grownDay = journal.index().back().dayKey;
            removed = journal.index().front();
        }
        newDay = grownDay + 1;
        while (journal.seekDay(newDay)) ++newDay;  // a day with no entry yet

        journal.seekDay(grownDay);
        const auto grown = textFor(grownDay, 300);
        journal.writeRecord(DAY_TEXT_TYPE, 0, grown.data(), static_cast<std::uint32_t>(grown.size()));
        journal.seekDay(newDay);
        const auto fresh = textFor(newDay, 17);
        journal.writeRecord(DAY_TEXT_TYPE, 0, fresh.data(), static_cast<std::uint32_t>(fresh.size()));
        removedSome = removed.dayKey != grownDay && removed.dayKey != newDay;
        if (removedSome) {
            journal.seekDay(removed.dayKey);
            journal.removeRecord(removed.recordType, removed.recordNumber);
        }
    } catch (const velk::Exception&) {
        return 0;  // refused: a wrong signature, or an error reported as it should be
    }

    // What the journal wrote must open again and read back.
    Journal again(journalPath(), cipher);
    const Contents after = readEveryRecord(again);
    // Nothing else that could be read is lost or changed.
    before.erase({grownDay, DAY_TEXT_TYPE, 0});
    if (removedSome) before.erase({removed.dayKey, removed.recordType, removed.recordNumber});
    for (const auto& [identity, bytes] : before) {
        const auto kept = after.find(identity);
        check(kept != after.end() && kept->second == bytes);
    }
    check(readText(again, grownDay) == textFor(grownDay, 300));
    check(readText(again, newDay) == textFor(newDay, 17));
    if (removedSome) {
        again.seekDay(removed.dayKey);
        check(!again.findRecord(removed.recordType, removed.recordNumber));
    }
    return 0;
}
