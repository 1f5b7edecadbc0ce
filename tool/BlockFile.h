#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "crypto/BlockCipher.h"
#include "crypto/SecureBuffer.h"

namespace velk {

// A journal file opened for reading only (no lock, so it works beside a
// running velk), read at any offset and decrypted in whole blocks. Reads go
// through a window that is read and decrypted a megabyte at a time, so a pass
// over the file in order costs one system call and one cipher call per
// megabyte rather than several per record.
class BlockFile {
public:
    // Raises ToolError (TOOL_UNREADABLE) with the "Can't open" text.
    BlockFile(const std::string& fileName, BlockCipher& cipher);
    ~BlockFile();
    BlockFile(const BlockFile&) = delete;
    BlockFile& operator=(const BlockFile&) = delete;

    const std::string& name() const { return fileName; }
    // The size when the file was opened; later growth is not looked at.
    std::uint64_t size() const { return size_; }

    // The plaintext of `length` bytes at offset (REQUIRES: a multiple of 16),
    // valid until the next call; null when the file ends first. A read error
    // raises ToolError (TOOL_UNREADABLE).
    const std::uint8_t* view(std::uint64_t offset, std::uint32_t length);
    // The same, copied to out.
    bool read(std::uint64_t offset, std::uint32_t length, std::uint8_t* out);

private:
    static constexpr std::size_t WINDOW_SIZE = 1 << 20;

    // Reads and decrypts [offset, offset + count) into buffer; false when the
    // file holds fewer bytes (it shrank while we read it).
    bool load(std::uint64_t offset, std::size_t count, SecureBytes& buffer);

    std::string fileName;
    BlockCipher& cipher;
    int fd = -1;
    std::uint64_t size_ = 0;
    // Plaintext, both.
    SecureBytes window;  // the blocks from windowStart on
    std::uint64_t windowStart = 0;
    std::size_t windowLength = 0;
    SecureBytes large;  // a run longer than the window
};

}  // namespace velk
