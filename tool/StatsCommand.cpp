// stats: how much and how steadily the journal was kept. One pass over the
// file: words are counted as the survey meets each text.

#include <algorithm>
#include <cerrno>
#include <thread>
#include <nlohmann/json.hpp>

#include "Commands.h"
#include "Counted.h"
#include "ToolError.h"
#include "WordTally.h"
#include "journal/DayKey.h"

namespace velk {

namespace {

// An unbroken stretch of days, both ends included. With days at 0 there is no run and first and
// last mean nothing, so the printers check days before they use them.
struct Run {
    std::uint64_t days = 0;
    DayKey first = 0;
    DayKey last = 0;
};

struct YearFigures {
    std::uint64_t days = 0;
    std::uint64_t words = 0;
};

// Filled by figure() alone. first and last hold real days only while days is above 0.
struct JournalStats {
    std::uint64_t days = 0;
    std::uint64_t words = 0;
    DayKey first = 0;
    DayKey last = 0;
    Run longest;
    Run current;
    std::vector<std::pair<unsigned, YearFigures>> years;  // in year order
};

// The words of every text copy, by the offset of its header, in offset order.
using WordsByOffset = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// Looks up copies in the order velk shows them, which is file order too
// unless days were written out of order: the next entry is tried first.
class WordsLookup {
public:
    // Keeps a reference and an iterator into the list, which must outlive the lookup and stay
    // unchanged.
    explicit WordsLookup(const WordsByOffset& words) : words_(words) {}

    // The words of the copy whose header lies at the offset, or 0 if the list has no such entry. A
    // miss on the next entry costs a binary search, which may also move backwards.
    std::uint64_t at(std::uint64_t offset) {
        if (next_ == words_.end() || next_->first != offset) {
            // A count of 0 makes the sought pair sort no later than any entry of the same offset,
            // so the search cannot step over it.
            next_ = std::lower_bound(words_.begin(), words_.end(), std::make_pair(offset, std::uint64_t{0}));
            if (next_ == words_.end() || next_->first != offset) return 0;
        }
        return (next_++)->second;
    }

private:
    // Must stay declared before next_, whose initializer reads it.
    const WordsByOffset& words_;
    WordsByOffset::const_iterator next_ = words_.begin();
};

// days: in day order. The current run ends today, or yesterday while today
// has no text yet.
JournalStats figure(const std::vector<std::pair<DayKey, std::uint64_t>>& days, DayKey today) {
    JournalStats stats;
    Run run;
    for (const auto& [day, words] : days) {
        // On the first day run.last is still 0 and no real day, hence the test of run.days.
        if (run.days > 0 && day == nextDayKey(run.last)) {
            ++run.days;
        } else {
            run = {1, day, day};
        }
        run.last = day;
        // Copied each time the run grows, so nothing is left to do after the loop. Of two runs of
        // equal length the earlier one stays.
        if (run.days > stats.longest.days) stats.longest = run;
        // With texts yesterday and today this is set twice, and today's longer run replaces
        // yesterday's. If the last text is two days old it is never set and stays at 0 days.
        if (day == today || day == previousDayKey(today)) stats.current = run;
        // Comparing with the last year alone is enough because the days come in order. A year
        // without text gets no entry.
        if (stats.years.empty() || stats.years.back().first != yearOf(day)) stats.years.push_back({yearOf(day), {}});
        YearFigures& year = stats.years.back().second;
        ++year.days;
        year.words += words;
        ++stats.days;
        stats.words += words;
    }
    if (!days.empty()) {
        stats.first = days.front().first;
        stats.last = days.back().first;
    }
    return stats;
}

// "1,234,567"
std::string number(std::uint64_t value) {
    const std::string digits = std::to_string(value);
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes where a multiple of three digits remains: 1234567 gets one before the 2
        // (six left) and the 5 (three left). The test of i keeps 123456 from starting with one.
        if (i > 0 && (digits.size() - i) % 3 == 0) grouped.push_back(',');
        grouped.push_back(digits[i]);
    }
    return grouped;
}

void printRun(std::ostream& out, const char* title, const Run& run) {
    out << title << counted(run.days, "day", "days");
    if (run.days > 0) out << ", " << longDate(run.first) << " to " << longDate(run.last);
    out << '\n';
}

void printText(std::ostream& out, const JournalStats& stats) {
    out << "Days with text: " << number(stats.days) << '\n';
    if (stats.days > 0) {
        out << "First day: " << longDate(stats.first) << '\n' << "Last day: " << longDate(stats.last) << '\n';
    }
    out << "Words: " << number(stats.words) << '\n';
    printRun(out, "Longest run: ", stats.longest);
    printRun(out, "Current run: ", stats.current);
    if (stats.years.empty()) return;
    out << "\nYear        Days         Words\n";
    for (const auto& [year, figures] : stats.years) {
        const std::string days = number(figures.days), words = number(figures.words);
        // Right-aligns the figures under the heading: "2" gets 11 spaces, "365" gets 9. The caps
        // leave at least one space and keep the unsigned subtraction from wrapping on very long
        // numbers.
        out << year << std::string(12 - std::min<std::size_t>(11, days.size()), ' ') << days
            << std::string(14 - std::min<std::size_t>(13, words.size()), ' ') << words << '\n';
    }
}

nlohmann::json runJson(const Run& run) {
    nlohmann::json value = {{"days", run.days}};
    if (run.days > 0) {
        value["first"] = isoDate(run.first);
        value["last"] = isoDate(run.last);
    }
    return value;
}

void printJson(std::ostream& out, const JournalStats& stats) {
    // Made an array explicitly, so that a journal without texts gives [] and not null.
    nlohmann::json years = nlohmann::json::array();
    for (const auto& [year, figures] : stats.years) {
        years.push_back({{"year", year}, {"days", figures.days}, {"words", figures.words}});
    }
    // The dates are null when there is no day. The library's default object sorts its keys, so the
    // output does not follow the order written here.
    nlohmann::json document = {{"daysWithText", stats.days},
                               {"firstDay", stats.days > 0 ? nlohmann::json(isoDate(stats.first)) : nullptr},
                               {"lastDay", stats.days > 0 ? nlohmann::json(isoDate(stats.last)) : nullptr},
                               {"words", stats.words},
                               {"longestRun", runJson(stats.longest)},
                               {"currentRun", runJson(stats.current)},
                               {"years", years}};
    out << document.dump(2) << '\n';
}

}  // namespace

int runStats(const CommandLine& line, ToolContext& context) {
    line.expectOperands(1, 1);
    const std::string& journal = line.operands()[0];
    const std::unique_ptr<JournalKeys> key = askJournalPassword(line, context, journal);
    // Counting the words takes longer than the pass does: the pass hands
    // the texts to workers as it meets them.
    WordTally tally(std::clamp(std::thread::hardware_concurrency(), 2u, 5u) - 1);
    // Keyed by the header's offset, which the lookup below uses to find the count again. Empty
    // texts are skipped here and there alike.
    const TextListener count = [&](const TextCopy& copy, const std::uint8_t* data) {
        if (copy.shownLength > 0) tally.add(copy.offset, {reinterpret_cast<const char*>(data), copy.shownLength});
    };
    SurveyedJournal source(journal, *key, context, "stats", count);
    // Covers every copy the pass met, even those not shown; the loop below picks out the shown
    // ones. The lookup's binary search needs the offset order.
    const WordsByOffset words = tally.finish();
    source.requireOpenable();
    std::vector<TextCopy> unreadable;
    std::vector<std::pair<DayKey, std::uint64_t>> days;
    WordsLookup lookup(words);
    for (const TextCopy* copy : source.survey().shownCopies(&unreadable)) {
        // A day whose shown text is empty is no day with text, so it also ends a run.
        if (copy->shownLength > 0) days.emplace_back(copy->day, lookup.at(copy->offset));
    }
    const JournalStats stats = figure(days, currentJournalDay(context.clock()));
    if (line.has("json")) {
        printJson(context.out, stats);
    } else {
        printText(context.out, stats);
    }
    tellUnreadable(unreadable, " and is not counted", context);
    // The figures are printed even if some copies were unreadable, but the exit code then tells
    // that they are incomplete.
    return unreadable.empty() ? TOOL_OK : TOOL_FAILED;
}

}  // namespace velk
