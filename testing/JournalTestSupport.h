#pragma once

// Helpers for the journal's tests, fuzz seeds and benchmarks: temporary
// directories, raw file bytes, and records built by hand (also damaged ones).

#include <cstdint>
#include <string>
#include <vector>

#include "crypto/BlockCipher.h"
#include "journal/Journal.h"
#include "journal/JournalKey.h"
#include "journal/Preamble.h"
#include "journal/RecordFormat.h"

namespace velk {

using Bytes = std::vector<std::uint8_t>;

// The two kinds of journal, for tests that run on both.
enum class JournalKind { Legacy, Hardened };
inline const JournalKind BOTH_KINDS[] = {JournalKind::Legacy, JournalKind::Hardened};
const char* kindName(JournalKind kind);
inline std::ostream& operator<<(std::ostream& out, JournalKind kind) { return out << kindName(kind); }

// The hardened rule of the tests: Argon2id at a cost of milliseconds, a
// fixed salt. The format is the same at every cost.
HardenedKeyRule testHardenedRule();
KeyRule testRuleOf(JournalKind kind);

// A password's key of one kind, handed where a journal's key (with its
// rule) or a bare cipher is asked for.
class TestKey {
public:
    TestKey(const char16_t* password, JournalKind kind)
        : rule_(testRuleOf(kind)), cipher_(cipherFor(password, rule_)) {}

    operator JournalKey() const { return {*cipher_, rule_}; }
    operator BlockCipher&() const { return *cipher_; }
    PasswordCipher& cipher() const { return *cipher_; }
    const KeyRule& rule() const { return rule_; }
    // Where the records begin in a file of this kind.
    std::uint64_t base() const { return rule_ ? PREAMBLE_SIZE : 0; }

private:
    KeyRule rule_;
    std::unique_ptr<PasswordCipher> cipher_;
};

// A hardened journal's preamble, PREAMBLE_SIZE bytes; none for the legacy rule.
Bytes preambleOf(const KeyRule& rule);

// The fuzz targets open every input with this password; the seeds use it too.
inline constexpr char16_t FUZZ_PASSWORD[] = u"fuzzing";

// A file of this process's own for a fuzz target's inputs, in /dev/shm when
// it can be; `tag` tells two targets apart.
std::string fuzzScratchPath(const std::string& tag);

// Writes a fuzz input as the journal file `path`. The first byte chooses how
// the rest becomes the file: even, as it is; odd, as plaintext whose whole
// blocks are encrypted under the key, so that mutations reach the header
// fields instead of dying at the signature.
void writeFuzzInput(BlockCipher& cipher, const std::uint8_t* data, std::size_t size, const std::string& path);

// A fresh directory under $TMPDIR (or /tmp), removed with its files.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

Bytes readFileBytes(const std::string& path);
void writeFileBytes(const std::string& path, const Bytes& bytes);
std::uint64_t fileSizeOf(const std::string& path);
// The names in a folder, sorted, to see that nothing is left behind.
std::vector<std::string> filesIn(const std::string& folder);

Bytes textBytes(const std::string& text);

// The journal's notices, each as one text (wholeText), handed out as takeNotices does.
std::vector<std::u16string> takeNoticeTexts(Journal& journal);

// Writes text and its zero byte as a day's text through the journal's own
// write path, as velk saves a day: the current day's, or the given day's
// (which is the current day afterwards).
void writeText(Journal& journal, const std::string& text);
void writeText(Journal& journal, DayKey day, const std::string& text);

// A header as the journal writes a new copy: signature, live, zero reserve.
RecordHeader freshHeader(DayKey day, std::uint32_t dataLength,
                         std::uint32_t recordType = DAY_TEXT_TYPE, std::uint32_t recordNumber = 0);

// Builds journal files record by record, exactly as given (damage included),
// behind the preamble of the key's rule, if it has one.
class RecordFileBuilder {
public:
    explicit RecordFileBuilder(JournalKey key) : cipher_(key.cipher), rule_(key.rule) {}

    // Header, then body: data zero-padded to allocatedSize (or cut to it).
    // Only the first bodyBytes of the body reach the file, if fewer: a record
    // cut off by the end of the file. Returns the header's offset.
    std::uint32_t add(const RecordHeader& header, const Bytes& data,
                      std::uint64_t bodyBytes = UINT64_MAX);
    // A live day-text record with a fresh reserve.
    std::uint32_t addText(DayKey day, const std::string& text);
    // Plain bytes appended as they are (no encryption).
    void addRaw(const Bytes& bytes);

    // The records' bytes, without the preamble: offsets as the journal's.
    const Bytes& bytes() const { return bytes_; }
    BlockCipher& key() const { return cipher_; }
    // The preamble and the records: a hardened journal without records is
    // its preamble alone.
    void writeTo(const std::string& path) const;

private:
    BlockCipher& cipher_;
    KeyRule rule_;
    Bytes bytes_;
};

// Decrypts a whole file (its length rounded down to whole blocks).
Bytes decryptAll(BlockCipher& cipher, const Bytes& file);

// The header at a byte offset of decrypted file contents.
RecordHeader headerAt(const Bytes& plaintext, std::size_t offset);

}  // namespace velk
