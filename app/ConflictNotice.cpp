/*
 * Deals with conflict copies beside the journal: it names them in a notice with a merge command,
 * or folds them in after one question. offerConflictCopies sorts them by key, asks, saves the
 * pane, folds on another thread and lets showAgain bring up the result. It works on the global
 * journal and pane, so both must exist before the call. Where copies remain, a notice is queued
 * instead of a second box opening at once.
 */
#include "ConflictNotice.h"

#include "AppState.h"
#include "ErrorReporting.h"
#include "Meanwhile.h"
#include "Notices.h"
#include "QuietSave.h"
#include "editor/EditorPane.h"
#include "journal/ConflictCopies.h"
#include "journal/CopyFold.h"
#include "journal/ErrorTexts.h"
#include "journal/Exception.h"
#include "journal/FileNames.h"
#include "journal/Journal.h"
#include "journal/Utf8.h"

namespace velk {
namespace {

std::vector<std::string> absolute(const std::vector<std::string>& paths) {
    std::vector<std::string> named;
    for (const std::string& path : paths) named.push_back(absoluteName(path));
    return named;
}

// What is still beside the journal after the fold, each with why.
Notice leftAfterFold(const std::string& journalPath, const FoldResult& result,
                     const std::vector<std::string>& otherPassword) {
    // Copies the fold gave back come first, each with its own reason; those never handed to it,
    // for their key differs, follow.
    std::vector<std::pair<std::string, std::string>> left;
    for (const LeftCopy& copy : result.left) left.emplace_back(absoluteName(copy.name), copy.why);
    for (const std::string& copy : otherPassword) {
        left.emplace_back(absoluteName(copy), "it opens with another password (or the other kind of key), or is no journal.");
    }
    return copiesLeftText(absoluteName(journalPath), result.removed.size(), left);
}

}  // namespace

// Whatever folder the user runs the command in, it names the same files.
Notice conflictCopiesNotice(const std::string& journalPath, const std::vector<std::string>& copies,
                            const std::vector<std::string>& otherPassword) {
    return conflictCopiesFoundText(absoluteName(journalPath), absolute(copies), absolute(otherPassword));
}

void offerConflictCopies(const std::string& journalPath, const std::vector<std::string>& copies,
                         const std::function<void()>& showAgain) {
    if (copies.empty()) return;
    const CopiesByKey sorted = sortByKey(copies, journal->key());
    // The early returns below go through this, so a declined offer still tells of all the copies.
    const auto leaveThem = [&] { deferNotice(conflictCopiesNotice(journalPath, copies, sorted.otherKey)); };
    if (sorted.journalKey.empty() || journal->writesIntoConflictCopy()) return leaveThem();
    if (!askQuestion(toUtf16(foldOfferText(sorted.journalKey, sorted.otherKey)))) return leaveThem();
    // Today's text as the user sees it is what is folded in.
    if (pane->isModified() && !saveUnlessGivenUp(*pane)) return leaveThem();

    FoldResult result;
    try {
        // An autosave timer firing while this stands sees journalUseDepth above zero and only
        // restarts its idle delay.
        JournalInUse use;
        CopyFold fold(*journal, sorted.journalKey);
        // Only write() is handed to the other thread; finish() takes the live journal and stays on
        // this one.
        offTheWindowThread([&] { fold.write(); });
        result = fold.finish(*journal);
    } catch (const Exception& failure) {
        // The journal goes on in whatever its path holds now.
        {
            // In a block of its own, so that the depth is down again before showAgain runs.
            JournalInUse use;
            (void)journal->takeInOutsideChange();
        }
        showAgain();
        // Searched afresh, not taken from `copies`: the notice names only what is there after the
        // failure.
        const std::vector<std::string> still = findConflictCopies(journalPath);
        if (!still.empty()) {
            deferNotice(foldFailedText(absoluteName(journalPath), toUtf8(failure.message()), absolute(still)));
        }
        return;
    }
    showAgain();
    if (!result.left.empty() || !sorted.otherKey.empty()) deferNotice(leftAfterFold(journalPath, result, sorted.otherKey));
}

}  // namespace velk
