/*
 * Makes a password's cipher by the given rule, reads that rule from a journal and puts its cost
 * into words. An absent rule selects the legacy key.
 */
#include "JournalKey.h"

#include "ErrorTexts.h"
#include "Exception.h"
#include "JournalFile.h"
#include "Utf8.h"
#include "crypto/SecureBuffer.h"

namespace velk {

std::unique_ptr<PasswordCipher> cipherFor(const char16_t* password, const KeyRule& rule) {
    if (!rule) return std::make_unique<PasswordCipher>(password);
    SecureString utf8;
    // A null password counts as empty here, so no view is built from a null pointer.
    appendUtf8(std::u16string_view(password != nullptr ? password : u""), utf8);
    return std::make_unique<PasswordCipher>(reinterpret_cast<const std::uint8_t*>(utf8.data()), utf8.size(), *rule);
}

KeyRule keyRuleOf(const std::string& fileName) {
    JournalFile file;
    if (JournalFile::open(fileName, JournalFile::Mode::Read, file)) return std::nullopt;
    return file.keyRule();
}

std::string costText(const HardenedKeyRule& rule) {
    const std::uint32_t mebibytes = rule.memoryKiB / 1024;
    // 262144 KiB reads as "256 MiB", but 1536 KiB stays in KiB, since the division would drop the
    // remainder.
    const std::string memory = rule.memoryKiB % 1024 == 0 ? std::to_string(mebibytes) + " MiB"
                                                          : std::to_string(rule.memoryKiB) + " KiB";
    return "Argon2id, " + memory + ", " + std::to_string(rule.passes) + (rule.passes == 1 ? " pass, " : " passes, ") +
           std::to_string(rule.lanes) + (rule.lanes == 1 ? " lane" : " lanes");
}

}  // namespace velk
