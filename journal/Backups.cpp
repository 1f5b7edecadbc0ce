#include "Backups.h"

#include <dirent.h>
#include <openssl/evp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <set>

#include "Calendar.h"
#include "ErrorTexts.h"
#include "Exception.h"
#include "FileIdentity.h"
#include "ReplacementFile.h"

namespace velk {

namespace {

constexpr mode_t FOLDER_MODE = 0700;
constexpr mode_t BACKUP_MODE = 0600;
constexpr std::size_t HASH_HEX_DIGITS = 8;
constexpr std::size_t DATE_LENGTH = 10;  // YYYY-MM-DD
constexpr const char* BACKUP_SUFFIX = ".db";

std::string baseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string realPath(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) return "";
    std::string resolved = real;
    std::free(real);
    return resolved;
}

// The journal's own path (links resolved), also for a journal that is gone:
// then its folder's real path and its name.
std::string absolutePath(const std::string& path) {
    if (std::string real = realPath(path); !real.empty()) return real;
    if (std::string folder = realPath(folderOf(path)); !folder.empty()) {
        return (folder == "/" ? "" : folder) + "/" + baseName(path);
    }
    if (!path.empty() && path[0] == '/') return path;
    char cwd[PATH_MAX];
    return ::getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) + "/" + path : path;
}

std::string shortHash(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
    static const char HEX[] = "0123456789abcdef";
    std::string hex;
    for (std::size_t i = 0; i < HASH_HEX_DIGITS / 2; ++i) {
        hex += HEX[digest[i] >> 4];
        hex += HEX[digest[i] & 0xF];
    }
    return hex;
}

[[noreturn]] void failFolder(const std::string& folder, int error) {
    throw Exception(folderNotMadeText(folder, error));
}

// Makes every missing folder of the path, each readable by the user alone,
// and syncs the folder that holds each new one, so that a crash cannot take
// a folder back while a backup in it counts as written.
void makeFolders(const std::string& path) {
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (::mkdir(part.c_str(), FOLDER_MODE) == 0) {
            if (const int error = syncFolder(folderOf(part)); error != 0) failFolder(part, error);
        } else if (errno != EEXIST) {
            failFolder(part, errno);
        }
        if (slash == std::string::npos) return;
    }
}

bool isBackupName(const std::string& name) {
    if (name.size() != DATE_LENGTH + 3 || !name.ends_with(BACKUP_SUFFIX)) return false;
    for (std::size_t i = 0; i < DATE_LENGTH; ++i) {
        const bool dash = i == 4 || i == 7;
        if (dash ? name[i] != '-' : (name[i] < '0' || name[i] > '9')) return false;
    }
    return true;
}

// Year * 12 + month - 1 of a YYYY-MM-DD date: months as consecutive numbers.
int monthNumber(const std::string& date) {
    return std::atoi(date.substr(0, 4).c_str()) * 12 + std::atoi(date.substr(5, 2).c_str()) - 1;
}

}  // namespace

std::string backupRoot() {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome != nullptr && dataHome[0] == '/') return std::string(dataHome) + "/velk/backups";
    std::string home;
    if (const char* variable = std::getenv("HOME"); variable != nullptr && variable[0] == '/') {
        home = variable;
    } else if (const passwd* user = ::getpwuid(::getuid()); user != nullptr && user->pw_dir != nullptr) {
        home = user->pw_dir;
    }
    return home.empty() ? "" : home + "/.local/share/velk/backups";
}

std::string backupDate(DayKey day) {
    const CivilDate date = civilDate(daysToNewYear(day >> 16) + (day & 0xFFFF));
    char text[48];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02u", static_cast<long long>(date.year), date.month, date.day);
    return text;
}

std::vector<std::string> expiredBackups(std::vector<std::string> dates, const std::string& today) {
    std::sort(dates.begin(), dates.end());
    dates.erase(std::unique(dates.begin(), dates.end()), dates.end());
    std::set<std::string> kept;
    const std::size_t newest = dates.size() > BACKUP_DAYS_KEPT ? dates.size() - BACKUP_DAYS_KEPT : 0;
    kept.insert(dates.begin() + static_cast<std::ptrdiff_t>(newest), dates.end());
    const int thisMonth = monthNumber(today);
    int lastMonth = -1;
    for (const std::string& date : dates) {  // oldest first: the first of a month is its oldest
        const int month = monthNumber(date);
        if (month != lastMonth && month <= thisMonth && month > thisMonth - BACKUP_MONTHS_KEPT) {
            kept.insert(date);
        }
        lastMonth = month;
    }
    std::vector<std::string> expired;
    for (const std::string& date : dates) {
        if (kept.count(date) == 0) expired.push_back(date);
    }
    return expired;
}

BackupFolder::BackupFolder(const std::string& root, const std::string& journalPath) : root_(root) {
    const std::string absolute = absolutePath(journalPath);
    // The hash tells journals apart: a name too long for a folder name is cut.
    const std::string hash = shortHash(absolute);
    path_ = root + "/" + startOf(baseName(absolute), longestName(root) - hash.size() - 1) + "-" + hash;
}

bool BackupFolder::backUp(int source, DayKey day) { return write(source, day, false); }

bool BackupFolder::refresh(int source, DayKey day) { return write(source, day, true); }

bool BackupFolder::write(int source, DayKey day, bool replace) {
    if (root_.empty()) {
        throw Exception(noBackupRootText());
    }
    // An empty journal (a new one) has nothing to go back to.
    struct stat held {};
    if (::fstat(source, &held) == 0 && held.st_size == 0) return false;
    const std::string date = backupDate(day);
    const std::string target = path_ + "/" + date + BACKUP_SUFFIX;
    struct stat existing {};
    const bool existed = ::stat(target.c_str(), &existing) == 0;
    if (existed && !replace) return false;
    makeFolders(path_);
    {
        ReplacementFile copy(target, FileAccess{BACKUP_MODE});
        if (const int error = copyWholeFile(source, copy.descriptor()); error != 0) {
            throw Exception(writeErrorText(error));
        }
        try {
            copy.commit(replace);
        } catch (const Exception&) {
            // Another velk on the same day was quicker: its backup stands.
            if (!replace && ::stat(target.c_str(), &existing) == 0) return false;
            throw;
        }
    }
    if (!existed) removeExpired(date);
    return true;
}

void BackupFolder::removeExpired(const std::string& today) const {
    std::vector<std::string> dates;
    for (const BackupFile& backup : list()) dates.push_back(backup.date);
    bool removed = false;
    for (const std::string& date : expiredBackups(dates, today)) {
        removed |= ::unlink((path_ + "/" + date + BACKUP_SUFFIX).c_str()) == 0;
    }
    // Best effort: a removal that a crash undoes costs only space.
    if (removed) (void)syncFolder(path_);
}

std::vector<BackupFile> BackupFolder::list() const {
    std::vector<BackupFile> backups;
    DIR* folder = ::opendir(path_.c_str());
    if (folder == nullptr) return backups;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (!isBackupName(name)) continue;
        BackupFile backup{name.substr(0, DATE_LENGTH), path_ + "/" + name, 0};
        struct stat status {};
        if (::stat(backup.path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
        backup.size = static_cast<std::uint64_t>(status.st_size);
        backups.push_back(backup);
    }
    ::closedir(folder);
    std::sort(backups.begin(), backups.end(),
              [](const BackupFile& a, const BackupFile& b) { return a.date < b.date; });
    return backups;
}

}  // namespace velk
