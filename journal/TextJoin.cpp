#include "TextJoin.h"

#include <algorithm>
#include <vector>

#include "ErrorTexts.h"
#include "WordDiff.h"

namespace velk {

namespace {

// A stretch of both texts: shared words, or a place where they differ.
struct Part {
    bool shared = false;
    std::size_t first0 = 0, first1 = 0;    // words of the first text
    std::size_t second0 = 0, second1 = 0;  // words of the second
};

// A stop (. ! ? …) at the word's end, or before closing quotes and brackets:
// "late.", "why?!", "(so it was.)", "»Yes!«".
bool endsWithStop(std::string_view word) {
    for (;;) {
        if (word.ends_with('"') || word.ends_with('\'') || word.ends_with(')') || word.ends_with(']')) {
            word.remove_suffix(1);
        } else if (word.ends_with("\u201D") || word.ends_with("\u2019") || word.ends_with("\u00BB") ||
                   word.ends_with("\u00AB")) {
            word.remove_suffix(word.ends_with("\u00BB") || word.ends_with("\u00AB") ? 2 : 3);
        } else {
            break;
        }
    }
    return word.ends_with('.') || word.ends_with('!') || word.ends_with('?') || word.ends_with("\u2026");
}

bool isMarkerLine(std::string_view line) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    return line == JOIN_END_LINE ||
           (line.size() >= 15 && line.starts_with("--- from \"") && line.ends_with("\" ---"));
}

// A text's words, knowing which lie on the lines a join puts in: those are
// no one's writing, so they never make a place where both changed.
class JoinText {
public:
    explicit JoinText(std::string_view text) : words(text), marker_(words.size(), false), written_(words.size()) {
        std::size_t word = 1;
        // Most texts hold no join's lines at all.
        const bool anyMarker = text.find("---") != std::string_view::npos;
        for (std::size_t lineStart = 0; anyMarker && lineStart <= text.size();) {
            std::size_t lineEnd = text.find('\n', lineStart);
            if (lineEnd == std::string_view::npos) lineEnd = text.size();
            const bool isMarker = isMarkerLine(text.substr(lineStart, lineEnd - lineStart));
            for (; word < words.size() && wordStart(word) < lineEnd; ++word) marker_[word] = isMarker;
            lineStart = lineEnd + 1;
        }
        for (std::size_t i = 0; i < words.size(); ++i) {
            written_[i] = (i > 0 ? written_[i - 1] : 0) + (marker_[i] ? 0 : words.withSpace(i).size());
        }
    }

    const WordText words;

    // Bytes of writing (words and their space, join lines left out) in [from, to).
    std::size_t writing(std::size_t from, std::size_t to) const {
        if (from >= to) return 0;
        return written_[to - 1] - (from > 0 ? written_[from - 1] : 0);
    }
    // Whether a sentence or a line ends after word i: its last character
    // ends a sentence, a line break follows, or the text ends.
    bool endsSentence(std::size_t i) const {
        if (i == 0 || i + 1 == words.size()) return true;
        const std::string_view space = words.space(i);
        return space.find('\n') != std::string_view::npos || endsWithStop(words.word(i));
    }

private:
    std::size_t wordStart(std::size_t i) const {
        return static_cast<std::size_t>(words.word(i).data() - words.text().data());
    }

    std::vector<bool> marker_;
    std::vector<std::size_t> written_;  // running total
};

std::vector<Part> partsOf(const std::vector<SharedRun>& runs, std::size_t firstSize, std::size_t secondSize) {
    std::vector<Part> parts;
    std::size_t i = 0, j = 0;
    const auto differ = [&](std::size_t toI, std::size_t toJ) {
        if (toI > i || toJ > j) parts.push_back({false, i, toI, j, toJ});
    };
    for (const SharedRun& run : runs) {
        differ(run.first, run.second);
        parts.push_back({true, run.first, run.first + run.length, run.second, run.second + run.length});
        i = run.first + run.length;
        j = run.second + run.length;
    }
    differ(firstSize, secondSize);
    return parts;
}

class Joiner {
public:
    Joiner(const JoinText& first, const JoinText& second, const JoinSide& firstSide, const JoinSide& secondSide,
           SecureString& out)
        : a_(first), b_(second), aLabel_(firstSide.label), bLabel_(secondSide.label), out_(out) {}

    void join() {
        const std::vector<Part> parts =
            toWholeSentences(partsOf(sharedRuns(a_.words, b_.words), a_.words.size(), b_.words.size()));
        out_.clear();
        out_.reserve(a_.words.text().size() + b_.words.text().size() + 256);
        for (std::size_t p = 0; p < parts.size(); ++p) {
            if (parts[p].shared) {
                putShared(parts[p]);
            } else {
                putDiffering(parts[p], p + 1 < parts.size());
            }
        }
    }

private:
    bool bothWrote(const Part& part) const {
        return a_.writing(part.first0, part.first1) > 0 && b_.writing(part.second0, part.second1) > 0;
    }

    // A sentence or a line ends after shared word i of the first text (in
    // the shared part `part`), by what either text has there.
    bool sharedEnds(std::size_t i, const Part& part) const {
        return a_.endsSentence(i) || b_.endsSentence(part.second0 + (i - part.first0));
    }

    static Part merged(const Part& before, const Part& after) {
        return {false, before.first0, after.first1, before.second0, after.second1};
    }

    // Where both changed a sentence, both versions of the whole sentence
    // are kept: a place both changed takes in the shared words around it up
    // to the sentence's (or line's) ends, and so two changes in one
    // sentence become one place, and chance matches of common words ("the",
    // "I") between texts written apart do not cut them into pieces.
    std::vector<Part> toWholeSentences(std::vector<Part> parts) const {
        std::vector<Part> kept;
        for (std::size_t p = 0; p < parts.size(); ++p) {
            Part part = parts[p];
            if (part.shared || !bothWrote(part)) {
                kept.push_back(part);
                continue;
            }
            while (!kept.empty()) {
                Part& before = kept.back();
                if (!before.shared) {
                    part = merged(before, part);
                    kept.pop_back();
                    continue;
                }
                std::size_t stays = before.first1;
                while (stays > before.first0 && !sharedEnds(stays - 1, before)) --stays;
                const std::size_t taken = before.first1 - stays;
                part.first0 -= taken;
                part.second0 -= taken;
                before.first1 -= taken;
                before.second1 -= taken;
                if (before.first1 > before.first0) break;
                kept.pop_back();
            }
            while (!(a_.endsSentence(part.first1 - 1) && b_.endsSentence(part.second1 - 1)) && p + 1 < parts.size()) {
                Part& next = parts[p + 1];
                if (!next.shared) {
                    part = merged(part, next);
                    ++p;
                    continue;
                }
                std::size_t taken = next.first0;
                bool ends = false;
                while (taken < next.first1 && !ends) ends = sharedEnds(taken++, next);
                const std::size_t count = taken - next.first0;
                part.first1 += count;
                part.second1 += count;
                next.first0 += count;
                next.second0 += count;
                if (next.first0 == next.first1) ++p;
                if (ends) break;
            }
            kept.push_back(part);
        }
        return kept;
    }

    // Of two white-space runs after one shared word, the one with more line
    // breaks, else the longer: the same whichever text is first.
    static std::string_view widerSpace(std::string_view x, std::string_view y) {
        const auto breaks = [](std::string_view s) { return std::count(s.begin(), s.end(), '\n'); };
        if (breaks(x) != breaks(y)) return breaks(x) > breaks(y) ? x : y;
        if (x.size() != y.size()) return x.size() > y.size() ? x : y;
        return std::max(x, y);
    }

    void putShared(const Part& part) {
        for (std::size_t k = 0; k < part.first1 - part.first0; ++k) {
            const std::size_t i = part.first0 + k, j = part.second0 + k;
            out_ += a_.words.word(i);
            out_ += widerSpace(a_.words.space(i), b_.words.space(j));
        }
    }

    void putWords(const JoinText& text, std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) out_ += text.words.withSpace(i);
    }

    // Ends the text so far with a line break, unless it is empty, so that
    // the next line stands on its own; spaces at the line's end go.
    void breakLine() {
        while (!out_.empty() && (out_.back() == ' ' || out_.back() == '\t')) out_.pop_back();
        if (!out_.empty() && out_.back() != '\n') out_ += '\n';
    }

    void putDiffering(const Part& part, bool moreFollows) {
        const bool firstHas = part.first1 > part.first0, secondHas = part.second1 > part.second0;
        if (!firstHas || !secondHas) {
            putWords(a_, part.first0, part.first1);
            putWords(b_, part.second0, part.second1);
            return;
        }
        const bool firstWrote = a_.writing(part.first0, part.first1) > 0;
        const bool secondWrote = b_.writing(part.second0, part.second1) > 0;
        if (!firstWrote || !secondWrote) {
            // Lines of an earlier join against writing: the writing first,
            // then those lines, each on its own.
            const bool writingFirst = firstWrote || !secondWrote;
            putWords(writingFirst ? a_ : b_, writingFirst ? part.first0 : part.second0,
                     writingFirst ? part.first1 : part.second1);
            breakLine();
            putWords(writingFirst ? b_ : a_, writingFirst ? part.second0 : part.first0,
                     writingFirst ? part.second1 : part.first1);
            if (moreFollows) breakLine();
            return;
        }
        // Versions side by side; a side that is itself the versions of an
        // earlier join adds its own, so that a third file makes a third
        // version, not a join inside a join.
        breakLine();
        putVersions(a_, part.first0, part.first1, aLabel_);
        putVersions(b_, part.second0, part.second1, bLabel_);
        // The end line stands on its own line also at the text's end, so
        // that what is written on after it is not taken for the last version.
        out_ += JOIN_END_LINE;
        out_ += '\n';
    }

    void putVersions(const JoinText& text, std::size_t from, std::size_t to, std::string_view label) {
        const std::string_view whole = text.words.text();
        const std::size_t start = static_cast<std::size_t>(text.words.word(from).data() - whole.data());
        const std::string_view last = text.words.word(to - 1);
        const std::string_view part = whole.substr(start, static_cast<std::size_t>(last.data() - whole.data()) + last.size() - start);
        if (!putEarlierVersions(part)) {
            out_ += fromLine(label);
            out_ += '\n';
            putWords(text, from, to);
            breakLine();
        }
    }

    // The versions of `part` when it is exactly what an earlier join made
    // of a place: its lines from a --- from line to the --- end line.
    bool putEarlierVersions(std::string_view part) {
        std::vector<std::string_view> lines;
        for (std::size_t at = 0; at <= part.size();) {
            const std::size_t end = std::min(part.find('\n', at), part.size());
            lines.push_back(part.substr(at, end - at));
            at = end + 1;
        }
        const auto isEnd = [](std::string_view line) { return isMarkerLine(line) && line.find("--- from") == std::string_view::npos; };
        if (lines.size() < 3 || !isMarkerLine(lines.front()) || isEnd(lines.front()) || !isEnd(lines.back())) {
            return false;
        }
        for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
            if (isEnd(lines[i])) return false;
        }
        const std::size_t endLine = static_cast<std::size_t>(lines.back().data() - part.data());
        out_ += part.substr(0, endLine);
        breakLine();
        return true;
    }

    const JoinText& a_;
    const JoinText& b_;
    std::string_view aLabel_;
    std::string_view bLabel_;
    SecureString& out_;
};

// Whether `whole` is `part` written on: it begins with all of it (typing
// went on in the middle of a word: "short" and "short, and more"), or it
// has every word of it, in order.
bool holdsWhole(std::string_view whole, const JoinText& wholeText, std::string_view part, const JoinText& partText) {
    while (!part.empty() && isAsciiSpace(part.back())) part.remove_suffix(1);
    return whole.starts_with(part) || holdsInOrder(wholeText.words, partText.words);
}

}  // namespace

std::string fromLine(std::string_view label) { return "--- from \"" + escapedName(label) + "\" ---"; }

JoinOutcome joinTexts(const JoinSide& first, const JoinSide& second, SecureString& joined) {
    if (first.text == second.text) return JoinOutcome::Same;
    // Every decision below depends on the texts alone, not on which is
    // first: the join is the same either way round.
    const bool swapped = second.text < first.text;
    const JoinSide& low = swapped ? second : first;
    const JoinSide& high = swapped ? first : second;
    const JoinOutcome lowKept = swapped ? JoinOutcome::SecondKept : JoinOutcome::FirstKept;
    const JoinOutcome highKept = swapped ? JoinOutcome::FirstKept : JoinOutcome::SecondKept;
    const JoinText lowText(low.text), highText(high.text);
    const bool lowHolds = holdsWhole(low.text, lowText, high.text, highText);
    const bool highHolds = holdsWhole(high.text, highText, low.text, lowText);
    // The same words both: the longer, which has more of the line breaks.
    if (lowHolds && highHolds) return low.text.size() > high.text.size() ? lowKept : highKept;
    if (lowHolds) return lowKept;
    if (highHolds) return highKept;
    Joiner(lowText, highText, low, high, joined).join();
    return JoinOutcome::Joined;
}

}  // namespace velk
