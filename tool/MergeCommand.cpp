// merge: folds other copies of a journal (sync conflict copies, a journal
// from another machine) into it, day by day, through the core's join of two
// texts. Every file is surveyed first, one at a time, and only where its
// texts and records lie is kept; then the days go by in order, read only
// where two files have one, and the journal is written anew as it goes,
// from the first day that changes on. Nothing is written unless every file
// opens and is sound, and nothing over a journal that another program
// changed meanwhile.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <queue>
#include <tuple>

#include "Commands.h"
#include "Counted.h"
#include "DateTexts.h"
#include "IsoDate.h"
#include "SafeFile.h"
#include "ToolError.h"
#include "journal/JournalBuilder.h"
#include "journal/TextJoin.h"

namespace velk {

namespace {

// Other files held open at once while the days go by: thousands of copies
// need no more descriptors, nor read windows, than these.
constexpr std::size_t OPEN_OTHERS = 16;

using RecordKey = std::tuple<DayKey, std::uint32_t, std::uint32_t>;

// Where a day's text, or a record of another kind, lies in its file.
struct Placed {
    DayKey day = 0;
    std::uint32_t offset = 0;  // of the header
    std::uint32_t length = 0;  // data bytes, zero byte included
};
static_assert(MAX_FILE_SIZE <= UINT32_MAX, "offsets fit 32 bits");

struct PlacedRecord {
    RecordKey key;
    Placed place;
};

// A journal taking part: the target first, then the others in the order given.
struct MergeSource {
    std::string fileName;
    std::string label;  // its base name, for the lines that introduce its version
    BlockCipher* key = nullptr;
    FileState read;                     // as the survey found it
    std::vector<Placed> texts;          // the texts velk shows, in day order
    std::vector<PlacedRecord> records;  // of other kinds, in key order
    std::size_t nextText = 0;           // the walk's place
    std::string otherVersion;           // a record the journal keeps in another version
};

std::string shown(const std::string& fileName) { return escapedName(fileName); }

RecordKey textKey(DayKey day) { return {day, DAY_TEXT_TYPE, 0}; }

// The journal and the others, each file once, and none the journal itself.
std::vector<MergeSource> namedSources(const std::vector<std::string>& files) {
    std::vector<MergeSource> sources;
    std::vector<std::pair<dev_t, ino_t>> seen;
    for (const std::string& file : files) {
        struct stat status {};
        if (::stat(file.c_str(), &status) != 0) throw ToolError{TOOL_UNREADABLE, cantOpenText(file, errno)};
        for (std::size_t i = 0; i < seen.size(); ++i) {
            if (seen[i] != std::make_pair(status.st_dev, status.st_ino)) continue;
            if (i == 0) {
                throw ToolError{TOOL_USAGE, "\"" + file + "\" is the journal \"" + files[0] +
                                                "\" itself (see: velk-tool merge --help)"};
            }
            throw ToolError{TOOL_USAGE, "\"" + file + "\" is named twice (see: velk-tool merge --help)"};
        }
        seen.emplace_back(status.st_dev, status.st_ino);
        MergeSource source;
        source.fileName = file;
        source.label = std::filesystem::path(file).filename().string();
        sources.push_back(std::move(source));
    }
    return sources;
}

// The passwords given so far, the journal's first: each file is tried with
// those before another is asked for.
class Keys {
public:
    explicit Keys(std::unique_ptr<PasswordCipher> journalKey) { keys.push_back(std::move(journalKey)); }

    BlockCipher& journal() { return *keys.front(); }
    // A key whose cipher turns the file's first block into the signature;
    // null when none does (another password, or a damaged first header).
    BlockCipher* opening(const std::string& fileName) {
        const JournalFile file = openForReading(fileName);
        std::uint8_t block[CIPHER_BLOCK_SIZE];
        int error = 0;
        if (file.readAt(0, block, sizeof block, error) != static_cast<std::int64_t>(sizeof block)) {
            return keys.front().get();  // too short to tell: the survey judges
        }
        for (const auto& key : keys) {
            std::uint8_t plain[CIPHER_BLOCK_SIZE];
            key->decrypt(block, plain, 1);
            const bool fits = std::memcmp(plain, HEADER_SIGNATURE.data(), sizeof plain) == 0;
            wipeMemory(plain, sizeof plain);
            if (fits) return key.get();
        }
        return nullptr;
    }
    BlockCipher& add(std::unique_ptr<PasswordCipher> key) {
        keys.push_back(std::move(key));
        return *keys.back();
    }

private:
    std::vector<std::unique_ptr<PasswordCipher>> keys;
};

// One pass over the file, as verify makes it; what stays of it is where
// each text and record lies, and the file as it was read.
void survey(MergeSource& source, Keys& keys, const CommandLine& line, ToolContext& context, bool isJournal) {
    BlockCipher* key = isJournal ? &keys.journal() : keys.opening(source.fileName);
    const auto surveyed = [&](BlockCipher& with) {
        return std::make_unique<SurveyedJournal>(source.fileName, with, context, "merge");
    };
    std::unique_ptr<SurveyedJournal> journal = surveyed(key != nullptr ? *key : keys.journal());
    if (journal->survey().wrongPassword() && !isJournal) {
        journal.reset();
        key = &keys.add(askOtherPassword(line, context, source.fileName));
        journal = surveyed(*key);
    }
    journal->requireHealthy();
    source.key = key != nullptr ? key : &keys.journal();
    source.read = FileState::of(journal->status());
    const std::vector<const TextCopy*> shownCopies = journal->survey().shownCopies();
    source.texts.reserve(shownCopies.size());
    for (const TextCopy* copy : shownCopies) {
        source.texts.push_back({copy->day, static_cast<std::uint32_t>(copy->offset), copy->length});
    }
    for (const DayText& record : journal->survey().keptRecords()) {
        source.records.push_back({{record.day, record.recordType, record.recordNumber},
                                  {record.day, static_cast<std::uint32_t>(record.offset), record.length}});
    }
}

// The files open for reading while the days go by: the journal throughout,
// the others as they are needed, the longest unused closed first. A file
// opened again must still be the one surveyed, unchanged.
class OpenFiles {
public:
    // The journal's file first: it stays open throughout.
    explicit OpenFiles(std::vector<MergeSource>& sources) : sources(sources) { blocksOf(0); }

    // The data of a text or record, valid until this source's file is read
    // again or another file is opened.
    const std::uint8_t* data(std::size_t source, const Placed& place) {
        BlockFile& file = blocksOf(source);
        return dataOf(DayText{place.day, place.length, place.offset, nullptr}, file);
    }

    // The same as ciphertext, not decrypted: a text the same in two files
    // under one key is the same ciphertext.
    const std::uint8_t* cipherText(std::size_t source, const Placed& place) {
        BlockFile& file = blocksOf(source);
        const std::uint8_t* bytes = file.raw(place.offset + HEADER_SIZE, roundUp16(place.length));
        if (bytes == nullptr) throw ToolError{TOOL_UNREADABLE, "\"" + file.name() + "\" was cut short while it was read."};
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
        ++clock;
        for (const auto& open : opened) {
            if (open->source == source) {
                open->lastUse = clock;
                return *open->blocks;
            }
        }
        if (opened.size() > OPEN_OTHERS) {
            auto oldest = std::min_element(opened.begin() + 1, opened.end(), [](const auto& a, const auto& b) {
                return a->lastUse < b->lastUse;
            });
            opened.erase(oldest);
        }
        const MergeSource& named = sources[source];
        auto open = std::make_unique<Open>();
        open->source = source;
        open->file = openForReading(named.fileName);
        if (!(FileState::of(open->file.status()) == named.read)) {
            throw ToolError{TOOL_FAILED, changedWhileRunningText(named.fileName)};
        }
        open->blocks = std::make_unique<BlockFile>(open->file, *named.key, static_cast<std::uint64_t>(named.read.size),
                                                   BlockFile::Decrypt::WholeWindow);
        open->lastUse = clock;
        opened.push_back(std::move(open));
        return *opened.back()->blocks;
    }

    std::vector<MergeSource>& sources;
    std::vector<std::unique_ptr<Open>> opened;  // the journal's first, once opened
    std::uint64_t clock = 0;
};

// Records of other kinds cannot be joined: each is carried as the first
// file that has it holds it, the journal's own first. A file that holds one
// otherwise is named, and is not removed.
struct ChosenRecord {
    RecordKey key;
    std::size_t source = 0;
    Placed place;
};

std::vector<ChosenRecord> chooseRecords(std::vector<MergeSource>& sources, OpenFiles& files, ToolContext& context) {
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
            context.err << "velk-tool: \"" << shown(sources[i].fileName) << "\" holds " << what
                        << " that differs from the one in \"" << shown(sources[first.source].fileName)
                        << "\"; that one is kept.\n";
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
                  const JournalLock* lock, BlockCipher& key)
        : sources(sources), records(records), files(files), lock(lock), key(key) {}

    bool changed() const { return builder != nullptr || counting; }

    // The journal's own record, as it is.
    void keep(std::size_t source, const RecordKey& recordKey, const Placed& place) {
        if (builder) add(recordKey, files.data(source, place), place.length);
    }
    // Anything else.
    void put(const RecordKey& recordKey, const std::uint8_t* data, std::uint32_t length) {
        if (!changed()) start(recordKey);
        if (builder) add(recordKey, data, length);
    }

    // Writes what is buffered and syncs it; then, while the journal is
    // still the file read, puts the new one in its place.
    void commit(const std::vector<std::size_t>& toRemove) {
        builder->finish();
        for (const std::size_t other : toRemove) requireUnchanged(sources[other]);
        replacement->commitOver(lock->state(), lock->name());
    }

    static void requireUnchanged(const MergeSource& source) {
        if (stateAt(source.fileName) != source.read) {
            throw ToolError{TOOL_FAILED, changedWhileRunningText(source.fileName)};
        }
    }

private:
    void add(const RecordKey& recordKey, const std::uint8_t* data, std::uint32_t length) {
        const auto& [day, type, number] = recordKey;
        builder->add(day, type, number, data, length);
    }

    // The journal's records before `first`, as they are: so far the new
    // journal is the journal.
    void start(const RecordKey& first) {
        if (lock == nullptr) {  // a dry run counts, and writes nothing
            counting = true;
            return;
        }
        replacement = std::make_unique<ReplacementFile>(resolvedPath(lock->name()), lock->access(),
                                                        OnEndingSignal::RemoveFile);
        builder = std::make_unique<JournalBuilder>(replacement->descriptor(), key);
        const MergeSource& journal = sources.front();
        std::size_t text = 0;
        for (const ChosenRecord& record : records) {
            if (record.key >= first) break;
            for (; text < journal.texts.size() && textKey(journal.texts[text].day) < record.key; ++text) {
                add(textKey(journal.texts[text].day), files.data(0, journal.texts[text]), journal.texts[text].length);
            }
            add(record.key, files.data(record.source, record.place), record.place.length);
        }
        for (; text < journal.texts.size() && textKey(journal.texts[text].day) < first; ++text) {
            add(textKey(journal.texts[text].day), files.data(0, journal.texts[text]), journal.texts[text].length);
        }
    }

    std::vector<MergeSource>& sources;
    const std::vector<ChosenRecord>& records;
    OpenFiles& files;
    const JournalLock* lock;
    BlockCipher& key;
    bool counting = false;
    std::unique_ptr<ReplacementFile> replacement;
    std::unique_ptr<JournalBuilder> builder;
};

enum class DayChange { Same, Added, Joined, Longer };

struct Totals {
    std::size_t same = 0, added = 0, joined = 0, longer = 0, recordsAdded = 0;
};

// The days in order, over every file at once.
class DayWalk {
public:
    DayWalk(std::vector<MergeSource>& sources, const std::vector<ChosenRecord>& records, OpenFiles& files,
            MergedJournal& merged, std::ostream& out)
        : sources(sources), records(records), files(files), merged(merged), out(out) {
        for (std::size_t i = 0; i < sources.size(); ++i) queueNext(i);
    }

    Totals run() {
        std::size_t record = 0;
        while (!due.empty() || record < records.size()) {
            if (record < records.size() && (due.empty() || records[record].key < textKey(due.top().first))) {
                carry(records[record++]);
            } else {
                mergeDay(due.top().first);
            }
        }
        return totals;
    }

private:
    using Due = std::pair<DayKey, std::size_t>;  // a source's next day

    void queueNext(std::size_t source) {
        const MergeSource& s = sources[source];
        if (s.nextText < s.texts.size()) due.push({s.texts[s.nextText].day, source});
    }

    void carry(const ChosenRecord& record) {
        if (record.source == 0) {
            merged.keep(0, record.key, record.place);
        } else {
            merged.put(record.key, files.data(record.source, record.place), record.place.length);
            ++totals.recordsAdded;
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
        while (!due.empty() && due.top().first == day) {
            holders.push_back(due.top().second);
            due.pop();
        }
        std::sort(holders.begin(), holders.end());
        if (sameEverywhere(holders)) {
            merged.keep(0, textKey(day), sources[0].texts[sources[0].nextText]);
            ++totals.same;
            advance(holders);
            return;
        }
        std::optional<Version> kept;
        bool journalText = false, heldOther = false, anyJoined = false;
        for (const std::size_t source : holders) {
            if (kept && kept->source != 0 && !kept->owned && !kept->mixed) {
                // Reading another file may close the file this text lies in.
                held.assign(reinterpret_cast<const char*>(kept->data), kept->length);
                kept->owned = true;
                kept->data = reinterpret_cast<const std::uint8_t*>(held.data());
                kept->text = std::string_view(held).substr(0, kept->text.size());
            }
            const Placed& place = sources[source].texts[sources[source].nextText];
            const std::uint8_t* data = files.data(source, place);
            const Version version{source, false, false, shownText(data, place.length), data, place.length};
            if (source == 0) journalText = !version.text.empty();
            if (!kept || (kept->text.empty() && !version.text.empty())) {
                kept = version;
                continue;
            }
            if (version.text.empty()) continue;  // adds nothing
            const std::string_view keptLabel = kept->mixed ? sources[0].label : sources[kept->source].label;
            switch (joinTexts({kept->text, keptLabel}, {version.text, sources[source].label}, joining)) {
            case JoinOutcome::Same: break;
            case JoinOutcome::FirstKept: heldOther = true; break;
            case JoinOutcome::SecondKept:
                heldOther = true;
                kept = version;
                break;
            case JoinOutcome::Joined:
                anyJoined = true;
                std::swap(held, joining);
                held.push_back('\0');
                kept = Version{0, true, true, std::string_view(held).substr(0, held.size() - 1),
                               reinterpret_cast<const std::uint8_t*>(held.data()),
                               static_cast<std::uint32_t>(held.size())};
                break;
            }
        }
        const DayChange change = put(day, *kept, holders.front() == 0, journalText, heldOther, anyJoined);
        advance(holders);
        if (change != DayChange::Same) out << changeName(change) << "  " << dates.longDate(day) << '\n';
    }

    void advance(const std::vector<std::size_t>& holders) {
        for (const std::size_t source : holders) {
            ++sources[source].nextText;
            queueNext(source);
        }
    }

    // The usual day: every file that has it has the journal's text, under
    // the same key; told without decrypting any of them.
    bool sameEverywhere(const std::vector<std::size_t>& holders) {
        if (holders.size() < 2 || holders.front() != 0) return false;
        const Placed& own = sources[0].texts[sources[0].nextText];
        for (std::size_t h = 1; h < holders.size(); ++h) {
            const MergeSource& other = sources[holders[h]];
            const Placed& place = other.texts[other.nextText];
            if (other.key != sources[0].key || place.length != own.length) return false;
            const std::uint8_t* theirs = files.cipherText(holders[h], place);
            // After the other's read: opening it never closes the journal's file.
            const std::uint8_t* mine = files.cipherText(0, own);
            if (std::memcmp(mine, theirs, roundUp16(own.length)) != 0) return false;
        }
        return true;
    }

    DayChange put(DayKey day, const Version& version, bool journalRecord, bool journalText, bool heldOther,
                  bool anyJoined) {
        if (version.source == 0 && !version.mixed) {
            merged.keep(0, textKey(day), sources[0].texts[sources[0].nextText]);
            ++(heldOther ? totals.longer : totals.same);
            return heldOther ? DayChange::Longer : DayChange::Same;
        }
        if (version.text.empty() && !journalRecord) {
            ++totals.same;  // only empty texts elsewhere: nothing to add
            return DayChange::Same;
        }
        merged.put(textKey(day), version.data, version.length);
        if (!journalText) {
            ++totals.added;
            return DayChange::Added;
        }
        ++(anyJoined ? totals.joined : totals.longer);
        return anyJoined ? DayChange::Joined : DayChange::Longer;
    }

    static const char* changeName(DayChange change) {
        switch (change) {
        case DayChange::Same: return "same  ";
        case DayChange::Added: return "added ";
        case DayChange::Joined: return "joined";
        case DayChange::Longer: return "longer";
        }
        return "";
    }

    std::vector<MergeSource>& sources;
    const std::vector<ChosenRecord>& records;
    OpenFiles& files;
    MergedJournal& merged;
    std::ostream& out;
    std::priority_queue<Due, std::vector<Due>, std::greater<Due>> due;
    SecureString held, joining;  // the day's text as joined so far, the next join
    DateTexts dates;
    Totals totals;
};

// Called only once the journal holds every day on disk. A file is removed
// only while it is still the file read, unchanged, and no velk has it open.
int removeMerged(const std::vector<MergeSource>& sources, ToolContext& context) {
    int code = TOOL_OK;
    for (std::size_t i = 1; i < sources.size(); ++i) {
        const MergeSource& source = sources[i];
        if (!source.otherVersion.empty()) {
            context.out << "\"" << shown(source.fileName) << "\" was left: it holds " << source.otherVersion
                        << " that the journal keeps in another version.\n";
            continue;
        }
        try {
            const JournalLock lock(source.fileName);
            MergedJournal::requireUnchanged(source);
            if (::unlink(source.fileName.c_str()) != 0) {
                const int error = errno;
                context.err << "velk-tool: \"" << shown(source.fileName)
                            << "\" could not be removed: " << errorDescription(error) << "\n";
                code = TOOL_FAILED;
                continue;
            }
        } catch (const ToolError& error) {
            context.err << "velk-tool: " << escapedName(error.message) << " It was not removed.\n";
            code = TOOL_FAILED;
            continue;
        }
        (void)syncFolder(folderOf(resolvedPath(source.fileName)));
        context.out << "Removed \"" << shown(source.fileName) << "\".\n";
    }
    return code;
}

// The journal as it is, already on disk: nothing to write, but its data
// must be there before the others go.
void syncJournal(const std::string& fileName) {
    JournalFile file;
    const auto failure = JournalFile::open(fileName, JournalFile::Mode::Read, file);
    const int error = failure ? failure->error : file.syncData();
    if (error != 0) throw ToolError{TOOL_FAILED, writeErrorText(error) + "; nothing was removed."};
}

}  // namespace

int runMerge(const CommandLine& line, ToolContext& context) {
    line.expectOperands(2, SIZE_MAX);
    const bool dryRun = line.has("dry-run");
    const bool remove = line.has("remove-merged") && !dryRun;
    std::vector<MergeSource> sources = namedSources(line.operands());
    const std::string& journalName = sources[0].fileName;
    // The lock keeps velk away while the journal is written anew; a file
    // that is to be removed must not be open in velk either.
    std::unique_ptr<JournalLock> lock;
    if (!dryRun) {
        lock = std::make_unique<JournalLock>(journalName);
        lock->requireOneName();
    }
    for (std::size_t i = 1; i < sources.size(); ++i) {
        if (remove) {
            const JournalLock probe(sources[i].fileName);
        } else {
            openForReading(sources[i].fileName);
        }
    }
    Keys keys(askJournalPassword(line, context, journalName));
    for (std::size_t i = 0; i < sources.size(); ++i) survey(sources[i], keys, line, context, i == 0);

    OpenFiles files(sources);
    const std::vector<ChosenRecord> records = chooseRecords(sources, files, context);
    MergedJournal merged(sources, records, files, lock.get(), keys.journal());
    const Totals totals = DayWalk(sources, records, files, merged, context.out).run();

    std::vector<std::size_t> toRemove;
    for (std::size_t i = 1; remove && i < sources.size(); ++i) toRemove.push_back(i);
    if (!dryRun && merged.changed()) {
        merged.commit(toRemove);
    } else if (remove) {
        for (const std::size_t other : toRemove) MergedJournal::requireUnchanged(sources[other]);
        syncJournal(journalName);
    }

    const std::size_t others = sources.size() - 1;
    context.out << counted(others, "copy", "copies") << (dryRun ? " would be merged" : " merged") << " into \""
                << shown(journalName) << "\": " << counted(totals.added, "day", "days") << " added, "
                << totals.joined << " joined, " << totals.same << " the same";
    if (totals.longer > 0) {
        context.out << "; " << counted(totals.longer, "day", "days") << " where one text holds the other: the longer kept";
    }
    if (totals.recordsAdded > 0) {
        context.out << "; " << counted(totals.recordsAdded, "record", "records") << " of other kinds added";
    }
    context.out << ".\n";
    if (totals.longer > 0) {
        context.out << "Two texts alone cannot tell a deletion from an addition: on the days marked \"longer\", "
                       "words that one text lacks were kept.\n";
    }
    if (dryRun) {
        context.out << "Dry run: nothing was written.\n";
        return TOOL_OK;
    }
    if (!merged.changed()) {
        context.out << "Nothing to write: \"" << shown(journalName) << "\" has every day already.\n";
    }
    return remove ? removeMerged(sources, context) : TOOL_OK;
}

}  // namespace velk
