#include "ConflictNotice.h"

#include "Notices.h"
#include "journal/ConflictCopies.h"
#include "journal/ErrorTexts.h"
#include "journal/FileNames.h"

namespace velk {

// Whatever folder the user runs the command in, it names the same files.
Notice conflictCopiesNotice(const std::string& journalPath, const std::vector<std::string>& copies) {
    std::vector<std::string> named;
    for (const std::string& copy : copies) named.push_back(absoluteName(copy));
    return conflictCopiesFoundText(absoluteName(journalPath), named);
}

void noticeConflictCopies(const std::string& journalPath) {
    const std::vector<std::string> copies = findConflictCopies(journalPath);
    if (!copies.empty()) deferNotice(conflictCopiesNotice(journalPath, copies));
}

}  // namespace velk
