#include "ConflictCopies.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "FileNames.h"

namespace velk {
namespace {

// Shapes of the part a sync client puts into the name: '#' is a digit, '@' a
// letter A-Z or a digit (Syncthing's device ID), anything else itself.
constexpr std::string_view SYNCTHING_SHAPE = ".sync-conflict-########-######-@@@@@@@";
constexpr std::string_view DROPBOX_SHAPE = " (conflicted copy ####-##-##)";
constexpr std::string_view NEXTCLOUD_SHAPE = " (conflicted copy ####-##-## ######)";
// Dropbox names the account whose copy it is: " (Anna's conflicted copy ...)".
constexpr std::string_view DROPBOX_OWNED_SHAPE = "'s conflicted copy ####-##-##)";
constexpr std::string_view VELK_SHAPE = ".conflict-########-######";
// Room for the attempt number behind velk's part: "-100" at most.
constexpr std::size_t ATTEMPT_ROOM = 4;
// What of the journal's name goes into the name of velk's copy: all of it
// unless the copy's name would then be too long for the file system.
constexpr std::size_t VELK_NAME_ROOM = NAME_MAX_BYTES - VELK_SHAPE.size() - ATTEMPT_ROOM;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool fitsShape(std::string_view text, std::string_view shape) {
    if (text.size() != shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const char c = text[i];
        switch (shape[i]) {
        case '#':
            if (!isDigit(c)) return false;
            break;
        case '@':
            if (!isDigit(c) && !(c >= 'A' && c <= 'Z')) return false;
            break;
        default:
            if (c != shape[i]) return false;
        }
    }
    return true;
}

// velk's own part behind the journal's whole name, with the attempt number
// that conflictName adds for a second conflict within one second.
bool isVelkSuffix(std::string_view suffix) {
    if (suffix.size() < VELK_SHAPE.size() || !fitsShape(suffix.substr(0, VELK_SHAPE.size()), VELK_SHAPE)) {
        return false;
    }
    const std::string_view attempt = suffix.substr(VELK_SHAPE.size());
    return attempt.empty() ||
           (attempt.size() >= 2 && attempt[0] == '-' && std::all_of(attempt.begin() + 1, attempt.end(), isDigit));
}

bool isOwnedDropboxCopy(std::string_view middle) {
    if (middle.size() <= 2 + DROPBOX_OWNED_SHAPE.size() || middle.substr(0, 2) != " (") return false;
    const std::string_view owner = middle.substr(2, middle.size() - 2 - DROPBOX_OWNED_SHAPE.size());
    return owner.find_first_of("()") == std::string_view::npos &&
           fitsShape(middle.substr(middle.size() - DROPBOX_OWNED_SHAPE.size()), DROPBOX_OWNED_SHAPE);
}

// What a sync client puts between the journal's stem and its extension.
bool isSyncClientMiddle(std::string_view middle) {
    return fitsShape(middle, SYNCTHING_SHAPE) || fitsShape(middle, DROPBOX_SHAPE) ||
           fitsShape(middle, NEXTCLOUD_SHAPE) || isOwnedDropboxCopy(middle);
}

}  // namespace

std::string conflictName(const std::string& path, std::time_t at, int attempt) {
    std::tm local{};
    localtime_r(&at, &local);
    char stamp[96];
    std::snprintf(stamp, sizeof stamp, ".conflict-%04d%02d%02d-%02d%02d%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    const std::size_t slash = path.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    std::string name = path.substr(0, nameStart) + fittedName(std::string_view(path).substr(nameStart), VELK_NAME_ROOM) + stamp;
    if (attempt > 1) {
        name += '-';
        name += std::to_string(attempt);
    }
    return name;
}

bool isConflictCopyName(const std::string& journalName, const std::string& candidate) {
    const std::string_view journal = journalName;
    const std::string_view name = candidate;
    if (journal.empty()) return false;
    const std::string ownPart = fittedName(journal, VELK_NAME_ROOM);
    if (name.size() > ownPart.size() && name.substr(0, ownPart.size()) == ownPart &&
        isVelkSuffix(name.substr(ownPart.size()))) {
        return true;
    }
    const std::size_t dot = journal.rfind('.');
    const std::size_t stemLength = dot == std::string_view::npos || dot == 0 ? journal.size() : dot;
    const std::string_view stem = journal.substr(0, stemLength);
    const std::string_view extension = journal.substr(stemLength);
    if (name.size() <= stem.size() + extension.size()) return false;
    if (name.substr(0, stem.size()) != stem) return false;
    if (name.substr(name.size() - extension.size()) != extension) return false;
    return isSyncClientMiddle(name.substr(stem.size(), name.size() - stem.size() - extension.size()));
}

std::vector<std::string> findConflictCopies(const std::string& journalPath) {
    namespace fs = std::filesystem;
    const fs::path journal(journalPath);
    const std::string journalName = journal.filename().string();
    const fs::path folder = journal.parent_path();
    std::vector<std::string> copies;
    std::error_code error;
    // Stepping on may fail half-way too: what was found until then counts.
    for (fs::directory_iterator entry(folder.empty() ? fs::path(".") : folder, error), end;
         !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (!isConflictCopyName(journalName, name)) continue;
        std::error_code statError;
        if (!entry->is_regular_file(statError)) continue;
        copies.push_back((folder / name).string());
    }
    std::sort(copies.begin(), copies.end());
    return copies;
}

}  // namespace velk
