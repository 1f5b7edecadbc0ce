// Test-only: prints today's text record of a journal as hex, byte for byte
// (its zero byte included), or "none"; read through the core library.
//
//   velk_record_dump JOURNAL PASSWORD

#include <cstdio>
#include <string>

#include "crypto/PasswordCipher.h"
#include "journal/DayKey.h"
#include "journal/Exception.h"
#include "journal/Journal.h"
#include "journal/JournalKey.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    try {
        const std::u16string password = velk::toUtf16(argv[2]);
        const velk::KeyRule rule = velk::keyRuleOf(argv[1]);
        const auto cipher = velk::cipherFor(password.c_str(), rule);
        velk::Journal journal(argv[1], {*cipher, rule}, {}, velk::OpenMode::ReadOnly);
        journal.seekDay(velk::currentJournalDay());
        const std::uint32_t length = journal.recordLength(velk::DAY_TEXT_TYPE, 0);
        std::string bytes(length, '\0');
        if (length == 0 ||
            journal.readRecord(velk::DAY_TEXT_TYPE, 0, reinterpret_cast<std::uint8_t*>(bytes.data())) != length) {
            std::printf("none\n");
            return 0;
        }
        for (const char byte : bytes) std::printf("%02x", static_cast<unsigned char>(byte));
        std::printf("\n");
        return 0;
    } catch (const velk::Exception&) {
        std::printf("error\n");
        return 1;
    }
}
