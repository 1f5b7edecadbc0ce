#pragma once

// How a journal's key is made from its password: by the legacy rule (MD5 of
// half the password, PasswordCipher.cpp) or by the hardened rule that its
// preamble names (Preamble.h). Both programs make keys here alone.

#include <memory>
#include <optional>
#include <string>

#include "crypto/BlockCipher.h"
#include "crypto/HardenedKey.h"
#include "crypto/PasswordCipher.h"

namespace velk {

// None: the legacy rule.
using KeyRule = std::optional<HardenedKeyRule>;

// A journal's cipher and the rule it was made by: a new file of the journal
// (its first record, a conflict copy, a journal written anew) carries the
// rule's preamble, so that the same password opens it.
struct JournalKey {
    // Implicit: a cipher alone is one of the legacy rule.
    JournalKey(BlockCipher& keyed, KeyRule madeBy = std::nullopt) : cipher(keyed), rule(madeBy) {}

    BlockCipher& cipher;
    KeyRule rule;
};

// The key of the password (zero-terminated UTF-16) by the rule: under the
// hardened rule, of its UTF-8 form, made in a buffer that is wiped. Throws
// as PasswordCipher's constructors do.
std::unique_ptr<PasswordCipher> cipherFor(const char16_t* password, const KeyRule& rule);

// The rule that the first bytes of the journal at fileName name: none for a
// legacy journal, and for a file that is missing, empty or cannot be read
// (opening it tells why). Raises Exception "The journal ... is damaged:"
// for a damaged preamble.
KeyRule keyRuleOf(const std::string& fileName);

// "Argon2id, 256 MiB, 3 passes, 4 lanes": the rule's cost for the user.
std::string costText(const HardenedKeyRule& rule);

}  // namespace velk
