/*
 * Gives the journal tests, fuzz seeds and fixtures their scratch files and journal bytes. Journal
 * files come about in two ways: writeText goes through Journal itself, while RecordFileBuilder
 * encodes and encrypts headers and bodies by hand, so it can also produce damaged files.
 * decryptAll and headerAt go the other way, from file bytes back to header fields. Record offsets
 * here count from the first record, so a hardened file's preamble must be taken off before they
 * are applied.
 */
#include "JournalTestSupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "journal/Utf8.h"

namespace velk {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/velk-XXXXXX";
    // mkdtemp replaces the X's inside pattern itself, so path_ can be set only after it has
    // succeeded.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // With an error_code remove_all reports a failed removal there instead of throwing, which in a
    // destructor would end the program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string fuzzScratchPath(const std::string& tag) {
    const std::string dir = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    // The process id keeps fuzzing processes running in parallel off each other's file.
    return dir + "/velk-fuzz-" + tag + "-" + std::to_string(::getpid()) + ".db";
}

void writeFuzzInput(BlockCipher& cipher, const std::uint8_t* data, std::size_t size, const std::string& path) {
    Bytes bytes;
    if (size > 0) bytes.assign(data + 1, data + size);
    if (size > 0 && (data[0] & 1) != 0) {
        // A tail shorter than a block stays as it came: of 40 bytes after the first, two 16-byte
        // blocks are encrypted and 8 bytes are left alone.
        const auto blocks = static_cast<std::int32_t>(bytes.size() / CIPHER_BLOCK_SIZE);
        if (blocks > 0) cipher.encrypt(bytes.data(), bytes.data(), blocks);
    }
    writeFileBytes(path, bytes);
}

Bytes readFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFileBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::uint64_t fileSizeOf(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) throw std::runtime_error("cannot stat " + path);
    return static_cast<std::uint64_t>(status.st_size);
}

std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // directory_iterator promises no order, so without the sort a comparison with an expected list
    // could vary.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::u16string> takeNoticeTexts(Journal& journal) {
    std::vector<std::u16string> texts;
    for (const Notice& notice : journal.takeNotices()) texts.push_back(toUtf16(wholeText(notice)));
    return texts;
}

Bytes textBytes(const std::string& text) {
    Bytes bytes(text.begin(), text.end());
    // The zero byte counts towards the record's data length: "one" is stored as 4 bytes.
    bytes.push_back(0);
    return bytes;
}

RecordHeader freshHeader(DayKey day, std::uint32_t dataLength, std::uint32_t recordType,
                         std::uint32_t recordNumber) {
    RecordHeader header;
    header.signature = HEADER_SIGNATURE;
    header.dayKey = day;
    header.recordType = recordType;
    header.recordNumber = recordNumber;
    // A length of 4 is rounded up to 16 before the reserve is added, while dataLength stays 4.
    header.allocatedSize = roundUp16(dataLength) + GROWTH_RESERVE;
    header.dataLength = dataLength;
    header.flags = RECORD_LIVE;
    return header;
}

void writeText(Journal& journal, const std::string& text) {
    const Bytes data = textBytes(text);
    journal.writeRecord(DAY_TEXT_TYPE, 0, data.data(), static_cast<std::uint32_t>(data.size()));
}

void writeText(Journal& journal, DayKey day, const std::string& text) {
    // The seek must come first, as the other overload writes to whichever day is current.
    journal.seekDay(day);
    writeText(journal, text);
}

const char* kindName(JournalKind kind) { return kind == JournalKind::Hardened ? "Hardened" : "Legacy"; }

HardenedKeyRule testHardenedRule() {
    HardenedKeyRule rule{64, 1, 2, {}};
    for (std::size_t i = 0; i < rule.salt.size(); ++i) rule.salt[i] = static_cast<std::uint8_t>(0xA0 + i);
    return rule;
}

KeyRule testRuleOf(JournalKind kind) {
    if (kind == JournalKind::Legacy) return std::nullopt;
    return testHardenedRule();
}

Bytes preambleOf(const KeyRule& rule) {
    // Empty for the legacy rule, so callers can put the result before the records without asking
    // the kind.
    if (!rule) return {};
    Bytes preamble(PREAMBLE_SIZE);
    writePreamble(*rule, preamble.data());
    return preamble;
}

void RecordFileBuilder::writeTo(const std::string& path) const {
    Bytes file = preambleOf(rule_);
    file.insert(file.end(), bytes_.begin(), bytes_.end());
    writeFileBytes(path, file);
}

std::uint32_t RecordFileBuilder::add(const RecordHeader& header, const Bytes& data,
                                     std::uint64_t bodyBytes) {
    const auto offset = static_cast<std::uint32_t>(bytes_.size());
    const std::size_t body = std::min<std::uint64_t>(header.allocatedSize, bodyBytes);
    // The body is padded to whole blocks for the cipher, then cut back after encryption. With
    // bodyBytes 100, 112 body bytes are encrypted and 100 kept, so the last block is incomplete,
    // as in a file that ends mid-record.
    Bytes plain(HEADER_SIZE + roundUp16(static_cast<std::uint32_t>(body)), 0);
    encodeHeader(header, plain.data());
    std::copy_n(data.begin(), std::min(data.size(), body), plain.begin() + HEADER_SIZE);
    cipher_.encrypt(plain.data(), plain.data(), static_cast<std::int32_t>(plain.size() / CIPHER_BLOCK_SIZE));
    bytes_.insert(bytes_.end(), plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(HEADER_SIZE + body));
    return offset;
}

std::uint32_t RecordFileBuilder::addText(DayKey day, const std::string& text) {
    const Bytes data = textBytes(text);
    return add(freshHeader(day, static_cast<std::uint32_t>(data.size())), data);
}

void RecordFileBuilder::addRaw(const Bytes& bytes) {
    // A length that is no multiple of 16 moves records added later off the block boundary, so such
    // bytes belong at the end.
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
}

Bytes decryptAll(BlockCipher& cipher, const Bytes& file) {
    // An incomplete last block is dropped, 40 bytes giving 32; a caller that needs the tail takes
    // it from file, starting at the result's size.
    Bytes plain(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(file.size() / 16 * 16));
    cipher.decrypt(plain.data(), plain.data(), static_cast<std::int32_t>(plain.size() / 16));
    return plain;
}

RecordHeader headerAt(const Bytes& plaintext, std::size_t offset) {
    if (offset + HEADER_SIZE > plaintext.size()) throw std::out_of_range("no header there");
    return decodeHeader(plaintext.data() + offset);
}

}  // namespace velk
