// import: adds the days of a JSON export; a day that has text keeps it
// unless --replace.
//
// The file is read three times at most, never held: once whole, to check
// it and note where each entry's text lies; then the texts of days that
// the journal has too, where their lengths agree, to compare them; then
// the texts that go in, as the new journal is written in day order.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "Commands.h"
#include "DateTexts.h"
#include "JsonEntries.h"
#include "NewJournalFile.h"
#include "ToolError.h"
#include "journal/DayKey.h"
#include "journal/JournalBuilder.h"
#include "journal/NewJournal.h"

namespace velk {

namespace {

// The file's descriptor, closed at the end.
class OpenFile {
public:
    explicit OpenFile(const std::string& name) : fd_(::open(name.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (fd_ < 0) throw ToolError{TOOL_FAILED, cantOpenText(name, errno)};
    }
    ~OpenFile() { ::close(fd_); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int descriptor() const { return fd_; }

private:
    int fd_;
};

// One text of the new journal: the journal's, or an entry's.
struct NewRecord {
    const DayText* kept = nullptr;
    const JsonEntry* entry = nullptr;
};

// What an import does to each day: the entries decided against the
// journal's texts, day by day (no texts are joined: an entry goes in whole
// or not at all, which is not what merge does).
struct ImportPlan {
    std::vector<NewRecord> records;  // the journal's texts and the entries' that go in, by day
    std::vector<DayKey> added, replaced, keptOld;
    std::size_t unchanged = 0;
    std::size_t empty = 0;
};

ImportPlan planImport(const std::vector<DayText>& existing, BlockFile& file, const std::vector<JsonEntry>& imported,
                      JsonInput& json, bool replace) {
    ImportPlan plan;
    plan.records.reserve(existing.size() + imported.size());
    SecureString incoming;
    auto old = existing.begin();
    for (const JsonEntry& entry : imported) {
        for (; old != existing.end() && old->day < entry.day; ++old) plan.records.push_back({&*old});
        const bool known = old != existing.end() && old->day == entry.day;
        if (entry.length == 0) {
            ++plan.empty;  // velk keeps no empty texts
        } else if (!known) {
            plan.records.push_back({nullptr, &entry});
            plan.added.push_back(entry.day);
            continue;
        } else {
            const std::string_view text = shownText(dataOf(*old, file), old->length);
            bool same = text.size() == entry.length;
            if (same) {
                readJsonText(json, entry, incoming);
                same = text == std::string_view(incoming);
            }
            if (same) {
                ++plan.unchanged;
            } else if (replace) {
                plan.records.push_back({nullptr, &entry});
                plan.replaced.push_back(entry.day);
                ++old;
                continue;
            } else {
                plan.keptOld.push_back(entry.day);
            }
        }
        if (known) plan.records.push_back({&*old++});
    }
    for (; old != existing.end(); ++old) plan.records.push_back({&*old});
    return plan;
}

// The records in the order of a journal written anew: by day, then type
// and number, the records of other kinds among the texts.
void writeNew(const JournalRewrite& rewrite, const JournalKey& key, const ImportPlan& plan,
              const std::vector<DayText>& others, SurveyedJournal& target, JsonInput& json, ToolContext& context) {
    ReplacementFile replacement = rewrite.replacement();
    JournalBuilder builder(replacement.descriptor(), key);
    Progress progress(context.err, context.errIsTerminal, "writing");
    progress.start(plan.records.size());
    SecureString text;
    auto other = others.begin();
    const auto carryOthersBefore = [&](DayKey day, bool sameDayToo) {
        for (; other != others.end() && (other->day < day || (sameDayToo && other->day == day)); ++other) {
            builder.add(other->day, other->recordType, other->recordNumber, dataOf(*other, target.blocks()),
                        other->length);
        }
    };
    std::uint64_t done = 0;
    for (const NewRecord& record : plan.records) {
        const DayKey day = record.entry != nullptr ? record.entry->day : record.kept->day;
        // A text comes first among its day's records: DAY_TEXT_TYPE, number 0.
        carryOthersBefore(day, false);
        while (other != others.end() && other->day == day &&
               std::tie(other->recordType, other->recordNumber) < std::make_tuple(DAY_TEXT_TYPE, 0u)) {
            builder.add(other->day, other->recordType, other->recordNumber, dataOf(*other, target.blocks()),
                        other->length);
            ++other;
        }
        if (record.entry != nullptr) {
            readJsonText(json, *record.entry, text);
            text.push_back('\0');
            builder.add(day, reinterpret_cast<const std::uint8_t*>(text.data()), static_cast<std::uint32_t>(text.size()));
        } else {
            builder.add(day, dataOf(*record.kept, target.blocks()), record.kept->length);
        }
        progress.update(++done);
    }
    carryOthersBefore(DayKey{0xFFFFFFFF}, true);
    builder.finish();
    progress.finish();
    // Never over a journal that another program changed since it was read.
    replacement.commitOver(rewrite.lock().state(), rewrite.lock().name());
}

void list(std::ostream& out, const char* title, const std::vector<DayKey>& days) {
    DateTexts dates;
    out << title << ": " << days.size() << '\n';
    for (const DayKey day : days) out << "  " << dates.longDate(day) << '\n';
}

}  // namespace

int runImport(const CommandLine& line, ToolContext& context) {
    line.expectOperands(2, 2);
    const std::string& journal = line.operands()[0];
    const std::string& file = line.operands()[1];
    const OpenFile source(file);
    JsonInput json(source.descriptor(), file);
    std::vector<JsonEntry> imported = readJsonEntries(json);
    const auto dayOrder = [](const JsonEntry& a, const JsonEntry& b) { return a.day < b.day; };
    if (!std::is_sorted(imported.begin(), imported.end(), dayOrder)) {
        std::sort(imported.begin(), imported.end(), dayOrder);
    }

    // A journal that does not exist yet is made as velk makes one; its
    // password, and an empty one's, is asked twice, since it fixes the key.
    const bool takesAnyPassword = isNewJournal(journal);
    std::unique_ptr<JournalKeys> key = takesAnyPassword ? askFirstPassword(line, context, journal) : nullptr;
    NewJournalFile made(journal);
    JournalRewrite rewrite(line, context, journal, std::move(key));
    SurveyedJournal target(journal, rewrite.keys(), context, "import");
    target.requireHealthy();
    const std::vector<DayText> existing = target.survey().velkTexts();
    const ImportPlan result = planImport(existing, target.blocks(), imported, json, line.has("replace"));
    const bool changes = !result.added.empty() || !result.replaced.empty();
    if (changes) writeNew(rewrite, target.key(), result, target.survey().keptRecords(), target, json, context);
    std::ostream& out = context.out;
    list(out, "Added", result.added);
    list(out, "Replaced", result.replaced);
    list(out, "Left alone, since the journal has other text for them (--replace replaces it)", result.keptOld);
    out << "Already there word for word: " << result.unchanged << '\n';
    if (result.empty > 0) out << "Empty texts, not imported: " << result.empty << '\n';
    if (!changes) {
        out << "Nothing to write: \"" << journal << "\" is unchanged.\n";
        return TOOL_OK;
    }
    made.keep();
    return TOOL_OK;
}

}  // namespace velk
