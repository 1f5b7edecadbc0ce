#pragma once

// One text of a day made of the two that two copies of a journal hold, for
// velk-tool merge and for velk alike.
//
// The join compares the texts word by word. What both have stands once, in
// place; what only one has is put in where it stands in that one. Only where
// both changed the same place are both versions kept, one after the other,
// each under the name of the file it comes from:
//
//   We walked to the lake.
//   --- from "velk.db" ---
//   Anna came too.
//   --- from "velk.sync-conflict-20261225-090419-JDXJQBN.db" ---
//   It rained all day.
//   --- end ---
//   In the evening we read.
//
// Two texts alone cannot tell a deletion from an addition: there is no
// earlier text of the day to compare them with. So a text that holds every
// word of the other, in order, or that begins with the whole other text
// (typing went on in the middle of a word), is taken as the other written
// on and kept whole, and words that one side deleted come back. Nothing is
// lost; the caller tells the user which days those are.
//
// Where both changed a sentence (or a line, for text without stops), both
// versions of the whole sentence are kept: a place both changed takes in
// the shared words up to the sentence's ends. A text that already holds
// the versions of a place gets a further one there, not a join in a join.
//
// The join does not depend on which text comes first (the result is the same
// text either way), and joining its result with either text again gives the
// result unchanged, since the result holds both.

#include <string>
#include <string_view>

#include "crypto/SecureBuffer.h"

namespace velk {

enum class JoinOutcome {
    Same,        // equal byte for byte
    FirstKept,   // the first holds the second whole (or both have the same
                 // words, and the first is the longer)
    SecondKept,  // the same the other way round
    Joined,      // each has words the other lacks: a new text
};

// A day's text as one file holds it, and that file's name for the lines
// that introduce its version.
struct JoinSide {
    std::string_view text;
    std::string_view label;
};

// `joined` is the new text, for Joined only.
JoinOutcome joinTexts(const JoinSide& first, const JoinSide& second, SecureString& joined);

// --- from "LABEL" ---, with the label's control characters shown as \xHH.
std::string fromLine(std::string_view label);
// The line behind the second version of a place both changed.
inline constexpr std::string_view JOIN_END_LINE = "--- end ---";

}  // namespace velk
