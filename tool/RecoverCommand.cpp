// recover: a new journal with every day whose text can still be read.

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <tuple>

#include "Commands.h"
#include "Counted.h"
#include "IsoDate.h"
#include "SafeFile.h"
#include "ToolError.h"

namespace velk {

namespace {

template <class Copy>
bool byOffset(const Copy* a, const Copy* b) {
    return a->offset < b->offset;
}

// Of the copies of one day, in file order: the copies with a sound header
// count before damaged ones, and among them the newest whole text wins.
const TextCopy& chosenCopy(const std::vector<const TextCopy*>& copies) {
    std::vector<const TextCopy*> sound;
    std::copy_if(copies.begin(), copies.end(), std::back_inserter(sound),
                 [](const TextCopy* copy) { return copy->soundHeader; });
    const std::vector<const TextCopy*>& pool = sound.empty() ? copies : sound;
    return *pool[newestWholeCopy(0, pool.size(), [&](std::size_t c) { return pool[c]->whole(); })];
}

struct Rescue {
    std::vector<DayText> texts;
    std::vector<std::string> partial;
    std::vector<std::string> lost;
    std::vector<std::string> notes;
    std::vector<DayText> others;  // records of other kinds
    // Partly saved texts get their zero byte back; kept here.
    std::vector<SecureBytes> repaired;
};

void chooseCopies(const JournalSurvey& survey, BlockFile& file, Rescue& rescue) {
    std::map<DayKey, std::vector<const TextCopy*>> byDay;
    for (const TextCopy& copy : survey.copies()) byDay[copy.day].push_back(&copy);
    rescue.repaired.reserve(byDay.size());
    for (auto& [day, copies] : byDay) {
        std::sort(copies.begin(), copies.end(), byOffset<TextCopy>);  // hidden records come last
        const TextCopy& chosen = chosenCopy(copies);
        const std::string name = longDate(day) + " (offset " + std::to_string(chosen.offset) + ")";
        if (copies.size() > 1) {
            rescue.notes.push_back(name + ": " + std::to_string(copies.size()) +
                                   " live copies; saved this one");
        }
        if (chosen.whole()) {
            rescue.texts.push_back(chosen.held());
            continue;
        }
        const std::uint8_t* data = dataOf(chosen.held(), file);
        const void* zero = std::memchr(data, 0, chosen.length);
        const std::size_t kept = zero ? static_cast<const std::uint8_t*>(zero) - data : chosen.length;
        if (kept == 0) {
            rescue.lost.push_back(name + ": no byte of its text can be read");
            continue;
        }
        // Room for the zero byte first, so that adding it moves nothing.
        SecureBytes& text = rescue.repaired.emplace_back();
        text.reserve(kept + 1);
        text.assign(data, data + kept);
        text.push_back(0);
        rescue.texts.push_back({day, static_cast<std::uint32_t>(text.size()), chosen.offset, text.data()});
        rescue.partial.push_back(name + ": " + std::to_string(kept) + " of " +
                                 counted(chosen.dataLength ? chosen.dataLength - 1 : 0, "text byte", "text bytes"));
    }
}

// Records of other kinds are carried as they are, or not at all: of the
// copies of one, the newest that the file holds whole.
void chooseOthers(const JournalSurvey& survey, Rescue& rescue) {
    std::map<std::tuple<DayKey, std::uint32_t, std::uint32_t>, std::vector<const RecordCopy*>> byRecord;
    for (const RecordCopy& copy : survey.otherCopies()) {
        byRecord[{copy.day, copy.recordType, copy.recordNumber}].push_back(&copy);
    }
    for (auto& record : byRecord) {
        std::vector<const RecordCopy*>& copies = record.second;
        std::sort(copies.begin(), copies.end(), byOffset<RecordCopy>);
        const auto whole = [&](std::size_t c) { return copies[c]->readable(); };
        const std::size_t chosen = newestWholeCopy(0, copies.size(), whole);
        if (whole(chosen)) {
            rescue.others.push_back(copies[chosen]->held());
            continue;
        }
        rescue.lost.push_back("offset " + std::to_string(copies.back()->offset) +
                              ": a record of another kind whose data cannot be read whole (damaged header?)");
    }
}

void listLostRegions(const JournalSurvey& survey, Rescue& rescue) {
    for (const ReadGap& gap : survey.scan().gaps) {
        if (gap.cause == ReadGap::Cause::HiddenRecord) {
            rescue.notes.push_back("offset " + std::to_string(gap.searchedFrom - HEADER_SIZE) +
                                   ": a record's size hides the record at offset " + std::to_string(gap.resumedAt) +
                                   "; what it hides is saved too");
        }
        if (gap.cause != ReadGap::Cause::NoSignature) continue;
        rescue.lost.push_back("offsets " + std::to_string(gap.expectedAt) + " to " +
                              std::to_string(gap.resumedAt) +
                              ": no readable header; whatever text lay there is lost");
    }
    if (survey.scan().trailingBytes > 0) {
        rescue.lost.push_back("offset " + std::to_string(survey.scan().trailingAt) + ": the last " +
                              counted(survey.scan().trailingBytes, "byte", "bytes") +
                              ", the start of a record whose writing was cut short");
    }
}

void print(std::ostream& out, const char* title, const std::vector<std::string>& lines) {
    if (lines.empty()) return;
    out << title << '\n';
    for (const std::string& line : lines) out << "  " << line << '\n';
}

}  // namespace

int runRecover(const CommandLine& line, ToolContext& context) {
    line.expectOperands(2, 2);
    const std::string& journal = line.operands()[0];
    const std::string& target = line.operands()[1];
    struct stat existing {};
    if (::lstat(target.c_str(), &existing) == 0) {
        throw ToolError{TOOL_FAILED, "\"" + target + "\" exists already; recover writes a new file."};
    }
    const JournalLock lock(journal);
    const std::unique_ptr<PasswordCipher> key = askJournalPassword(line, context, journal);
    SurveyedJournal source(journal, *key, context, "recover");
    if (source.survey().wrongPassword()) throw ToolError{TOOL_UNREADABLE, wrongPasswordText(journal)};

    Rescue rescue;
    chooseCopies(source.survey(), source.blocks(), rescue);
    chooseOthers(source.survey(), rescue);
    listLostRegions(source.survey(), rescue);
    writeJournal(target, FileAccess{lock.access().mode}, *key, inRecordOrder(rescue.texts, rescue.others),
                 source.blocks(), false, context);

    std::ostream& out = context.out;
    out << "Wrote \"" << target << "\" with " << counted(rescue.texts.size(), "day", "days") << " from \"" << journal
        << "\" (" << rescue.texts.size() - rescue.partial.size() << " whole, " << rescue.partial.size()
        << " in part).\n";
    if (!rescue.others.empty()) {
        out << "Carried " << counted(rescue.others.size(), "record of another kind", "records of other kinds")
            << " as they are.\n";
    }
    print(out, "Saved in part:", rescue.partial);
    print(out, "Could not be saved:", rescue.lost);
    print(out, "Notes:", rescue.notes);
    return rescue.partial.empty() && rescue.lost.empty() ? TOOL_OK : TOOL_FAILED;
}

}  // namespace velk
