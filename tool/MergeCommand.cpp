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

#include <cstring>
#include <filesystem>

#include "Commands.h"
#include "Counted.h"
#include "DateTexts.h"
#include "JournalLock.h"
#include "RunSignals.h"
#include "ToolError.h"
#include "journal/FileNames.h"
#include "journal/MergeWalk.h"

namespace velk {

namespace {

std::string shown(const std::string& fileName) { return escapedName(fileName); }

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
// those before another is asked for, each by the file's own rule and salt.
class Keys {
public:
    explicit Keys(std::unique_ptr<JournalKeys> journalPassword) { passwords_.push_back(std::move(journalPassword)); }

    JournalKeys& journal() { return *passwords_.front(); }
    // A password whose key, by the file's rule, turns the file's first block
    // into the signature; null when none does (another password, or a
    // damaged first header).
    JournalKeys* opening(const std::string& fileName) {
        const JournalFile file = openForReading(fileName);
        const KeyRule rule = keyRuleIn(file);
        for (const auto& password : passwords_) {
            const std::optional<bool> opens = firstBlockOpens(file, password->cipher(rule));
            if (!opens) return passwords_.front().get();  // too short to tell: the survey judges
            if (*opens) return password.get();
        }
        return nullptr;
    }
    JournalKeys& add(std::unique_ptr<JournalKeys> password) {
        passwords_.push_back(std::move(password));
        return *passwords_.back();
    }

private:
    std::vector<std::unique_ptr<JournalKeys>> passwords_;
};

// One pass over the file, as verify makes it; what stays of it is where
// each text and record lies, and the file as it was read.
void survey(MergeSource& source, Keys& keys, const CommandLine& line, ToolContext& context, bool isJournal) {
    JournalKeys* password = isJournal ? &keys.journal() : keys.opening(source.fileName);
    const auto surveyed = [&](JournalKeys& with) {
        return std::make_unique<SurveyedJournal>(source.fileName, with, context, "merge");
    };
    std::unique_ptr<SurveyedJournal> journal = surveyed(password != nullptr ? *password : keys.journal());
    if (journal->survey().wrongPassword() && !isJournal) {
        journal.reset();
        password = &keys.add(askOtherPassword(line, context, source.fileName));
        journal = surveyed(*password);
    }
    journal->requireHealthy();
    // The key of the file's own rule, which the password's keys keep.
    source.key = &journal->key().cipher;
    if (isJournal) source.journalKey = journal->key().rule;
    source.read = FileState::of(journal->status());
    const std::vector<const TextCopy*> shownCopies = journal->survey().shownCopies();
    source.texts.reserve(shownCopies.size());
    for (const TextCopy* copy : shownCopies) {
        source.texts.push_back(static_cast<std::uint32_t>(copy->offset));
    }
    for (const DayText& record : journal->survey().keptRecords()) {
        source.records.push_back({{record.day, record.recordType, record.recordNumber},
                                  {record.day, static_cast<std::uint32_t>(record.offset), record.length}});
    }
}
// Called only once the journal holds every day on disk.
int removeMerged(const std::vector<MergeSource>& sources, ToolContext& context) {
    int code = TOOL_OK;
    for (std::size_t i = 1; i < sources.size(); ++i) {
        const MergeSource& source = sources[i];
        std::string why;
        switch (velk::removeMerged(source, why)) {
        case Removal::Removed:
            context.out << "Removed \"" << shown(source.fileName) << "\".\n";
            break;
        case Removal::OtherVersion:
            context.out << "\"" << shown(source.fileName) << "\" was left: "
                        << keptInAnotherVersionText(source.otherVersion) << "\n";
            break;
        case Removal::Refused:
            context.err << "velk-tool: " << escapedName(why) << " It was not removed.\n";
            code = TOOL_FAILED;
            break;
        case Removal::Failed:
            context.err << "velk-tool: \"" << shown(source.fileName) << "\" could not be removed: " << why << "\n";
            code = TOOL_FAILED;
            break;
        }
    }
    return code;
}

const char* changeName(DayChange change) {
    switch (change) {
    case DayChange::Same: return "same  ";
    case DayChange::Added: return "added ";
    case DayChange::Joined: return "joined";
    case DayChange::Longer: return "longer";
    }
    return "";
}

// Each day that changes on out, each record kept in another version on err.
MergeReport toldOn(const std::vector<MergeSource>& sources, ToolContext& context, DateTexts& dates) {
    MergeReport report;
    report.dayChanged = [&context, &dates](DayKey day, DayChange change) {
        context.out << changeName(change) << "  " << dates.longDate(day) << '\n';
    };
    report.otherVersion = [&sources, &context](std::size_t source, std::size_t kept, const std::string& what) {
        context.err << "velk-tool: \"" << shown(sources[source].fileName) << "\" holds " << what
                    << " that differs from the one in \"" << shown(sources[kept].fileName)
                    << "\"; that one is kept.\n";
    };
    return report;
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

    std::unique_ptr<MergeTarget> target;
    if (lock) {
        target = std::make_unique<MergeTarget>(MergeTarget{resolvedPath(lock->name()), lock->access(), lock->state(),
                                                           lock->name(), &commandLineSteps()});
    }
    DateTexts dates;
    // The journal written anew keeps its kind and salt.
    DayMerge merge(sources, target.get(), {*sources[0].key, sources[0].journalKey}, toldOn(sources, context, dates));
    const MergeTotals totals = merge.run();

    std::vector<std::size_t> toRemove;
    for (std::size_t i = 1; remove && i < sources.size(); ++i) toRemove.push_back(i);
    if (!dryRun && merge.changed()) {
        merge.commit(toRemove);
    } else if (remove) {
        for (const std::size_t other : toRemove) requireUnchanged(sources[other]);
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
    if (!merge.changed()) {
        context.out << "Nothing to write: \"" << shown(journalName) << "\" has every day already.\n";
    }
    return remove ? removeMerged(sources, context) : TOOL_OK;
}

}  // namespace velk
