#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "crypto/BlockCipher.h"

namespace velk {

// A journal file opened for reading only (no lock, so it works beside a
// running velk), read at any offset and decrypted in whole blocks. Reads go
// through a read-ahead window, so a pass over the file in order costs one
// system call per window rather than one per header.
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

    // Decrypts `length` bytes at offset into out. REQUIRES: length is a
    // multiple of 16. False when the file ends first. A read error raises
    // ToolError (TOOL_UNREADABLE).
    bool read(std::uint64_t offset, std::uint32_t length, std::uint8_t* out);

private:
    static constexpr std::size_t WINDOW_SIZE = 1 << 20;

    // Reads up to count bytes at offset; returns how many arrived.
    std::size_t readRaw(std::uint64_t offset, std::size_t count, std::uint8_t* out);

    std::string fileName;
    BlockCipher& cipher;
    int fd = -1;
    std::uint64_t size_ = 0;
    std::vector<std::uint8_t> window;  // ciphertext only
    std::uint64_t windowStart = 0;
    std::size_t windowLength = 0;
};

}  // namespace velk
