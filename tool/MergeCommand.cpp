// merge: folds other copies of a journal (sync conflict copies, a journal
// from another machine) into it, day by day; nothing is written unless every
// file opens with the one password and is sound.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <tuple>

#include "Commands.h"
#include "Counted.h"
#include "DateTexts.h"
#include "DayJoin.h"
#include "IsoDate.h"
#include "SafeFile.h"
#include "ToolError.h"

namespace velk {

namespace {

// A journal taking part: the target first, then the others in the order given.
struct MergeSource {
    std::string fileName;
    std::string label;  // its base name, for the line that introduces its text
    std::unique_ptr<JournalLock> lock;
    std::unique_ptr<SurveyedJournal> journal;
    std::vector<DayText> texts;  // in day order
    std::size_t next = 0;
};

using RecordKey = std::tuple<DayKey, std::uint32_t, std::uint32_t>;

RecordKey keyOf(const DayText& record) { return {record.day, record.recordType, record.recordNumber}; }

enum class DayChange { Same, Added, Joined };

struct MergeResult {
    std::vector<DayText> texts;  // the new journal's, in day order
    std::size_t same = 0, added = 0, joined = 0;
    std::vector<DayText> records;  // of other kinds, to carry
    std::size_t recordsAdded = 0;
};

std::string baseName(const std::string& fileName) {
    return std::filesystem::path(fileName).filename().string();
}

// The same file given twice would be merged into itself: refused before
// a password is asked.
void requireDistinctFiles(const std::vector<std::string>& files) {
    std::vector<std::pair<dev_t, ino_t>> seen;
    for (const std::string& file : files) {
        struct stat status {};
        if (::stat(file.c_str(), &status) != 0) throw ToolError{TOOL_UNREADABLE, cantOpenText(file, errno)};
        for (const auto& [device, inode] : seen) {
            if (device == status.st_dev && inode == status.st_ino) {
                throw ToolError{TOOL_USAGE, "\"" + file + "\" is named twice (see: velk-tool merge --help)"};
            }
        }
        seen.emplace_back(status.st_dev, status.st_ino);
    }
}

const char* changeName(DayChange change) {
    switch (change) {
    case DayChange::Same: return "same  ";
    case DayChange::Added: return "added ";
    case DayChange::Joined: return "joined";
    }
    return "";
}

// One day: the target's text (if any) and the others' in turn.
DayChange mergeDay(DayKey day, std::vector<MergeSource>& sources, WipedTexts& store, MergeResult& result) {
    std::vector<DayVersion> versions;
    std::optional<DayText> own;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        MergeSource& source = sources[i];
        if (source.next >= source.texts.size() || source.texts[source.next].day != day) continue;
        const DayText& text = source.texts[source.next++];
        if (i == 0) own = text;
        versions.push_back({shownText(dataOf(text, source.journal->blocks()), text.length), &source.label});
    }
    const std::vector<DayVersion> kept = distinctVersions(versions);
    const bool ownKept = own && kept.size() == 1 && kept[0].label == &sources[0].label &&
                         !versions[0].text.empty();
    if (ownKept || kept.empty()) {
        if (own) result.texts.push_back(*own);
        ++result.same;
        return DayChange::Same;
    }
    DayText joined{day, 0, 0, nullptr};
    joined.data = store.join(kept, joined.length);
    result.texts.push_back(joined);
    const bool added = !own || versions[0].text.empty();
    ++(added ? result.added : result.joined);
    return added ? DayChange::Added : DayChange::Joined;
}

MergeResult mergeAll(std::vector<MergeSource>& sources, WipedTexts& store, std::ostream& out) {
    MergeResult result;
    DateTexts dates;
    for (;;) {
        std::optional<DayKey> day;
        for (const MergeSource& source : sources) {
            if (source.next < source.texts.size() && (!day || source.texts[source.next].day < *day)) {
                day = source.texts[source.next].day;
            }
        }
        if (!day) return result;
        out << changeName(mergeDay(*day, sources, store, result)) << "  " << dates.longDate(*day) << '\n';
    }
}

// Records of other kinds cannot be joined: each is carried as the first
// file that has it holds it, the journal's own first. One that another file
// holds otherwise is named.
void carryOtherRecords(std::vector<MergeSource>& sources, WipedTexts& store, MergeResult& result,
                       ToolContext& context) {
    std::map<RecordKey, std::pair<std::size_t, DayText>> kept;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        BlockFile& file = sources[i].journal->blocks();
        for (DayText record : sources[i].journal->survey().keptRecords()) {
            const auto known = kept.find(keyOf(record));
            if (known == kept.end()) {
                if (i > 0) {
                    record.data = store.copy(dataOf(record, file), record.length);
                    ++result.recordsAdded;
                }
                kept.emplace(keyOf(record), std::make_pair(i, record));
                continue;
            }
            const auto& [holder, first] = known->second;
            const std::uint8_t* data = dataOf(record, file);
            const std::uint8_t* firstData = dataOf(first, sources[holder].journal->blocks());
            if (first.length != record.length || std::memcmp(data, firstData, record.length) != 0) {
                context.err << "velk-tool: \"" << sources[i].fileName << "\" holds a record of type "
                            << record.recordType << ", number " << record.recordNumber << " for "
                            << longDate(record.day) << " that differs from the one in \""
                            << sources[holder].fileName << "\"; that one is kept.\n";
            }
        }
    }
    for (const auto& [key, held] : kept) result.records.push_back(held.second);
}

// Every file is opened and checked before anything is written; the first
// that does not open with the password, or is damaged, ends the merge.
void surveyAll(std::vector<MergeSource>& sources, JournalKeys& keys, ToolContext& context) {
    for (MergeSource& source : sources) {
        source.journal = std::make_unique<SurveyedJournal>(source.fileName, keys, context, "merge");
        source.journal->requireHealthy();
        source.texts = source.journal->survey().velkTexts();
    }
}

void syncFolderOf(const std::string& fileName) { (void)syncFolder(folderOf(resolvedPath(fileName))); }

// Called only once the target holds every day on disk.
int removeMerged(const std::vector<MergeSource>& sources, ToolContext& context) {
    int code = TOOL_OK;
    for (std::size_t i = 1; i < sources.size(); ++i) {
        if (::unlink(sources[i].fileName.c_str()) != 0) {
            const int error = errno;
            context.err << "velk-tool: \"" << sources[i].fileName
                        << "\" could not be removed: " << errorDescription(error) << "\n";
            code = TOOL_FAILED;
            continue;
        }
        syncFolderOf(sources[i].fileName);
        context.out << "Removed \"" << sources[i].fileName << "\".\n";
    }
    return code;
}

// The target as it is, already on disk: nothing to write, but its data
// must be there before the others go.
void syncTarget(const std::string& fileName) {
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
    requireDistinctFiles(line.operands());
    std::vector<MergeSource> sources;
    for (const std::string& file : line.operands()) sources.push_back({file, baseName(file), {}, {}, {}, 0});
    // The lock keeps velk away while the target is written anew, and from
    // a file that is about to be removed.
    if (!dryRun) {
        for (std::size_t i = 0; i < sources.size(); ++i) {
            if (i > 0 && !remove) break;
            sources[i].lock = std::make_unique<JournalLock>(sources[i].fileName);
        }
        sources[0].lock->requireOneName();
    }
    for (std::size_t i = 1; i < sources.size(); ++i) {
        openForReading(sources[i].fileName);
    }
    const std::unique_ptr<JournalKeys> key = askJournalPassword(line, context, sources[0].fileName);
    surveyAll(sources, *key, context);

    WipedTexts store;
    MergeResult result = mergeAll(sources, store, context.out);
    carryOtherRecords(sources, store, result, context);
    const std::size_t others = sources.size() - 1;
    context.out << counted(others, "copy", "copies") << (dryRun ? " would be merged" : " merged") << " into \""
                << sources[0].fileName << "\": " << counted(result.added, "day", "days") << " added, "
                << result.joined << " joined, " << result.same << " the same";
    if (result.recordsAdded > 0) {
        context.out << "; " << counted(result.recordsAdded, "record", "records") << " of other kinds added";
    }
    context.out << ".\n";
    if (dryRun) {
        context.out << "Dry run: nothing was written.\n";
        return TOOL_OK;
    }
    if (result.added + result.joined + result.recordsAdded == 0) {
        context.out << "Nothing to write: \"" << sources[0].fileName << "\" has every day already.\n";
        if (remove) syncTarget(sources[0].fileName);
    } else {
        writeJournal(resolvedPath(sources[0].fileName), sources[0].lock->access(), sources[0].journal->key(),
                     inRecordOrder(result.texts, result.records), sources[0].journal->blocks(), true, context);
    }
    return remove ? removeMerged(sources, context) : TOOL_OK;
}

}  // namespace velk
