// recover: a new journal with every day whose text can still be read.

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <tuple>

#include "Commands.h"
#include "Counted.h"
#include "JournalLock.h"
#include "ToolError.h"
#include "journal/DayKey.h"

namespace velk {

namespace {

// What chooseCopies, chooseOthers and listLostRegions gather before anything is written. Entries
// in texts can point into repaired, so the struct has to stay alive until writeJournal is done. An
// entry in partial or lost makes the command return TOOL_FAILED; notes don't.
struct Rescue {
    std::vector<DayText> texts;
    std::vector<std::string> partial;
    std::vector<std::string> lost;
    std::vector<std::string> notes;
    std::vector<DayText> others;  // records of other kinds
    // Partly saved texts get their zero byte back; kept here.
    std::vector<SecureBytes> repaired;
};

// Of the live copies of each record, hidden ones included, the one the copy
// rule chooses; `counts` gets how many copies each chosen one had.
template <class Copy, class IdOf>
std::vector<LiveCopy> chosenCopies(const JournalSurvey& survey, const std::vector<Copy>& copies, IdOf idOf,
                                   std::map<RecordId, std::size_t>& counts) {
    std::vector<LiveCopy> live;
    live.reserve(copies.size());
    // The index goes along as the tag, so a caller can get from a surviving LiveCopy back to the
    // full copy.
    for (std::size_t i = 0; i < copies.size(); ++i) live.push_back({idOf(copies[i]), copies[i].offset, i});
    std::vector<LiveCopy> losers;
    keepShownCopies(live, [&](const LiveCopy& copy) { return survey.stateOf(copy.offset); }, &losers);
    // Counts the losers alone: two copies of a record give 1, a lone copy gives no entry.
    // chooseCopies adds the chosen copy back, hence "2 live copies".
    for (const LiveCopy& loser : losers) ++counts[loser.id];
    return live;
}

void chooseCopies(const JournalSurvey& survey, BlockFile& file, Rescue& rescue) {
    std::map<RecordId, std::size_t> extra;
    const std::vector<LiveCopy> chosenOnes = chosenCopies(
        survey, survey.copies(), [](const TextCopy& copy) { return RecordId{copy.day, DAY_TEXT_TYPE, 0}; }, extra);
    // One slot for each choice, more than needed if some are whole, so emplace_back never
    // reallocates and moves texts that rescue.texts already points into.
    rescue.repaired.reserve(chosenOnes.size());
    for (const LiveCopy& choice : chosenOnes) {
        const TextCopy& chosen = survey.copies()[choice.tag];
        const DayKey day = chosen.day;
        const std::string name = longDate(day) + " (offset " + std::to_string(chosen.offset) + ")";
        if (const auto more = extra.find(choice.id); more != extra.end()) {
            rescue.notes.push_back(name + ": " + std::to_string(more->second + 1) + " live copies; saved this one");
        }
        if (chosen.whole()) {
            rescue.texts.push_back(chosen.held());
            continue;
        }
        const std::uint8_t* data = dataOf(chosen.held(), file);
        // A partly held text is used up to its first zero byte, or to the end of what is held.
        // With 16 bytes left of a 46-byte record and no zero among them, kept is 16.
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
        // The length includes the added zero, so 16 saved bytes become a record of 17.
        rescue.texts.push_back({day, static_cast<std::uint32_t>(text.size()), chosen.offset, text.data()});
        // dataLength counts the closing zero too, so 46 is reported as 45 text bytes. The test for
        // 0 keeps the subtraction from going below zero.
        rescue.partial.push_back(name + ": " + std::to_string(kept) + " of " +
                                 counted(chosen.dataLength ? chosen.dataLength - 1 : 0, "text byte", "text bytes"));
    }
}

// Records of other kinds are carried as they are, or not at all: the copy
// the rule chooses, when the file holds its data whole.
void chooseOthers(const JournalSurvey& survey, Rescue& rescue) {
    std::map<RecordId, std::size_t> extra;
    const std::vector<LiveCopy> chosenOnes = chosenCopies(
        survey, survey.otherCopies(),
        [](const RecordCopy& copy) { return RecordId{copy.day, copy.recordType, copy.recordNumber}; }, extra);
    for (const LiveCopy& choice : chosenOnes) {
        const RecordCopy& chosen = survey.otherCopies()[choice.tag];
        if (chosen.readable()) {
            rescue.others.push_back(chosen.held());
            continue;
        }
        // A day's text can end up here as well, when damage to its header changed the record type;
        // that day is then lost.
        rescue.lost.push_back("offset " + std::to_string(chosen.offset) +
                              ": a record of another kind whose data cannot be read whole (damaged header?)");
    }
}

void listLostRegions(const JournalSurvey& survey, Rescue& rescue) {
    for (const ReadGap& gap : survey.scan().gaps) {
        if (gap.cause == ReadGap::Cause::HiddenRecord) {
            // searchedFrom lies just behind the header whose size is wrong, so taking HEADER_SIZE
            // off gives that header's own offset. This is a note and not a loss, since the hidden
            // record is saved.
            rescue.notes.push_back("offset " + std::to_string(gap.searchedFrom - HEADER_SIZE) +
                                   ": a record's size hides the record at offset " + std::to_string(gap.resumedAt) +
                                   "; what it hides is saved too");
        }
        if (gap.cause != ReadGap::Cause::NoSignature) continue;
        rescue.lost.push_back("offsets " + std::to_string(gap.expectedAt) + " to " +
                              std::to_string(gap.resumedAt) +
                              ": no readable header; whatever text lay there is lost");
    }
    // A leftover tail is a note, so a journal with no other damage still returns TOOL_OK.
    if (survey.scan().trailingBytes > 0) {
        rescue.notes.push_back("offset " + std::to_string(survey.scan().trailingAt) + ": the last " +
                               counted(survey.scan().trailingBytes, "byte", "bytes") +
                               ", what an interrupted write left");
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
    // lstat doesn't follow links, so even a symbolic link that points nowhere counts as existing.
    // The test comes before the lock and the password prompt.
    if (::lstat(target.c_str(), &existing) == 0) {
        throw ToolError{TOOL_FAILED, "\"" + target + "\" exists already; recover writes a new file."};
    }
    // Held until the function returns, so it covers both the survey and the writing. Its access
    // mode is passed on for the new file.
    const JournalLock lock(journal);
    const std::unique_ptr<JournalKeys> key = askJournalPassword(line, context, journal);
    SurveyedJournal source(journal, *key, context, "recover");
    // Damage alone doesn't stop recover, but a wrong password does, before the target is written.
    if (source.survey().wrongPassword()) throw ToolError{TOOL_UNREADABLE, wrongPasswordText(journal)};

    Rescue rescue;
    chooseCopies(source.survey(), source.blocks(), rescue);
    chooseOthers(source.survey(), rescue);
    listLostRegions(source.survey(), rescue);
    // Written with the source's key, so the same password opens the new journal.
    writeJournal(target, FileAccess{lock.access().mode}, source.key(), inRecordOrder(rescue.texts, rescue.others),
                 source.blocks(), false, context);

    std::ostream& out = context.out;
    // A text saved in part stands in both texts and partial, so the difference is the number of
    // whole ones: 2 texts with 1 partial give "1 whole, 1 in part".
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
