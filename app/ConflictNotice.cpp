#include "ConflictNotice.h"

#include <filesystem>
#include <system_error>

#include "Notices.h"
#include "journal/ConflictCopies.h"
#include "journal/ErrorTexts.h"
#include "journal/Exception.h"

namespace velk {
namespace {

// Whatever folder the user runs the command in, it names the same files.
std::string absolute(const std::string& path) {
    std::error_code error;
    const std::filesystem::path whole = std::filesystem::absolute(path, error);
    return error ? path : whole.lexically_normal().string();
}

}  // namespace

std::u16string conflictCopiesNotice(const std::string& journalPath,
                                    const std::vector<std::string>& copies) {
    std::vector<std::string> named;
    for (const std::string& copy : copies) named.push_back(absolute(copy));
    return toUtf16(conflictCopiesFoundText(absolute(journalPath), named));
}

void noticeConflictCopies(const std::string& journalPath) {
    const std::vector<std::string> copies = findConflictCopies(journalPath);
    if (!copies.empty()) deferNotice(conflictCopiesNotice(journalPath, copies));
}

}  // namespace velk
