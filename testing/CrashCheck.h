#pragma once

// Judges every state a power cut can leave after a traced run (CrashStates.h):
// each is built in a scratch folder and its journals opened with a fresh
// Journal, read and write, as velk opens one (no recover).
//
// What a checked file may read in the state after call k: let ks_j be the
// kill state after call j, and L the last j <= k at which the file was
// wholly durable (the durable state held at its path what ks_j held: the
// same bytes, or no file in both). It may read as it read in ks_j for j from
// L to k: each day (every record) as in one of them (Judged::Days), all of
// its records as in one (Whole), or its bytes as in one (Bytes); no file
// reads as a journal without records. Reading as it did only before L loses
// a save that was durable; reading as in none of them is a spliced or torn
// text. In every state no file holds a marker (a typed text) in plaintext
// but an export's own output; and once the run has ended, the state with
// nothing unsynced is the final kill state.

#include <array>
#include <string>
#include <vector>

#include "CrashStates.h"

namespace velk::crashtrace {

enum class Judged {
    Days,   // a journal that velk writes a day at a time
    Whole,  // a journal that a command writes anew as a whole
    Bytes,  // a file of any kind (an export)
};

struct CheckedFile {
    std::string path;  // relative to the traced folder
    Judged judged = Judged::Days;
    // path is a folder of copies (backups): each "*.db" in it is judged,
    // but no leftover named ".NAME...".
    bool copies = false;
};

struct CrashCheck {
    std::vector<CheckedFile> files;
    std::vector<std::u16string> passwords;  // a journal opens with one of them, tried in order
    std::vector<std::string> markers;       // that no file may hold in plaintext...
    std::vector<std::string> plaintextFiles;  // ...but these, and their replacements beside them
    Limits limits;
};

enum class Finding { Spliced, RefusesToOpen, WrongPassword, LostDurableSave, Plaintext, NotDurableAtExit };
inline constexpr std::size_t FINDING_KINDS = 6;
const char* findingName(Finding finding);

struct Example {
    Finding finding{};
    std::size_t point = 0;  // the calls applied
    std::string call;       // the last of them
    std::string variant;    // what of them persisted, and how
    std::string what;       // what the file read
};

struct Findings {
    std::size_t calls = 0;
    std::size_t states = 0;  // distinct states at each point, summed
    std::size_t opened = 0;  // distinct files opened as journals
    std::size_t good = 0;
    std::size_t bad = 0;
    // Bad states by finding (one may have several); NotDurableAtExit is 1
    // when the run's end left something unsynced, and counts no state.
    std::array<std::size_t, FINDING_KINDS> counts{};
    bool complete = true;    // false: a bound of the limits left combinations out
    std::vector<Example> examples;  // the first few of each finding
    double seconds = 0;

    std::size_t count(Finding finding) const { return counts[static_cast<std::size_t>(finding)]; }
    bool allGood() const { return bad == 0 && count(Finding::NotDurableAtExit) == 0; }
    // "RUN: N calls, N states (N opened), N good, N bad: spliced text N, ...[; not durable at exit]; N s",
    // then the examples.
    std::string summary(const std::string& run, std::size_t examplesShown = 3) const;
};

// Every crash state of the trace, judged. `scratch`: a folder of this
// run's own, for the files opened.
Findings checkCrashStates(const Trace& trace, const CrashCheck& check, const std::string& scratch);

}  // namespace velk::crashtrace
