#include "RecordReader.h"

#include "CopyChoice.h"

#include <algorithm>
#include <cstring>

namespace velk {

namespace {

constexpr std::uint32_t SEARCH_CHUNK = 64 * 1024;

}  // namespace

inline bool RecordReader::isSignature(const std::uint8_t* block) const {
    std::uint64_t words[2];
    std::memcpy(words, block, sizeof words);
    return ((words[0] ^ signatureWords_[0]) | (words[1] ^ signatureWords_[1])) == 0;
}

std::optional<RecordHeader> RecordReader::headerAt(std::uint64_t offset) {
    const std::uint8_t* plain = offset + HEADER_SIZE <= size_ ? file_.view(offset, HEADER_SIZE) : nullptr;
    if (plain == nullptr) return std::nullopt;
    return decodeHeader(plain);
}

// Only the first block is wrong: every other field has a value the journal
// writes, and the record ends exactly at the end of the file or at a header
// with the signature. Noise from a wrong key never passes this.
bool RecordReader::soundWithoutSignature(const RecordHeader& header, std::uint64_t offset) {
    if (!fieldsAsWritten(header) || header.dataLength == 0) return false;
    const std::uint64_t end = offset + HEADER_SIZE + header.allocatedSize;
    if (end == size_) return true;
    const auto next = headerAt(end);
    return next && next->hasSignature();
}

// ECB gives every header's first block the same ciphertext, so ciphertext is
// compared and nothing is decrypted.
std::optional<std::uint64_t> RecordReader::search(std::uint64_t from, std::uint64_t to, std::uint64_t room) {
    std::uint64_t at = from;
    while (at + room <= to) {
        const std::uint64_t candidates = (to - room - at) / CIPHER_BLOCK_SIZE + 1;
        const auto blocks = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(candidates, SEARCH_CHUNK / CIPHER_BLOCK_SIZE));
        const std::uint8_t* bytes = file_.raw(at, blocks * CIPHER_BLOCK_SIZE);
        if (bytes == nullptr) return std::nullopt;
        for (std::uint32_t b = 0; b < blocks; ++b) {
            if (isSignature(bytes + b * CIPHER_BLOCK_SIZE)) {
                return at + std::uint64_t{b} * CIPHER_BLOCK_SIZE;
            }
        }
        at += std::uint64_t{blocks} * CIPHER_BLOCK_SIZE;
        report(at);
    }
    return std::nullopt;
}

// Behind a sound record's data its body holds zero bytes only. A whole
// header there means that the record's size swallows the records behind it.
std::optional<std::uint64_t> RecordReader::hiddenHeader(const FoundRecord& record) {
    const RecordHeader& header = record.header;
    if (header.allocatedSize % CIPHER_BLOCK_SIZE != 0) return std::nullopt;
    const std::uint64_t body = record.offset + HEADER_SIZE;
    const std::uint64_t from = body + std::min<std::uint64_t>(roundUp16(header.dataLength), header.allocatedSize);
    const std::uint64_t to = body + header.allocatedSize;
    if (to < from + HEADER_SIZE) return std::nullopt;
    // The usual padding is a few blocks: looked at in place, in one piece.
    const std::uint64_t length = to - HEADER_SIZE + CIPHER_BLOCK_SIZE - from;
    if (length > SEARCH_CHUNK) return search(from, to, HEADER_SIZE);
    const std::uint8_t* bytes = file_.raw(from, static_cast<std::uint32_t>(length));
    if (bytes == nullptr) return std::nullopt;
    for (std::uint64_t at = 0; at < length; at += CIPHER_BLOCK_SIZE) {
        if (isSignature(bytes + at)) return from + at;
    }
    return std::nullopt;
}

// A non-empty file without one whole header is a journal only if its first
// block shows the signature: a first write that was cut short.
void RecordReader::judgeShortFile(ReadSummary& summary) {
    if (size_ == 0 || size_ >= HEADER_SIZE) return;
    const std::uint8_t* first = size_ >= CIPHER_BLOCK_SIZE ? file_.raw(0, CIPHER_BLOCK_SIZE) : nullptr;
    const bool signature =
        first != nullptr && isSignature(first);
    if (!signature) summary.strict = StrictVerdict::WrongPassword;
}

void RecordReader::report(std::uint64_t offset) {
    if (reporter_->onProgress) reporter_->onProgress(offset);
}

ReadSummary RecordReader::run(const RecordReporter& reporterToUse) {
    reporter_ = &reporterToUse;
    ReadSummary summary;
    summary.fileSize = file_.size();
    size_ = std::min(file_.size(), MAX_FILE_SIZE);
    summary.scannedSize = size_;
    std::uint8_t signatureBlock[CIPHER_BLOCK_SIZE];
    std::copy(HEADER_SIGNATURE.begin(), HEADER_SIGNATURE.end(), signatureBlock);
    file_.key().encrypt(signatureBlock, signatureBlock, 1);
    std::memcpy(signatureWords_, signatureBlock, sizeof signatureWords_);
    judgeShortFile(summary);
    walk(0, summary);
    // Records that a damaged size hides are read after the main walk, each
    // run of them until it meets a record already read.
    while (!hidden_.empty()) {
        const std::uint64_t from = hidden_.back();
        hidden_.pop_back();
        walk(from, summary);
    }
    reporter_ = nullptr;
    visited_.clear();
    visitedHidden_.clear();
    return summary;
}

bool RecordReader::wasVisited(std::uint64_t offset) const {
    return std::binary_search(visited_.begin(), visited_.end(), offset) || visitedHidden_.count(offset) != 0;
}

void RecordReader::hand(const FoundRecord& record) {
    if (held_ && reporter_->onRecord) reporter_->onRecord(*held_);
    held_.reset();
    if (mayBeLast(record)) {
        held_ = record;
    } else if (reporter_->onRecord) {
        reporter_->onRecord(record);
    }
}

// Whether a header with the signature follows the record: most do, and are
// handed on at once, while the pass still has the record's bytes at hand.
bool RecordReader::mayBeLast(const FoundRecord& record) {
    const std::uint64_t end = record.offset + HEADER_SIZE + record.header.allocatedSize;
    if (end + HEADER_SIZE > size_) return true;
    std::uint8_t block[CIPHER_BLOCK_SIZE];
    return !file_.peekBlock(end, block) || !isSignature(block);
}

// Whether the copy's ciphertext holds a block of zero bytes: what a disk
// gives back where a write never reached it, and (2^-128 aside) never an
// encrypted block.
bool RecordReader::holdsUnwrittenBlock(const FoundRecord& record) {
    const std::uint64_t end = std::min(size_, record.offset + HEADER_SIZE + record.bodyPresent);
    for (std::uint64_t at = record.offset; at < end;) {
        const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(SEARCH_CHUNK, end - at) & ~15u);
        if (length == 0) break;
        const std::uint8_t* bytes = file_.raw(at, length);
        if (bytes == nullptr) return false;
        for (std::uint32_t b = 0; b < length; b += CIPHER_BLOCK_SIZE) {
            std::uint64_t words[2];
            std::memcpy(words, bytes + b, sizeof words);
            if ((words[0] | words[1]) == 0) return true;
        }
        at += length;
    }
    return false;
}

// The last record of the main walk, when nothing but an interrupted
// append's leftovers lies behind it, is itself what an interrupted append
// left if it is not whole, shows the marks of a write that never reached
// the disk whole (a body the end of the file cuts off, or blocks of zero
// bytes), and no block behind its header shows the signature (which would
// mean a damaged size over further records). The floor is the walk's own:
// a record kept here while the walk found nothing behind it would stay in
// the index while the first append writes over it. A record that some writer
// made whole but not by the rules (a text without its zero byte) stays.
void RecordReader::endMainWalk(bool reachedEnd, ReadSummary& summary) {
    if (!held_) return;
    const FoundRecord record = *held_;
    held_.reset();
    if (reachedEnd && judgeCopy(file_, record.offset, record.header) != CopyState::Whole &&
        (record.bodyCutOff() || holdsUnwrittenBlock(record)) &&
        !search(record.offset + HEADER_SIZE, size_, CIPHER_BLOCK_SIZE)) {
        --summary.records;
        summary.trailingAt = record.offset;
        summary.trailingBytes = size_ - record.offset;
        if (mode_ == Mode::Resync && reporter_->onRecord) {
            FoundRecord leftover = record;
            leftover.interruptedAppend = true;
            leftover.strictReaches = false;
            reporter_->onRecord(leftover);
        }
        return;
    }
    if (reporter_->onRecord) reporter_->onRecord(record);
}

// The main walk starts at 0 and follows the strict walk for as long as that
// goes on; a walk of hidden records starts at the first of them.
void RecordReader::walk(std::uint64_t pos, ReadSummary& summary) {
    const bool resync = mode_ == Mode::Resync;
    const bool main = pos == 0;
    bool strictWalks = main;
    // The walk ended at the end of the file, or at what an interrupted
    // append left there, rather than at damage.
    bool reachedEnd = false;
    // Behind the last header found; before the first, behind the first block.
    std::uint64_t searchFloor = main ? CIPHER_BLOCK_SIZE : pos + HEADER_SIZE;
    const auto strictStops = [&](StrictVerdict verdict) {
        if (strictWalks && summary.strict == StrictVerdict::Opens) summary.strict = verdict;
        strictWalks = false;
    };
    const auto trailing = [&](std::uint64_t from) {
        summary.trailingAt = from;
        summary.trailingBytes = size_ - from;
        reachedEnd = true;
    };
    for (;;) {
        if (pos + HEADER_SIZE > size_) {
            if (main && pos < size_) trailing(pos);
            reachedEnd = main;
            break;
        }
        if (!resync && !strictWalks) break;
        if (!main && wasVisited(pos)) return;
        report(pos);
        const std::optional<RecordHeader> header = headerAt(pos);
        if (!header) break;  // the file shrank while we read it
        const bool signature = header->hasSignature();
        // A header that never reached the disk whole, with nothing behind the
        // last good one (whose body might otherwise hide a record).
        if (!signature && main && pos > 0 && !search(searchFloor, size_, CIPHER_BLOCK_SIZE)) {
            trailing(pos);
            break;
        }
        if (!signature && strictWalks) {
            if (pos == 0) {
                strictStops(StrictVerdict::WrongPassword);
            } else {
                summary.damagedHeaderAt = pos;
                strictStops(StrictVerdict::DamagedHeader);
            }
        }
        if (signature || (resync && soundWithoutSignature(*header, pos))) {
            FoundRecord record;
            record.offset = pos;
            record.header = *header;
            record.bodyPresent = std::min<std::uint64_t>(header->allocatedSize, size_ - pos - HEADER_SIZE);
            record.signatureDamaged = !signature;
            record.strictReaches = strictWalks;
            ++summary.records;
            if (main) {
                visited_.push_back(pos);
                hand(record);
            } else {
                visitedHidden_.insert(pos);
                if (reporter_->onRecord) reporter_->onRecord(record);
            }
            searchFloor = pos + HEADER_SIZE;
            const std::uint64_t end = pos + HEADER_SIZE + header->allocatedSize;
            if (end <= size_) {
                if (const auto inside = resync ? hiddenHeader(record) : std::nullopt) {
                    summary.gaps.push_back({ReadGap::Cause::HiddenRecord, end, searchFloor, *inside, true});
                    hidden_.push_back(*inside);
                }
                pos = end;
                continue;
            }
            // The body runs past the end. The strict walk ends here; a header
            // further on means that the size, not the file, was cut. velk
            // then refuses the file (writing would bury what lies behind),
            // as soon as any block behind the header shows the signature.
            const auto found = resync ? search(searchFloor, size_, HEADER_SIZE) : std::nullopt;
            const bool anyBehind = found || search(searchFloor, size_, CIPHER_BLOCK_SIZE);
            if (strictWalks && anyBehind) strictStops(StrictVerdict::SizeHidesRecords);
            strictWalks = false;
            if (!found) {
                reachedEnd = main && !anyBehind;
                break;
            }
            summary.gaps.push_back({ReadGap::Cause::CutOffBodyEnds, end, searchFloor, *found, true});
            pos = *found;
            continue;
        }
        if (!resync) break;
        // Either this header is damaged or the size in the one before it is:
        // search from just behind the last good header, which covers both.
        const std::uint64_t from = searchFloor;
        const auto found = search(from, size_, HEADER_SIZE);
        summary.gaps.push_back({ReadGap::Cause::NoSignature, pos, from, found.value_or(size_), found.has_value()});
        if (!found) break;
        pos = *found;
    }
    if (main) endMainWalk(reachedEnd, summary);
}

}  // namespace velk
