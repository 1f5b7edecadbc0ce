#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "JournalSurvey.h"
#include "crypto/BlockCipher.h"
#include "crypto/SecureBuffer.h"
#include "journal/BlockFile.h"
#include "journal/JournalFile.h"
#include "journal/RecordReader.h"

namespace velk {

// The days that velk shows, found as velk finds them when it opens the
// journal: the strict walk over the headers alone, then the copy-choice
// rule. No text is decrypted until it is asked for, so that a command that
// wants one day, or each text once, reads no more. Opened for reading,
// without a lock: works beside a running velk.
class ShownDays {
public:
    // `file`: the journal opened for reading (openForReading). Only the
    // days that `wanted` accepts are kept, all without it.
    ShownDays(const std::string& fileName, JournalFile file, BlockCipher& key,
              const std::function<bool(DayKey)>& wanted = {});
    ShownDays(const ShownDays&) = delete;
    ShownDays& operator=(const ShownDays&) = delete;

    // Raises ToolError as SurveyedJournal::requireOpenable does.
    void requireOpenable() const;

    const std::string& name() const { return fileName_; }
    // The texts velk shows (of the days wanted), in day order.
    const std::vector<const TextCopy*>& texts() const { return shown_; }
    // The copies velk would show but cannot read whole.
    const std::vector<TextCopy>& unreadable() const { return unreadable_; }

    // A text as velk shows it, up to its first zero byte; valid until the
    // next call. Texts asked for in day order are read a window at a time
    // when they lie in file order, else each on its own. Raises ToolError
    // when the file no longer holds it.
    std::string_view shownText(const TextCopy& copy);

private:
    void keep(const FoundRecord& record, const std::function<bool(DayKey)>& wanted);
    void choose();

    std::string fileName_;
    JournalFile file_;
    BlockFile blocks_;
    ReadSummary summary_;
    std::vector<TextCopy> copies_;
    std::vector<const TextCopy*> shown_;
    std::vector<TextCopy> unreadable_;
    // Where the last text read ended; none yet: the window lies where the
    // walk left it.
    std::uint64_t lastEnd_ = UINT64_MAX;
    SecureBytes single_;         // a text read on its own
};

}  // namespace velk
