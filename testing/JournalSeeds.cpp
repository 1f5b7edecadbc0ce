// Writes valid (and a few interrupted) journal files under the fuzzing
// password into a directory: the seeds of velk_fuzz_journal. Each file goes
// in twice, in the target's two input forms: a leading 0 and the file as it
// is, and a leading 1 and its plaintext.

#include <cstdio>
#include <exception>
#include <string>

#include "JournalTestSupport.h"
#include "crypto/PasswordCipher.h"
#include "journal/Exception.h"
#include "journal/Journal.h"

namespace velk {
namespace {

// Written through the journal itself: in-place rewrites, a move, a removal,
// a second record type, days across a year boundary.
void writeDays(const std::string& path, BlockCipher& cipher) {
    Journal journal(path, cipher);
    const DayKey days[] = {makeDayKey(2005, 354), makeDayKey(2005, 364), makeDayKey(2006, 0),
                           makeDayKey(2006, 59)};
    for (const DayKey day : days) {
        journal.seekDay(day);
        writeText(journal, "Dear diary, day " + std::to_string(day & 0xFFFF));
    }
    journal.seekDay(days[1]);
    writeText(journal, std::string(300, 'm'));  // moves
    writeText(journal, "short again");          // in place
    journal.seekDay(days[2]);
    journal.removeRecord(DAY_TEXT_TYPE, 0);
    const Bytes other = {1, 2, 3, 4, 5, 6, 7};
    journal.writeRecord(7, 1, other.data(), static_cast<std::uint32_t>(other.size()));
}

void writeOne(const std::string& path, BlockCipher& cipher) {
    Journal journal(path, cipher);
    journal.seekDay(makeDayKey(2024, 0));
    writeText(journal, "one");
}

// Damage an interrupted write leaves behind.
void writeInterrupted(const std::string& dir, BlockCipher& cipher) {
    RecordFileBuilder twoCopies(cipher);
    twoCopies.addText(makeDayKey(2010, 1), "older copy");
    twoCopies.addText(makeDayKey(2010, 2), "another day");
    twoCopies.addText(makeDayKey(2010, 1), "newer copy");
    twoCopies.writeTo(dir + "/two-live-copies.db");

    RecordFileBuilder cutOff(cipher);
    cutOff.addText(makeDayKey(2010, 1), "whole");
    const Bytes text = textBytes(std::string(120, 'c'));
    cutOff.add(freshHeader(makeDayKey(2010, 2), static_cast<std::uint32_t>(text.size())), text, 100);
    cutOff.writeTo(dir + "/cut-off-body.db");

    RecordFileBuilder partial(cipher);
    partial.addText(makeDayKey(2010, 1), "whole");
    partial.addRaw(Bytes(40, 0x5A));
    partial.writeTo(dir + "/partial-header.db");
}

// Turns every journal file in the directory into the two input forms.
void addInputForms(const std::string& dir, BlockCipher& cipher) {
    for (const std::string name : {"empty", "one", "days", "two-live-copies", "cut-off-body", "partial-header"}) {
        const std::string journal = dir + "/" + name + ".db";
        const Bytes file = readFileBytes(journal);
        Bytes raw = {0};
        raw.insert(raw.end(), file.begin(), file.end());
        writeFileBytes(dir + "/raw-" + name, raw);
        Bytes plain = {1};
        const Bytes decrypted = decryptAll(cipher, file);
        plain.insert(plain.end(), decrypted.begin(), decrypted.end());
        plain.insert(plain.end(), file.begin() + static_cast<std::ptrdiff_t>(decrypted.size()), file.end());
        writeFileBytes(dir + "/plain-" + name, plain);
        std::remove(journal.c_str());
    }
}

}  // namespace
}  // namespace velk

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    velk::PasswordCipher cipher(velk::FUZZ_PASSWORD);
    try {
        for (const char* name : {"/empty.db", "/one.db", "/days.db"}) std::remove((dir + name).c_str());  // Journal appends
        velk::writeFileBytes(dir + "/empty.db", {});
        velk::writeOne(dir + "/one.db", cipher);
        velk::writeDays(dir + "/days.db", cipher);
        velk::writeInterrupted(dir, cipher);
        velk::addInputForms(dir, cipher);
    } catch (const velk::Exception&) {
        std::fprintf(stderr, "cannot write the seeds into %s\n", dir.c_str());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cannot write the seeds into %s: %s\n", dir.c_str(), e.what());
        return 1;
    }
    return 0;
}
