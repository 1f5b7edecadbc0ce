#include "CopyFold.h"

#include <sys/stat.h>

#include <cerrno>

#include "ErrorTexts.h"
#include "Exception.h"
#include "FileNames.h"
#include "Journal.h"
#include "Utf8.h"

namespace velk {

namespace {

// What a merge reads of the file that `journal` holds: where its live
// records lie, as its index has them, and the file as it was read.
MergeSource sourceOf(const Journal& journal, BlockCipher& cipher) {
    MergeSource source;
    source.fileName = journal.name();
    source.label = baseName(journal.name());
    source.key = &cipher;
    source.read = journal.fileState();
    for (const IndexEntry& entry : journal.index()) {
        if (entry.isPlaceholder()) continue;
        if (entry.recordType == DAY_TEXT_TYPE && entry.recordNumber == 0) {
            source.texts.push_back(entry.offset);
        } else {
            source.records.push_back({{entry.dayKey, entry.recordType, entry.recordNumber}, {entry.dayKey, entry.offset, 0}});
        }
    }
    return source;
}

// The journal is written anew in its own place, with its own mode, owner
// and group; one of several names would take the place of that name alone.
MergeTarget targetOf(const Journal& journal) {
    struct stat status {};
    if (::stat(journal.name().c_str(), &status) != 0) throw Exception(cantOpenText(journal.name(), errno));
    if (status.st_nlink > 1) throw Exception(manyNamesText(journal.name(), status.st_nlink));
    return {resolvedPath(journal.name()), FileAccess{status.st_mode & 07777, true, status.st_uid, status.st_gid},
            journal.fileState(), journal.name()};
}

// Nothing to write, but the copies go only once what the journal holds is
// on disk, whoever wrote it.
void syncAsItIs(const std::string& fileName) {
    JournalFile file;
    const auto failure = JournalFile::open(fileName, JournalFile::Mode::Read, file);
    const int error = failure ? failure->error : file.syncData();
    if (error != 0) throw Exception(writeErrorText(error));
}

}  // namespace

namespace {

bool opensWith(const std::string& copy, const JournalKey& key) {
    JournalFile file;
    if (JournalFile::open(copy, JournalFile::Mode::Read, file)) return false;
    if (file.status().st_size == 0) return true;  // an empty file takes any key
    try {
        if (file.keyRule() != key.rule) return false;
    } catch (const Exception&) {
        return false;  // a damaged preamble
    }
    return firstBlockOpens(file, key.cipher).value_or(true);
}

}  // namespace

CopiesByKey sortByKey(const std::vector<std::string>& copies, const JournalKey& key) {
    CopiesByKey sorted;
    for (const std::string& copy : copies) (opensWith(copy, key) ? sorted.journalKey : sorted.otherKey).push_back(copy);
    return sorted;
}

CopyFold::CopyFold(const Journal& journal, std::vector<std::string> copies)
    : key_(journal.key()), copies_(std::move(copies)), target_(targetOf(journal)), sources_{sourceOf(journal, key_.cipher)} {}

void CopyFold::write() {
    for (const std::string& copy : copies_) {
        try {
            const Journal opened(copy, key_, {}, OpenMode::ReadOnly);
            sources_.push_back(sourceOf(opened, key_.cipher));
        } catch (const Exception& failure) {
            result_.left.push_back({copy, toUtf8(failure.message())});
        }
    }
    if (sources_.size() == 1) return;
    DayMerge merge(sources_, &target_, key_);
    result_.totals = merge.run();
    std::vector<std::size_t> toRemove;
    for (std::size_t i = 1; i < sources_.size(); ++i) toRemove.push_back(i);
    if (merge.changed()) {
        merge.commit(toRemove);
        result_.journalWritten = true;
    } else {
        for (const std::size_t other : toRemove) requireUnchanged(sources_[other]);
        syncAsItIs(target_.shownName);
    }
}

FoldResult CopyFold::finish(Journal& journal) {
    // The merged file holds every record the journal held: it is taken in
    // as any such version is. Should another program have put yet another
    // file there already, the copies stay.
    if (result_.journalWritten && journal.takeInOutsideChange() != OutsideChange::TakenIn) {
        for (std::size_t i = 1; i < sources_.size(); ++i) {
            result_.left.push_back({sources_[i].fileName, changedWhileRunningText(journal.name())});
        }
        return result_;
    }
    for (std::size_t i = 1; i < sources_.size(); ++i) {
        std::string why;
        switch (removeMerged(sources_[i], why)) {
        case Removal::Removed:
            result_.removed.push_back(sources_[i].fileName);
            break;
        case Removal::OtherVersion:
            result_.left.push_back({sources_[i].fileName, keptInAnotherVersionText(sources_[i].otherVersion)});
            break;
        case Removal::Refused:
            result_.left.push_back({sources_[i].fileName, why});
            break;
        case Removal::Failed:
            result_.left.push_back({sources_[i].fileName, "It could not be removed: " + why});
            break;
        }
    }
    return result_;
}

FoldResult foldCopies(Journal& journal, const std::vector<std::string>& copies) {
    CopyFold fold(journal, copies);
    try {
        fold.write();
    } catch (const Exception&) {
        // The merged file may be in place (its folder not synced).
        (void)journal.takeInOutsideChange();
        throw;
    }
    return fold.finish(journal);
}

}  // namespace velk
