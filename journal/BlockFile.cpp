/*
 * Serves byte ranges of a file through one cached window of ciphertext. A plaintext request goes
 * through the ciphertext path first, which checks the range and refills the window when needed,
 * and the result is then decrypted into a second buffer. Both paths share the window's start,
 * length and decrypted flag, so a refill from either one also makes the decrypted copy stale. Read
 * errors raise an exception, while running out of bytes gives null or false.
 */
#include "BlockFile.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ErrorTexts.h"
#include "Exception.h"

namespace velk {

namespace {

[[noreturn]] void readError(int error) { throw Exception(readErrorText(error)); }

}  // namespace

BlockFile::BlockFile(const JournalFile& file, BlockCipher& cipher, std::uint64_t size, Decrypt decrypt)
    : file_(file), cipher_(cipher), size_(size), decrypt_(decrypt) {
    // Passes go through the file from start to end: read ahead generously.
    (void)::posix_fadvise(file.descriptor(), 0, 0, POSIX_FADV_SEQUENTIAL);
}

bool BlockFile::load(std::uint64_t offset, std::size_t count, std::vector<std::uint8_t>& buffer) {
    // REQUIRES: buffer.size() >= count. What was in it is overwritten.
    int error = 0;
    const std::int64_t got = file_.readAt(offset, buffer.data(), count, error);
    if (got < 0) readError(error);
    // A negative count has already raised, so the cast is safe; a short read gives false.
    return static_cast<std::size_t>(got) == count;
}

const std::uint8_t* BlockFile::raw(std::uint64_t offset, std::uint32_t length) {
    static const std::uint8_t NOTHING[CIPHER_BLOCK_SIZE] = {};
    // Subtracting only after the first test keeps the unsigned arithmetic from wrapping, however
    // large the offset.
    if (offset > size_ || length > size_ - offset) return nullptr;
    // Non-null, so an empty run is not mistaken for the end of the file.
    if (length == 0) return NOTHING;
    if (length > WINDOW_SIZE) {
        // A run longer than the window: read on its own, into the window.
        window_.resize(length);
        windowLength_ = 0;
        windowDecrypted_ = false;
        if (!load(offset, length, window_)) return nullptr;
        windowStart_ = offset;
        windowLength_ = length;
        return window_.data();
    }
    const bool inWindow = offset >= windowStart_ && offset + length <= windowStart_ + windowLength_;
    if (!inWindow) {
        // The window starts at the requested offset: with 2,500,000 bytes and offset 2,097,152, it
        // takes the remaining 402,848.
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(WINDOW_SIZE, size_ - offset));
        // No more than the file holds: a small file takes a small window.
        window_.resize(std::max(window_.size(), count));
        // Emptied before loading, so that a failed or throwing read cannot leave overwritten bytes
        // passing for the old window.
        windowLength_ = 0;
        windowDecrypted_ = false;
        if (!load(offset, count, window_)) return nullptr;
        windowStart_ = offset;
        windowLength_ = count;
    }
    return window_.data() + (offset - windowStart_);
}

bool BlockFile::peekBlock(std::uint64_t offset, std::uint8_t* out) {
    if (offset > size_ || size_ - offset < CIPHER_BLOCK_SIZE) return false;
    if (offset >= windowStart_ && offset + CIPHER_BLOCK_SIZE <= windowStart_ + windowLength_) {
        std::memcpy(out, window_.data() + (offset - windowStart_), CIPHER_BLOCK_SIZE);
        return true;
    }
    int error = 0;
    const std::int64_t got = file_.readAt(offset, out, CIPHER_BLOCK_SIZE, error);
    if (got < 0) readError(error);
    return got == CIPHER_BLOCK_SIZE;
}

const std::uint8_t* BlockFile::view(std::uint64_t offset, std::uint32_t length) {
    // A window decrypted whole holds the blocks on its own start's grid only.
    if (decrypt_ == Decrypt::WholeWindow && offset >= windowStart_ && (offset - windowStart_) % CIPHER_BLOCK_SIZE != 0) {
        // An empty window makes raw refill from this offset. With a window starting at 40, offset
        // 64 is 24 bytes in, halfway through a block.
        windowLength_ = 0;
    }
    const std::uint8_t* cipherText = raw(offset, length);
    if (cipherText == nullptr || length == 0) return cipherText;
    if (decrypt_ == Decrypt::AsAsked) {
        if (plain_.size() < length) plain_.resize(std::max<std::size_t>(length, 4096));
        decryptBytes(cipher_, cipherText, plain_.data(), length);
        return plain_.data();
    }
    // raw clears the flag at each refill, so later views in the same window reuse this plaintext.
    if (!windowDecrypted_) {
        if (plain_.size() < windowLength_) plain_.resize(windowLength_);
        decryptBytes(cipher_, window_.data(), plain_.data(), windowLength_);
        windowDecrypted_ = true;
    }
    // Uses the start that raw may just have moved.
    return plain_.data() + (offset - windowStart_);
}

bool BlockFile::read(std::uint64_t offset, std::uint32_t length, std::uint8_t* out) {
    const std::uint8_t* plaintext = view(offset, length);
    if (plaintext == nullptr) return false;
    std::memcpy(out, plaintext, length);
    return true;
}

}  // namespace velk
