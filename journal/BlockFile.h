#pragma once

#include <cstdint>
#include <vector>

#include "JournalFile.h"
#include "crypto/BlockCipher.h"
#include "crypto/SecureBuffer.h"

namespace velk {

// A journal file read at any offset and decrypted in whole blocks. Reads go
// through a window of ciphertext that is filled a megabyte at a time, so a
// pass over the file in order costs one system call per megabyte rather than
// one per record.
class BlockFile {
public:
    enum class Decrypt {
        AsAsked,      // only the bytes each view asks for: a pass over the headers
        WholeWindow,  // a window at a time, in one cipher call: a pass that reads bodies too
    };

    // Reads `file` (not owned) up to `size` bytes; later growth is not looked at.
    BlockFile(const JournalFile& file, BlockCipher& cipher, std::uint64_t size, Decrypt decrypt);
    // The records' size as the file was found when it was opened.
    BlockFile(const JournalFile& file, BlockCipher& cipher, Decrypt decrypt = Decrypt::WholeWindow)
        : BlockFile(file, cipher, file.recordsSize(), decrypt) {}
    BlockFile(const BlockFile&) = delete;
    BlockFile& operator=(const BlockFile&) = delete;

    const std::string& name() const { return file_.name(); }
    std::uint64_t size() const { return size_; }
    BlockCipher& key() const { return cipher_; }

    // The plaintext of `length` bytes at offset (REQUIRES: a multiple of 16),
    // valid until the next call; null when the file ends first. A read error
    // raises Exception "Error while reading: ...".
    const std::uint8_t* view(std::uint64_t offset, std::uint32_t length);
    // The same, copied to out.
    bool read(std::uint64_t offset, std::uint32_t length, std::uint8_t* out);
    // The ciphertext, for comparing blocks without decrypting them; the same
    // contract as view.
    const std::uint8_t* raw(std::uint64_t offset, std::uint32_t length);
    // The ciphertext of the block at offset, copied to out, without moving
    // the window: a glance ahead that the pass is not yet at. False when the
    // file ends first.
    bool peekBlock(std::uint64_t offset, std::uint8_t* out /* CIPHER_BLOCK_SIZE bytes */);

private:
    static constexpr std::size_t WINDOW_SIZE = 1 << 20;

    // Fills `buffer` with the ciphertext of [offset, offset + count); false
    // when the file holds fewer bytes (it shrank while we read it).
    bool load(std::uint64_t offset, std::size_t count, std::vector<std::uint8_t>& buffer);

    const JournalFile& file_;
    BlockCipher& cipher_;
    std::uint64_t size_ = 0;
    Decrypt decrypt_;
    std::vector<std::uint8_t> window_;  // ciphertext of the bytes from windowStart on
    std::uint64_t windowStart_ = 0;
    std::size_t windowLength_ = 0;
    // Plaintext: the last view (AsAsked) or the whole window once a view
    // asked for it (WholeWindow).
    SecureBytes plain_;
    bool windowDecrypted_ = false;
};

}  // namespace velk
