// Opening the file and the block layer: every byte goes through the cipher in
// whole 16-byte blocks, one positioned read or write per run.


#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <vector>

#include "ErrorTexts.h"
#include "Exception.h"
#include "JournalRep.h"
#include "ReplacementFile.h"

namespace velk {

namespace {

Exception readError(int error) { return Exception(readErrorText(error)); }

}  // namespace

// The file module checks that the name stands for a regular file (a FIFO
// is refused, never waited on) and takes the lock.
void JournalRep::openFile() {
    const bool readOnly = mode == OpenMode::ReadOnly;
    const JournalFile::Mode opening = readOnly  ? JournalFile::Mode::Read
                                      : mayCreate ? JournalFile::Mode::Create
                                                  : JournalFile::Mode::Write;
    held.file = JournalFile(held.fileName, opening);
    fileOpened();
}

void JournalRep::closeFile() { held.file.close(); }

std::uint64_t JournalRep::fileSize() const {
    int error = 0;
    const std::int64_t size = held.file.currentSize(error);
    if (size < 0) throw readError(error);
    return static_cast<std::uint64_t>(size);
}

bool JournalRep::ensureScratch(std::uint32_t n) {
    if (n <= scratch.size()) return true;
    // Emptied first, so that growing copies nothing: the old block is wiped as it goes.
    scratch.clear();
    try {
        scratch.resize(n);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void JournalRep::releaseScratch() { SecureBytes().swap(scratch); }

std::uint32_t JournalRep::readBlocks(std::uint64_t offset, std::uint8_t* destination,
                                     std::uint32_t length) {
    const std::uint32_t total = roundUp16(length);
    if (total < length) return 0;  // wrapped: more than any journal file holds
    std::uint8_t* buffer = destination;
    if (total != length) {
        if (!ensureScratch(total)) throw readError(ENOMEM);
        buffer = scratch.data();
    }
    int error = 0;
    const std::int64_t got = held.file.readAt(offset, buffer, total, error);
    if (got < 0) throw readError(error);
    if (static_cast<std::size_t>(got) < total) return 0;
    cipher.decrypt(buffer, buffer, static_cast<std::int32_t>(total / CIPHER_BLOCK_SIZE));
    if (buffer != destination) std::copy_n(scratch.data(), length, destination);
    return total;
}

std::uint32_t JournalRep::writeBlocks(std::uint64_t offset, const std::uint8_t* source,
                                      std::uint32_t length, std::uint32_t total) {
    // REQUIRES: total is a multiple of 16 and at least length.
    int error = 0;
    if (total % CIPHER_BLOCK_SIZE != 0 || total < length || total == 0) {
        error = EINVAL;
    } else if (offset + total > MAX_FILE_SIZE) {
        error = EFBIG;
    } else if (!ensureScratch(total)) {
        error = ENOMEM;
    } else {
        std::uint8_t* plain = scratch.data();
        std::copy_n(source, length, plain);
        std::fill(plain + length, plain + total, std::uint8_t{0});
        cipher.encrypt(plain, plain, static_cast<std::int32_t>(total / CIPHER_BLOCK_SIZE));
        error = held.file.writeAt(offset, plain, total);
        if (error == 0) return total;
    }
    failWrite(error);
    return 0;
}

void JournalRep::encryptSignature(std::uint8_t* out /* CIPHER_BLOCK_SIZE bytes */) {
    std::copy(HEADER_SIGNATURE.begin(), HEADER_SIGNATURE.end(), out);
    cipher.encrypt(out, out, 1);
}

// A whole copy, header and body, encrypted in the scratch buffer and written
// with one positioned write: a process that dies leaves the old bytes or the
// new ones there, never a new header over an old body.
bool JournalRep::writeCopy(std::uint64_t offset, const RecordHeader& header, const std::uint8_t* data,
                           std::uint32_t length) {
    const std::uint64_t total = std::uint64_t{HEADER_SIZE} + header.allocatedSize;
    int error = 0;
    if (header.allocatedSize % CIPHER_BLOCK_SIZE != 0 || length > header.allocatedSize) {
        error = EINVAL;
    } else if (offset + total > MAX_FILE_SIZE) {
        error = EFBIG;
    } else if (!ensureScratch(static_cast<std::uint32_t>(total))) {
        error = ENOMEM;
    } else {
        std::uint8_t* plain = scratch.data();
        layOutCopy(header, data, length, plain);
        cipher.encrypt(plain, plain, static_cast<std::int32_t>(total / CIPHER_BLOCK_SIZE));
        error = held.file.writeAt(offset, plain, total);
        if (error == 0) return true;
    }
    return failWrite(error);
}

// Whether the copy's body holds a block that begins a header: its
// allocatedSize is then damaged and swallows a record, which a rewrite in
// place would destroy. ECB gives every header's first block the same
// ciphertext, so no body is decrypted. A body that cannot be read is
// treated as hiding one: the text then goes to a new copy.
bool JournalRep::copyHidesRecord(std::uint32_t offset, const RecordHeader& header) {
    std::uint8_t signatureBlock[CIPHER_BLOCK_SIZE];
    encryptSignature(signatureBlock);
    std::vector<std::uint8_t> body;
    try {
        body.resize(header.allocatedSize);
    } catch (const std::bad_alloc&) {
        return true;
    }
    int error = 0;
    if (held.file.readAt(std::uint64_t{offset} + HEADER_SIZE, body.data(), body.size(), error) !=
        static_cast<std::int64_t>(body.size())) {
        return true;
    }
    for (std::size_t at = 0; at + CIPHER_BLOCK_SIZE <= body.size(); at += CIPHER_BLOCK_SIZE) {
        if (std::equal(signatureBlock, signatureBlock + CIPHER_BLOCK_SIZE, body.begin() + at)) return true;
    }
    return false;
}

// The first record of a journal that holds none: written into a new file
// that takes the journal's name only once it is synced whole, and the
// journal goes on in that file (its lock goes with it). `pending` turns
// false once the new file is in place, even when its folder could not be
// synced: a retry then writes the copy there again, and syncs the folder.
bool JournalRep::storeInNewFile(const RecordHeader& header, const std::uint8_t* data, std::uint32_t length,
                                bool& pending) {
    const std::uint64_t total = std::uint64_t{HEADER_SIZE} + header.allocatedSize;
    if (total > MAX_FILE_SIZE) return failWrite(EFBIG);
    if (!ensureScratch(static_cast<std::uint32_t>(total))) return failWrite(ENOMEM);
    const FileIdentity before = held.identity;
    try {
        ReplacementFile replacement(held.fileName, FileAccess{held.file.status().st_mode & 07777});
        if (const int error = writePreambleTo(replacement.descriptor()); error != 0) return failWrite(error);
        std::uint8_t* plain = scratch.data();
        layOutCopy(header, data, length, plain);
        cipher.encrypt(plain, plain, static_cast<std::int32_t>(total / CIPHER_BLOCK_SIZE));
        const std::uint64_t base = keyRule ? PREAMBLE_SIZE : 0;
        if (const int error = writeFullyAt(replacement.descriptor(), base, plain, total); error != 0) {
            return failWrite(error);
        }
        if (!putInPlace(replacement, true)) return false;
        pending = false;
        return true;
    } catch (const Exception& failure) {
        if (held.identity != before) pending = false;
        return failWriteWith(failure.message());
    }
}

// A new file of a hardened journal begins with its preamble; a legacy
// journal's has none.
int JournalRep::writePreambleTo(int fd) const {
    if (!keyRule) return 0;
    std::uint8_t preamble[PREAMBLE_SIZE];
    writePreamble(*keyRule, preamble);
    return writeFullyAt(fd, 0, preamble, sizeof preamble);
}

// Puts a new file in the journal's place and goes on in it: the open
// descriptor outlives the replacement's own, and keeps its lock. When the
// rename is done but its folder could not be synced, the journal goes on in
// the new file all the same, its name to be synced by the next write.
bool JournalRep::putInPlace(ReplacementFile& replacement, bool overwrite) {
    const int kept = ::fcntl(replacement.descriptor(), F_DUPFD_CLOEXEC, 0);
    if (kept < 0) return failWrite(errno);
    JournalFile placed;
    if (const auto failure = JournalFile::adopt(held.fileName, kept, placed)) return failWrite(failure->error);
    FileIdentity placedIdentity;
    if (int error = 0; !identityOf(placed.descriptor(), placedIdentity, error)) return failWrite(error);
    const auto goOnInPlaced = [&] {
        held.file = std::move(placed);
        held.identity = placedIdentity;
        noteFileState();
    };
    try {
        replacement.commit(overwrite);
    } catch (const Exception&) {
        if (pathState(held.fileName, placedIdentity) == PathState::Same) {
            goOnInPlaced();
            held.directoryNeedsSync = true;
        }
        throw;
    }
    goOnInPlaced();
    held.directoryNeedsSync = false;
    return true;
}

bool JournalRep::syncFile() {
    if (const int error = held.file.syncData(); error != 0) return failWrite(error);
    if (!held.directoryNeedsSync) return true;
    if (const int error = held.file.syncFolder(); error != 0) return failWrite(error);
    held.directoryNeedsSync = false;
    return true;
}

bool JournalRep::failWrite(int error) {
    writeError = error;
    return false;
}

}  // namespace velk
