#include "ConflictCopies.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <tuple>

#include "FileIdentity.h"
#include "FileNames.h"

namespace velk {
namespace {

// When a copy was made, as its outermost tag says: the date and time as
// digits, YYYYMMDDHHMMSS (a date alone ends in zeros, a tag without a time
// is empty), and the number that tells copies of one moment apart.
struct CopyTime {
    std::string stamp;
    unsigned long attempt = 0;

    auto key() const { return std::tie(stamp, attempt); }
};

// Shapes of tags: '#' is a digit, '@' a letter A-Z or a digit (Syncthing's
// device ID), anything else itself.
constexpr std::string_view SYNCTHING_SHAPE = ".sync-conflict-########-######-@@@@@@@";
constexpr std::string_view OWNCLOUD_OLD_SHAPE = "_conflict-########-######";
constexpr std::string_view CLOUD_TIME_SHAPE = "####-##-## ######)";
constexpr std::string_view CLOUD_START = " (conflicted copy ";
constexpr std::string_view DROPBOX_DATE_SHAPE = "conflicted copy ####-##-##";
constexpr std::string_view RESILIO_MARK = ".Conflict";
constexpr std::string_view VELK_MARK = ".conflict-";
constexpr std::string_view VELK_SHAPE = ".conflict-########-######";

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

std::string digitsOf(std::string_view text) {
    std::string digits;
    for (const char c : text) {
        if (isDigit(c)) digits += c;
    }
    return digits;
}

bool allDigits(std::string_view text) { return std::all_of(text.begin(), text.end(), isDigit); }

unsigned long numberOf(std::string_view digits) {
    unsigned long number = 0;
    for (const char c : digits) number = std::min(number * 10 + static_cast<unsigned long>(c - '0'), 999'999'999ul);
    return number;
}

bool endsWithShape(std::string_view text, std::string_view shape) {
    return text.size() >= shape.size() && fitsShape(text.substr(text.size() - shape.size()), shape);
}

// Each reader of a tag takes a name's part before the extension and gives
// the length of the tag at its end (0: none) and the tag's time.
using TagReader = std::size_t (*)(std::string_view rest, CopyTime& time);

std::size_t syncthingTag(std::string_view rest, CopyTime& time) {
    if (!endsWithShape(rest, SYNCTHING_SHAPE)) return 0;
    time = {digitsOf(rest.substr(rest.size() - SYNCTHING_SHAPE.size(), 30)), 0};
    return SYNCTHING_SHAPE.size();
}

std::size_t ownCloudOldTag(std::string_view rest, CopyTime& time) {
    if (!endsWithShape(rest, OWNCLOUD_OLD_SHAPE)) return 0;
    time = {digitsOf(rest.substr(rest.size() - OWNCLOUD_OLD_SHAPE.size())), 0};
    return OWNCLOUD_OLD_SHAPE.size();
}

// Nextcloud and ownCloud: " (conflicted copy [USER ]YYYY-MM-DD HHMMSS)",
// the user's name without parentheses.
std::size_t cloudTag(std::string_view rest, CopyTime& time) {
    if (!endsWithShape(rest, CLOUD_TIME_SHAPE)) return 0;
    const std::string_view before = rest.substr(0, rest.size() - CLOUD_TIME_SHAPE.size());
    const std::size_t start = before.rfind(CLOUD_START);
    if (start == std::string_view::npos) return 0;
    const std::string_view user = before.substr(start + CLOUD_START.size());
    if (!user.empty() && (user.size() < 2 || user.back() != ' ' || user.find_first_of("()") != std::string_view::npos)) {
        return 0;
    }
    time = {digitsOf(rest.substr(rest.size() - CLOUD_TIME_SHAPE.size())), 0};
    return rest.size() - start;
}

// Dropbox: " ([OWNER's ]conflicted copy YYYY-MM-DD[ (N)])", the owner a
// person's or a computer's name without parentheses.
std::size_t dropboxTag(std::string_view rest, CopyTime& time) {
    if (!rest.ends_with(')')) return 0;
    std::string_view inner = rest.substr(0, rest.size() - 1);
    unsigned long attempt = 0;
    if (inner.ends_with(')')) {
        const std::size_t open = inner.rfind(" (");
        if (open == std::string_view::npos) return 0;
        const std::string_view number = inner.substr(open + 2, inner.size() - open - 3);
        if (number.empty() || !allDigits(number)) return 0;
        attempt = numberOf(number);
        inner = inner.substr(0, open);
    }
    if (!endsWithShape(inner, DROPBOX_DATE_SHAPE)) return 0;
    const std::string_view before = inner.substr(0, inner.size() - DROPBOX_DATE_SHAPE.size());
    const std::size_t open = before.rfind(" (");
    if (open == std::string_view::npos) return 0;
    const std::string_view owner = before.substr(open + 2);
    if (!owner.empty() && (!owner.ends_with("'s ") || owner.size() < 4 ||
                           owner.find_first_of("()") != std::string_view::npos)) {
        return 0;
    }
    time = {digitsOf(inner.substr(inner.size() - 10)) + "000000", attempt};
    return rest.size() - open;
}

// Resilio: ".Conflict", ".Conflict2", ...
std::size_t resilioTag(std::string_view rest, CopyTime& time) {
    const std::size_t mark = rest.rfind(RESILIO_MARK);
    if (mark == std::string_view::npos || !allDigits(rest.substr(mark + RESILIO_MARK.size()))) return 0;
    time = {"", numberOf(rest.substr(mark + RESILIO_MARK.size()))};
    return rest.size() - mark;
}

// Where a client puts its tag into `name`.
enum class TagPlace {
    BeforeLastDot,        // Go's filepath.Ext: a leading dot starts the extension
    BeforeExtensionDot,   // a leading dot is part of the name
};

std::size_t tagPlace(std::string_view name, TagPlace rule) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || (rule == TagPlace::BeforeExtensionDot && dot == 0)) return name.size();
    return dot;
}

struct Client {
    TagReader read;
    TagPlace place;
};

constexpr Client CLIENTS[] = {
    {syncthingTag, TagPlace::BeforeLastDot},
    {cloudTag, TagPlace::BeforeExtensionDot},
    {ownCloudOldTag, TagPlace::BeforeExtensionDot},
    {dropboxTag, TagPlace::BeforeExtensionDot},
    {resilioTag, TagPlace::BeforeExtensionDot},
};

// velk's part behind the whole name, with the attempt number that
// conflictName adds for a second conflict within one second.
bool readVelkSuffix(std::string_view suffix, CopyTime& time) {
    if (suffix.size() < VELK_SHAPE.size() || !fitsShape(suffix.substr(0, VELK_SHAPE.size()), VELK_SHAPE)) {
        return false;
    }
    const std::string_view attempt = suffix.substr(VELK_SHAPE.size());
    if (!attempt.empty() && (attempt.size() < 2 || attempt[0] != '-' || !allDigits(attempt.substr(1)))) {
        return false;
    }
    time = {digitsOf(suffix.substr(0, VELK_SHAPE.size())), attempt.empty() ? 1 : numberOf(attempt.substr(1))};
    return true;
}

bool isCopyOrJournal(std::string_view journal, std::string_view name);

// Whether `name` is a copy of the journal, the tag put in last into `time`.
bool isCopy(std::string_view journal, std::string_view name, CopyTime& time) {
    const std::size_t velk = name.rfind(VELK_MARK);
    if (velk != std::string_view::npos && readVelkSuffix(name.substr(velk), time)) {
        const std::string_view copied = name.substr(0, velk);
        if (isCopyOrJournal(journal, copied)) return true;
        // A journal name shortened to make room for the tag.
        const std::string mark = shortenedMark(journal);
        if (copied.ends_with(mark) && journal.starts_with(copied.substr(0, copied.size() - mark.size())) &&
            copied.size() < journal.size() + mark.size()) {
            return true;
        }
    }
    const std::size_t dot = name.rfind('.');
    for (const std::string_view extension : {std::string_view(), dot == std::string_view::npos
                                                                     ? std::string_view()
                                                                     : name.substr(dot)}) {
        const std::string_view rest = name.substr(0, name.size() - extension.size());
        for (const Client& client : CLIENTS) {
            const std::size_t tag = client.read(rest, time);
            if (tag == 0) continue;
            std::string copied(rest.substr(0, rest.size() - tag));
            const std::size_t place = copied.size();
            copied += extension;
            if (tagPlace(copied, client.place) == place && isCopyOrJournal(journal, copied)) return true;
        }
        if (extension.empty() && dot == std::string_view::npos) break;
    }
    return false;
}

bool isCopyOrJournal(std::string_view journal, std::string_view name) {
    CopyTime inner;
    return name == journal || isCopy(journal, name, inner);
}

}  // namespace

std::string conflictName(const std::string& path, std::time_t at, int attempt) {
    std::tm local{};
    localtime_r(&at, &local);
    char stamp[96];
    std::snprintf(stamp, sizeof stamp, ".conflict-%04d%02d%02d-%02d%02d%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    std::string suffix = stamp;
    if (attempt > 1) {
        suffix += '-';
        suffix += std::to_string(attempt);
    }
    const std::size_t slash = path.rfind('/');
    // Room for the largest attempt number, so that all copies of a journal
    // share one start.
    const std::string start = fittingName(folderOf(path), baseName(path), VELK_SHAPE.size() + 4);
    return (slash == std::string::npos ? "" : path.substr(0, slash + 1)) + start + suffix;
}

bool isConflictCopyName(const std::string& journalName, const std::string& candidate) {
    CopyTime time;
    return !journalName.empty() && candidate != journalName && isCopy(journalName, candidate, time);
}

std::vector<std::string> findConflictCopies(const std::string& journalPath) {
    namespace fs = std::filesystem;
    const fs::path journal(journalPath);
    const std::string journalName = journal.filename().string();
    const fs::path folder = journal.parent_path();
    const std::optional<FileState> journalState = stateAt(journalPath);
    struct Found {
        CopyTime time;
        std::string path;
    };
    std::vector<Found> copies;
    std::error_code error;
    // Stepping on may fail half-way too: what was found until then counts.
    for (fs::directory_iterator entry(folder.empty() ? fs::path(".") : folder, error), end;
         !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        CopyTime time;
        if (journalName.empty() || name == journalName || !isCopy(journalName, name, time)) continue;
        const std::string path = (folder / name).string();
        struct stat status {};
        if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
        if (journalState && journalState->device == status.st_dev && journalState->inode == status.st_ino) continue;
        copies.push_back({time, path});
    }
    std::sort(copies.begin(), copies.end(), [](const Found& a, const Found& b) {
        return std::tie(a.time.stamp, a.time.attempt, a.path) < std::tie(b.time.stamp, b.time.attempt, b.path);
    });
    std::vector<std::string> paths;
    for (Found& copy : copies) paths.push_back(std::move(copy.path));
    return paths;
}

}  // namespace velk
