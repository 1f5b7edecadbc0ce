#include "MergeWalk.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <queue>

#include "BlockFile.h"
#include "CopyChoice.h"
#include "ErrorTexts.h"
#include "Exception.h"
#include "FileNames.h"
#include "JournalBuilder.h"
#include "JournalFile.h"
#include "TextJoin.h"
#include "crypto/SecureBuffer.h"

namespace velk {

namespace {

// Other files held open at once while the days go by: thousands of copies
// need no more descriptors, nor read windows, than these.
constexpr std::size_t OPEN_OTHERS = 16;

RecordKey textKey(DayKey day) { return {day, DAY_TEXT_TYPE, 0}; }

[[noreturn]] void cutShort(const std::string& fileName) {
    throw Exception("\"" + fileName + "\" was cut short while it was read.");
}

JournalFile openForReading(const std::string& fileName) {
    JournalFile file;
    if (const auto failure = JournalFile::open(fileName, JournalFile::Mode::Read, file)) {
        throw Exception(failure->message);
    }
    return file;
}

// The files open for reading while the days go by: the journal throughout,
// the others as they are needed, the longest unused closed first. A file
// opened again must still be the one surveyed, unchanged.
class OpenFiles {
public:
    // The journal's file first: it stays open throughout.
    explicit OpenFiles(std::vector<MergeSource>& sources) : sources_(sources) { blocksOf(0); }

    // The data of a text or record, valid until this source's file is read
    // again or another file is opened.
    const std::uint8_t* data(std::size_t source, const Placed& place) {
        BlockFile& file = blocksOf(source);
        const std::uint8_t* bytes = file.view(place.offset + HEADER_SIZE, roundUp16(place.length));
        if (bytes == nullptr) cutShort(file.name());
        return bytes;
    }

    // A record's day and length, from its header, which must be a live
    // record's whose data the file holds: what the reading found there.
    Placed placed(std::size_t source, std::uint32_t offset) {
        BlockFile& file = blocksOf(source);
        const std::uint8_t* bytes = file.view(offset, HEADER_SIZE);
        if (bytes == nullptr) cutShort(file.name());
        const RecordHeader header = decodeHeader(bytes);
        const std::uint64_t body = std::uint64_t{offset} + HEADER_SIZE;
        const std::uint64_t present = file.size() > body ? file.size() - body : 0;
        if (!header.hasSignature() || !header.isLive() || !dataReadable(header, present)) {
            throw Exception(damagedJournalText(file.name(), "the record at offset " + std::to_string(offset) +
                                                                " cannot be read whole."));
        }
        return {header.dayKey, offset, header.dataLength};
    }

    // The same as ciphertext, not decrypted: a text the same in two files
    // under one key is the same ciphertext.
    const std::uint8_t* cipherText(std::size_t source, const Placed& place) {
        BlockFile& file = blocksOf(source);
        const std::uint8_t* bytes = file.raw(place.offset + HEADER_SIZE, roundUp16(place.length));
        if (bytes == nullptr) cutShort(file.name());
        return bytes;
    }

private:
    struct Open {
        std::size_t source = 0;
        JournalFile file;
        std::unique_ptr<BlockFile> blocks;
        std::uint64_t lastUse = 0;
    };

    BlockFile& blocksOf(std::size_t source) {
        ++clock_;
        for (const auto& open : opened_) {
            if (open->source == source) {
                open->lastUse = clock_;
                return *open->blocks;
            }
        }
        if (opened_.size() > OPEN_OTHERS) {
            auto oldest = std::min_element(opened_.begin() + 1, opened_.end(), [](const auto& a, const auto& b) {
                return a->lastUse < b->lastUse;
            });
            opened_.erase(oldest);
        }
        const MergeSource& named = sources_[source];
        auto open = std::make_unique<Open>();
        open->source = source;
        open->file = openForReading(named.fileName);
        if (!(FileState::of(open->file.status()) == named.read)) {
            throw Exception(changedWhileRunningText(named.fileName));
        }
        // The records' size as read, behind a preamble if the file has one.
        open->blocks = std::make_unique<BlockFile>(open->file, *named.key, open->file.recordsSize(),
                                                   BlockFile::Decrypt::WholeWindow);
        open->lastUse = clock_;
        opened_.push_back(std::move(open));
        return *opened_.back()->blocks;
    }

    std::vector<MergeSource>& sources_;
    std::vector<std::unique_ptr<Open>> opened_;  // the journal's first, once opened
    std::uint64_t clock_ = 0;
};

// Records of other kinds cannot be joined: each is carried as the first
// file that has it holds it, the journal's own first. A file that holds one
// otherwise is named, and is not removed.
struct ChosenRecord {
    RecordKey key;
    std::size_t source = 0;
    Placed place;
};

// The records' days and lengths as their headers give them.
std::vector<MergeSource>& placeRecords(std::vector<MergeSource>& sources, OpenFiles& files) {
    for (std::size_t i = 0; i < sources.size(); ++i) {
        for (PlacedRecord& record : sources[i].records) record.place = files.placed(i, record.place.offset);
    }
    return sources;
}

std::vector<ChosenRecord> chooseRecords(std::vector<MergeSource>& sources, OpenFiles& files,
                                        const MergeReport& report) {
    std::map<RecordKey, ChosenRecord> chosen;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        for (const PlacedRecord& record : sources[i].records) {
            const auto known = chosen.find(record.key);
            if (known == chosen.end()) {
                chosen.emplace(record.key, ChosenRecord{record.key, i, record.place});
                continue;
            }
            const ChosenRecord& first = known->second;
            const std::uint8_t* data = files.data(i, record.place);
            // Opening the other file may close this one.
            const SecureBytes bytes(data, data + record.place.length);
            const std::uint8_t* firstData = files.data(first.source, first.place);
            if (first.place.length == record.place.length &&
                std::memcmp(bytes.data(), firstData, record.place.length) == 0) {
                continue;
            }
            const auto& [day, type, number] = record.key;
            std::string what = "a record of type " + std::to_string(type) + ", number " + std::to_string(number) +
                               " for " + longDate(day);
            if (report.otherVersion) report.otherVersion(i, first.source, what);
            if (sources[i].otherVersion.empty()) sources[i].otherVersion = std::move(what);
        }
    }
    std::vector<ChosenRecord> ordered;
    ordered.reserve(chosen.size());
    for (const auto& [key, record] : chosen) ordered.push_back(record);
    return ordered;
}

// The journal written anew: nothing until the first record that differs
// from the journal's own, then a replacement file that first takes the
// journal's records up to that point, read again from the journal.
class MergedJournal {
public:
    MergedJournal(std::vector<MergeSource>& sources, const std::vector<ChosenRecord>& records, OpenFiles& files,
                  const MergeTarget* target, const JournalKey& key)
        : sources_(sources), records_(records), files_(files), target_(target), key_(key) {}

    bool changed() const { return builder_ != nullptr || counting_; }

    // The journal's own record, as it is.
    void keep(std::size_t source, const RecordKey& recordKey, const Placed& place) {
        if (builder_) add(recordKey, files_.data(source, place), place.length);
    }
    // Anything else.
    void put(const RecordKey& recordKey, const std::uint8_t* data, std::uint32_t length) {
        if (!changed()) start(recordKey);
        if (builder_) add(recordKey, data, length);
    }

    // Writes what is buffered and syncs it; then, while the journal is
    // still the file read, puts the new one in its place.
    void commit(const std::vector<std::size_t>& toRemove) {
        builder_->finish();
        for (const std::size_t other : toRemove) requireUnchanged(sources_[other]);
        replacement_->commitOver(target_->read, target_->shownName);
    }

private:
    void add(const RecordKey& recordKey, const std::uint8_t* data, std::uint32_t length) {
        const auto& [day, type, number] = recordKey;
        builder_->add(day, type, number, data, length);
    }

    // The journal's records before `first`, as they are: so far the new
    // journal is the journal.
    void start(const RecordKey& first) {
        if (target_ == nullptr) {  // a dry run counts, and writes nothing
            counting_ = true;
            return;
        }
        replacement_ = std::make_unique<ReplacementFile>(target_->path, target_->access, target_->steps);
        builder_ = std::make_unique<JournalBuilder>(replacement_->descriptor(), key_);
        const MergeSource& journal = sources_.front();
        std::size_t record = 0;
        const auto addRecordsBefore = [&](const RecordKey& key) {
            for (; record < records_.size() && records_[record].key < key; ++record) {
                add(records_[record].key, files_.data(records_[record].source, records_[record].place),
                    records_[record].place.length);
            }
        };
        for (const std::uint32_t offset : journal.texts) {
            const Placed text = files_.placed(0, offset);
            if (!(textKey(text.day) < first)) break;
            addRecordsBefore(textKey(text.day));
            add(textKey(text.day), files_.data(0, text), text.length);
        }
        addRecordsBefore(first);
    }

    std::vector<MergeSource>& sources_;
    const std::vector<ChosenRecord>& records_;
    OpenFiles& files_;
    const MergeTarget* target_;
    JournalKey key_;
    bool counting_ = false;
    std::unique_ptr<ReplacementFile> replacement_;
    std::unique_ptr<JournalBuilder> builder_;
};

// The days in order, over every file at once.
class DayWalk {
public:
    DayWalk(std::vector<MergeSource>& sources, const std::vector<ChosenRecord>& records, OpenFiles& files,
            MergedJournal& merged, const MergeReport& report)
        : sources_(sources), records_(records), files_(files), merged_(merged), report_(report) {
        for (std::size_t i = 0; i < sources.size(); ++i) queueNext(i);
    }

    MergeTotals run() {
        std::size_t record = 0;
        while (!due_.empty() || record < records_.size()) {
            if (record < records_.size() && (due_.empty() || records_[record].key < textKey(due_.top().first))) {
                carry(records_[record++]);
            } else {
                mergeDay(due_.top().first);
            }
        }
        return totals_;
    }

private:
    using Due = std::pair<DayKey, std::size_t>;  // a source's next day

    void queueNext(std::size_t source) {
        MergeSource& s = sources_[source];
        if (s.nextText >= s.texts.size()) return;
        s.next = files_.placed(source, s.texts[s.nextText]);
        due_.push({s.next.day, source});
    }

    void carry(const ChosenRecord& record) {
        if (record.source == 0) {
            merged_.keep(0, record.key, record.place);
        } else {
            merged_.put(record.key, files_.data(record.source, record.place), record.place.length);
            ++totals_.recordsAdded;
        }
    }

    // One version of the day's text as the fold holds it: a text in one of
    // the files, a copy of one, or the text joined so far.
    struct Version {
        std::size_t source = 0;
        bool owned = false;  // in `held`, not in a file's read window
        bool mixed = false;  // joined from several
        std::string_view text;
        const std::uint8_t* data = nullptr;
        std::uint32_t length = 0;  // of data, zero byte included
    };

    void mergeDay(DayKey day) {
        std::vector<std::size_t> holders;
        while (!due_.empty() && due_.top().first == day) {
            holders.push_back(due_.top().second);
            due_.pop();
        }
        std::sort(holders.begin(), holders.end());
        if (sameEverywhere(holders)) {
            merged_.keep(0, textKey(day), sources_[0].next);
            ++totals_.same;
            advance(holders);
            return;
        }
        std::optional<Version> kept;
        bool journalText = false, heldOther = false, anyJoined = false;
        for (const std::size_t source : holders) {
            if (kept && kept->source != 0 && !kept->owned && !kept->mixed) {
                // Reading another file may close the file this text lies in.
                held_.assign(reinterpret_cast<const char*>(kept->data), kept->length);
                kept->owned = true;
                kept->data = reinterpret_cast<const std::uint8_t*>(held_.data());
                kept->text = std::string_view(held_).substr(0, kept->text.size());
            }
            const Placed& place = sources_[source].next;
            const std::uint8_t* data = files_.data(source, place);
            const Version version{source, false, false, shownText(data, place.length), data, place.length};
            if (source == 0) journalText = !version.text.empty();
            if (!kept || (kept->text.empty() && !version.text.empty())) {
                kept = version;
                continue;
            }
            if (version.text.empty()) continue;  // adds nothing
            const std::string_view keptLabel = kept->mixed ? sources_[0].label : sources_[kept->source].label;
            switch (joinTexts({kept->text, keptLabel}, {version.text, sources_[source].label}, joining_)) {
            case JoinOutcome::Same: break;
            case JoinOutcome::FirstKept: heldOther = true; break;
            case JoinOutcome::SecondKept:
                heldOther = true;
                kept = version;
                break;
            case JoinOutcome::Joined:
                anyJoined = true;
                std::swap(held_, joining_);
                held_.push_back('\0');
                kept = Version{0, true, true, std::string_view(held_).substr(0, held_.size() - 1),
                               reinterpret_cast<const std::uint8_t*>(held_.data()),
                               static_cast<std::uint32_t>(held_.size())};
                break;
            }
        }
        const DayChange change = put(day, *kept, holders.front() == 0, journalText, heldOther, anyJoined);
        advance(holders);
        if (change != DayChange::Same && report_.dayChanged) report_.dayChanged(day, change);
    }

    void advance(const std::vector<std::size_t>& holders) {
        for (const std::size_t source : holders) {
            ++sources_[source].nextText;
            queueNext(source);
        }
    }

    // The usual day: every file that has it has the journal's text, under
    // the same key; told without decrypting any of them.
    bool sameEverywhere(const std::vector<std::size_t>& holders) {
        if (holders.size() < 2 || holders.front() != 0) return false;
        const Placed& own = sources_[0].next;
        for (std::size_t h = 1; h < holders.size(); ++h) {
            const MergeSource& other = sources_[holders[h]];
            const Placed& place = other.next;
            if (other.key != sources_[0].key || place.length != own.length) return false;
            const std::uint8_t* theirs = files_.cipherText(holders[h], place);
            // After the other's read: opening it never closes the journal's file.
            const std::uint8_t* mine = files_.cipherText(0, own);
            if (std::memcmp(mine, theirs, roundUp16(own.length)) != 0) return false;
        }
        return true;
    }

    DayChange put(DayKey day, const Version& version, bool journalRecord, bool journalText, bool heldOther,
                  bool anyJoined) {
        if (version.source == 0 && !version.mixed) {
            merged_.keep(0, textKey(day), sources_[0].next);
            ++(heldOther ? totals_.longer : totals_.same);
            return heldOther ? DayChange::Longer : DayChange::Same;
        }
        if (version.text.empty() && !journalRecord) {
            ++totals_.same;  // only empty texts elsewhere: nothing to add
            return DayChange::Same;
        }
        merged_.put(textKey(day), version.data, version.length);
        if (!journalText) {
            ++totals_.added;
            return DayChange::Added;
        }
        ++(anyJoined ? totals_.joined : totals_.longer);
        return anyJoined ? DayChange::Joined : DayChange::Longer;
    }

    std::vector<MergeSource>& sources_;
    const std::vector<ChosenRecord>& records_;
    OpenFiles& files_;
    MergedJournal& merged_;
    const MergeReport& report_;
    std::priority_queue<Due, std::vector<Due>, std::greater<Due>> due_;
    SecureString held_, joining_;  // the day's text as joined so far, the next join
    MergeTotals totals_;
};

}  // namespace

std::optional<bool> firstBlockOpens(const JournalFile& file, BlockCipher& key) {
    std::uint8_t block[CIPHER_BLOCK_SIZE];
    int error = 0;
    if (file.readAt(0, block, sizeof block, error) != static_cast<std::int64_t>(sizeof block)) return std::nullopt;
    std::uint8_t plain[CIPHER_BLOCK_SIZE];
    key.decrypt(block, plain, 1);
    const bool fits = std::memcmp(plain, HEADER_SIGNATURE.data(), sizeof plain) == 0;
    wipeMemory(plain, sizeof plain);
    return fits;
}

void requireUnchanged(const MergeSource& source) {
    if (stateAt(source.fileName) != source.read) throw Exception(changedWhileRunningText(source.fileName));
}

struct DayMerge::Rep {
    Rep(std::vector<MergeSource>& given, const MergeTarget* target, const JournalKey& key, MergeReport told)
        : sources(given), report(std::move(told)), files(sources),
          records(chooseRecords(placeRecords(sources, files), files, report)),
          merged(sources, records, files, target, key) {}

    std::vector<MergeSource>& sources;
    const MergeReport report;
    OpenFiles files;
    const std::vector<ChosenRecord> records;
    MergedJournal merged;
};

DayMerge::DayMerge(std::vector<MergeSource>& sources, const MergeTarget* target, const JournalKey& key,
                   MergeReport report)
    : rep_(std::make_unique<Rep>(sources, target, key, std::move(report))) {}

DayMerge::~DayMerge() = default;

MergeTotals DayMerge::run() { return DayWalk(rep_->sources, rep_->records, rep_->files, rep_->merged, rep_->report).run(); }

bool DayMerge::changed() const { return rep_->merged.changed(); }

void DayMerge::commit(const std::vector<std::size_t>& toRemove) { rep_->merged.commit(toRemove); }

Removal removeMerged(const MergeSource& source, std::string& why) {
    if (!source.otherVersion.empty()) return Removal::OtherVersion;
    // The lock keeps a velk that has the file open from losing it, and the
    // file locked must be the one the name stands for, as it was read.
    JournalFile locked;
    if (const auto failure = JournalFile::open(source.fileName, JournalFile::Mode::Lock, locked)) {
        why = failure->message;
        return Removal::Refused;
    }
    if (!(FileState::of(locked.status()) == source.read) || stateAt(source.fileName) != source.read) {
        why = changedWhileRunningText(source.fileName);
        return Removal::Refused;
    }
    if (::unlink(source.fileName.c_str()) != 0) {
        why = errorDescription(errno);
        return Removal::Failed;
    }
    (void)syncFolder(folderOf(resolvedPath(source.fileName)));
    return Removal::Removed;
}

}  // namespace velk
