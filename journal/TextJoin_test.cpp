#include "journal/TextJoin.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "journal/WordDiff.h"

namespace velk {
namespace {

const std::string MINE = "velk.db";
const std::string THEIRS = "velk.sync-conflict-20261225-090419-JDXJQBN.db";

struct Joined {
    JoinOutcome outcome;
    std::string text;  // the text the day ends up with
};

Joined join(const std::string& first, const std::string& second, const std::string& firstLabel = MINE,
            const std::string& secondLabel = THEIRS) {
    SecureString joined;
    const JoinOutcome outcome = joinTexts({first, firstLabel}, {second, secondLabel}, joined);
    switch (outcome) {
    case JoinOutcome::Same:
    case JoinOutcome::FirstKept: return {outcome, first};
    case JoinOutcome::SecondKept: return {outcome, second};
    case JoinOutcome::Joined: break;
    }
    return {outcome, std::string(joined)};
}

std::string block(const std::string& mine, const std::string& theirs) {
    return "--- from \"" + MINE + "\" ---\n" + mine + "\n--- from \"" + THEIRS + "\" ---\n" + theirs + "\n--- end ---\n";
}

TEST(TextJoinTest, KeepsWhatBothHaveOnceAndPutsInWhatOneHasWhereItStands) {
    struct Case {
        const char* name;
        std::string mine, theirs;
        JoinOutcome outcome;
        std::string joined;
    };
    const Case cases[] = {
        {"equal", "The lake.", "The lake.", JoinOutcome::Same, "The lake."},
        {"written on elsewhere", "Morning.", "Morning. Evening.", JoinOutcome::SecondKept, "Morning. Evening."},
        {"written on here", "Morning. Evening.", "Morning.", JoinOutcome::FirstKept, "Morning. Evening."},
        {"written on in a word", "short", "short, and more", JoinOutcome::SecondKept, "short, and more"},
        {"nothing here yet", "", "Morning.", JoinOutcome::SecondKept, "Morning."},
        {"both ends, one each", "Early. We walked to the lake.", "We walked to the lake. Late.",
         JoinOutcome::Joined, "Early. We walked to the lake. Late."},
        {"a sentence each, in different places",
         "We walked to the lake. Anna came too. In the evening we read.",
         "We walked to the lake. In the evening we read. Then we slept.", JoinOutcome::Joined,
         "We walked to the lake. Anna came too. In the evening we read. Then we slept."},
        {"grown from one base at its end", "We walked to the lake. Anna came too.",
         "We walked to the lake. It rained all day.", JoinOutcome::Joined,
         "We walked to the lake.\n" + block("Anna came too.", "It rained all day.")},
        {"the same place in the middle", "We walked to the lake. Anna came too.\nIn the evening we read.",
         "We walked to the lake. It rained all day.\nIn the evening we read.", JoinOutcome::Joined,
         "We walked to the lake.\n" + block("Anna came too.", "It rained all day.") + "In the evening we read."},
        // Written apart: one place both changed, not a match at every "the".
        {"texts written apart", "I went to the lake with Anna and the dog.",
         "The rain kept me at home, and I read the paper.", JoinOutcome::Joined,
         block("I went to the lake with Anna and the dog.", "The rain kept me at home, and I read the paper.")},
        // Only white space differs: the line breaks stay.
        {"a paragraph break", "One.\n\nTwo.", "One. Two.", JoinOutcome::FirstKept, "One.\n\nTwo."},
        {"a trailing line break", "One. Two.", "One. Two.\n", JoinOutcome::SecondKept, "One. Two.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Joined result = join(c.mine, c.theirs);
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.text, c.joined);
    }
}

// Two texts alone cannot tell a deletion from an addition: the words one
// side deleted come back, and the join says that one text held the other.
TEST(TextJoinTest, ADeletionOnOneSideComesBackAsTheLongerText) {
    const std::string base = "D1 keep this. D2 regret this.";
    EXPECT_EQ(join("D1 keep this.", base).outcome, JoinOutcome::SecondKept);
    // Cut in the middle of a word while the other side wrote on: the cut
    // text is the start of the other, as if that one had been written on.
    EXPECT_EQ(join("D1 keep this. D", base + " D3 new.").outcome, JoinOutcome::SecondKept);
    EXPECT_EQ(join(base + " D3 new.", "D1 keep this. D\n").outcome, JoinOutcome::FirstKept);
    // Deleted in the middle, written on at the end.
    EXPECT_EQ(join("D1 keep this. D3 new.", base).outcome, JoinOutcome::Joined);
}

TEST(TextJoinTest, TheFromLinesShowNoControlCharacter) {
    EXPECT_EQ(fromLine("a\nb\x1B.db"), "--- from \"a\\x0Ab\\x1B.db\" ---");
}

// The words of `text`, as the join compares them.
std::vector<std::string> wordsOf(const std::string& text) {
    const WordText words(text);
    std::vector<std::string> list;
    for (std::size_t i = 1; i < words.size(); ++i) list.emplace_back(words.word(i));
    return list;
}

bool holdsWords(const std::string& whole, const std::string& part) {
    return holdsInOrder(WordText(whole), WordText(part));
}

// Both computers took turns three times, each merge folding the other's
// conflict copy in: every sentence typed stands once.
TEST(TextJoinTest, CollisionAfterCollisionKeepsEachSentenceOnce) {
    std::string journal = "Monday started grey and cold.";
    int typed = 0;
    for (int round = 0; round < 3; ++round) {
        const std::string here = journal + " Here, sentence number " + std::to_string(++typed) + " of the day.";
        const std::string there = journal + " There, sentence number " + std::to_string(++typed) + " of the day.";
        journal = join(here, there).text;
        EXPECT_EQ(join(journal, here).text, journal);
        EXPECT_EQ(join(there, journal).text, journal);
    }
    for (int sentence = 1; sentence <= typed; ++sentence) {
        const std::string words = "sentence number " + std::to_string(sentence) + " of";
        const std::size_t first = journal.find(words);
        ASSERT_NE(first, std::string::npos) << sentence;
        EXPECT_EQ(journal.find(words, first + 1), std::string::npos) << journal;
    }
    EXPECT_EQ(journal.find("grey", journal.find("grey") + 1), std::string::npos) << journal;
}

// A conflict copy of a conflict copy: each joined into the journal in turn.
TEST(TextJoinTest, AChainOfCopiesEndsWithEverySentenceOnce) {
    const std::string base = "We walked to the lake.";
    const std::string journal = base + " Anna came too.";
    const std::string copy = base + " It rained all day.";
    const std::string copyOfCopy = copy + " We went home early.";
    const std::string first = join(journal, copy).text;
    const Joined second = join(first, copyOfCopy, MINE, "copy of the copy");
    for (const char* sentence : {"We walked", "Anna came", "It rained", "went home"}) {
        const std::size_t at = second.text.find(sentence);
        ASSERT_NE(at, std::string::npos) << sentence << " in " << second.text;
        EXPECT_EQ(second.text.find(sentence, at + 1), std::string::npos) << second.text;
    }
    // The copy of the copy went on where the copy ended, before the end line.
    EXPECT_NE(second.text.find("It rained all day.\nWe went home early.\n--- end ---"), std::string::npos)
        << second.text;
    for (const std::string& text : {journal, copy, copyOfCopy, first}) {
        EXPECT_EQ(join(second.text, text).text, second.text) << text;
    }
}

// A third version of a place both changed stands beside the other two.
TEST(TextJoinTest, AThirdVersionOfAPlaceIsAThirdVersion) {
    const std::string two = join("Lake. Anna came too.", "Lake. It rained.").text;
    EXPECT_EQ(join(two, "Lake. We stayed home.", MINE, "third.db").text,
              "Lake.\n--- from \"" + MINE + "\" ---\nAnna came too.\n--- from \"" + THEIRS +
                  "\" ---\nIt rained.\n--- from \"third.db\" ---\nWe stayed home.\n--- end ---\n");
}

// The diff under the join finds as many shared words as any could, in
// order: against the longest common subsequence counted the slow way, over
// short texts of a few words (one or two words long included).
TEST(WordDiffTest, FindsTheLongestRunOfSharedWordsInOrder) {
    std::mt19937 random(7);
    const char* words[] = {"a", "b", "c", "d"};
    for (int run = 0; run < 2000; ++run) {
        std::string first, second;
        for (auto n = random() % 9; n > 0; --n) first += std::string(words[random() % 4]) + " ";
        for (auto n = random() % 9; n > 0; --n) second += std::string(words[random() % 4]) + " ";
        const WordText a(first), b(second);
        std::vector<std::vector<std::size_t>> longest(a.size() + 1, std::vector<std::size_t>(b.size() + 1, 0));
        for (std::size_t i = a.size(); i-- > 0;) {
            for (std::size_t j = b.size(); j-- > 0;) {
                longest[i][j] = a.sameWord(i, b, j) ? longest[i + 1][j + 1] + 1
                                                    : std::max(longest[i + 1][j], longest[i][j + 1]);
            }
        }
        std::size_t shared = 0, nextA = 0, nextB = 0;
        for (const SharedRun& r : sharedRuns(a, b)) {
            ASSERT_GE(r.first, nextA);
            ASSERT_GE(r.second, nextB);
            for (std::size_t k = 0; k < r.length; ++k) ASSERT_TRUE(a.sameWord(r.first + k, b, r.second + k));
            nextA = r.first + r.length;
            nextB = r.second + r.length;
            shared += r.length;
        }
        EXPECT_EQ(shared, longest[0][0]) << "[" << first << "] [" << second << "]";
    }
}

// Random edits of one text on two sides: every word of both is in the join
// in order, the join is the same either way round, and joining again with
// either side changes nothing.
TEST(TextJoinTest, IsCommutativeIdempotentAndLosesNoWordOverRandomEdits) {
    std::mt19937 random(20261225);
    const std::vector<std::string> vocabulary = {"the", "lake", "and", "I", "walked", "Anna", "rain", "we",
                                                 "read", "a", "book", "to", "dog", "home", "late.", "early,",
                                                 "café", "—", "day.", "night."};
    const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    const auto sentence = [&] {
        std::string words;
        for (std::size_t n = 3 + pick(8); n > 0; --n) words += vocabulary[pick(vocabulary.size())] + " ";
        return words;
    };
    const auto edit = [&](std::string text) {
        for (std::size_t n = 1 + pick(4); n > 0; --n) {
            std::vector<std::string> words = wordsOf(text);
            const std::size_t at = words.empty() ? 0 : pick(words.size() + 1);
            switch (pick(4)) {
            case 0: words.insert(words.begin() + static_cast<std::ptrdiff_t>(at), sentence()); break;
            case 1:
                if (at < words.size()) words.erase(words.begin() + static_cast<std::ptrdiff_t>(at));
                break;
            case 2:
                if (at < words.size()) words[at] = vocabulary[pick(vocabulary.size())];
                break;
            default: words.push_back(pick(2) ? "\n\n" + sentence() : sentence()); break;
            }
            text.clear();
            for (const std::string& word : words) text += word + (pick(10) == 0 ? "\n" : " ");
        }
        return text;
    };
    for (int run = 0; run < 400; ++run) {
        std::string base;
        for (std::size_t n = 1 + pick(6); n > 0; --n) base += sentence();
        const std::string mine = edit(base), theirs = edit(base), third = edit(theirs);
        SCOPED_TRACE("mine: [" + mine + "]\ntheirs: [" + theirs + "]");
        const Joined joined = join(mine, theirs);
        const Joined otherWay = join(theirs, mine, THEIRS, MINE);
        EXPECT_EQ(otherWay.text, joined.text);
        EXPECT_TRUE(holdsWords(joined.text, mine));
        EXPECT_TRUE(holdsWords(joined.text, theirs));
        for (const std::string& side : {mine, theirs}) {
            const Joined again = join(joined.text, side);
            EXPECT_EQ(again.text, joined.text);
            EXPECT_NE(again.outcome, JoinOutcome::Joined);
            EXPECT_EQ(join(side, joined.text, THEIRS, MINE).text, joined.text);
        }
        const Joined chain = join(joined.text, third, MINE, "third");
        EXPECT_TRUE(holdsWords(chain.text, third));
        EXPECT_TRUE(holdsWords(chain.text, mine));
        EXPECT_EQ(join(chain.text, third, MINE, "third").text, chain.text);
    }
}

}  // namespace
}  // namespace velk
