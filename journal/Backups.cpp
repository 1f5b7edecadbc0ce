#include "Backups.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <set>
#include <utility>

#include "Calendar.h"
#include "ErrorTexts.h"
#include "Exception.h"
#include "FileCopy.h"
#include "FileIdentity.h"
#include "FileNames.h"
#include "JournalFile.h"
#include "Preamble.h"
#include "ReplacementFile.h"

namespace velk {

namespace {

constexpr mode_t FOLDER_MODE = 0700;
constexpr mode_t BACKUP_MODE = 0600;
constexpr const char* BACKUP_SUFFIX = ".db";

using Block = std::array<std::uint8_t, 16>;

std::string realPath(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) return "";
    std::string resolved = real;
    std::free(real);
    return resolved;
}

// The journal's path as the user gave it, made absolute: its folder's links
// resolved, its own name kept, so that a journal reached through a link to
// a file has its backups under the name the user knows (and looks them up by).
std::string givenPath(const std::string& path) {
    if (std::string folder = realPath(folderOf(path)); !folder.empty()) {
        return (folder == "/" ? "" : folder) + "/" + baseName(path);
    }
    if (!path.empty() && path[0] == '/') return path;
    char cwd[PATH_MAX];
    return ::getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) + "/" + path : path;
}

// The journal's folder in `root`: its name, cut where the whole would be
// too long for a folder name, and the hash of its absolute path that tells
// journals of one name apart.
std::string folderName(const std::string& root, const std::string& absolute) {
    const std::string hash = shortHash(absolute);
    return startOf(baseName(absolute), longestName(root) - hash.size() - 1) + "-" + hash;
}

[[noreturn]] void failFolder(const std::string& folder, int error) {
    throw Exception(folderNotMadeText(folder, error));
}

[[noreturn]] void refuseFolder(const std::string& folder, const std::string& why) {
    throw Exception(refusedBackupFolderText(folder, why));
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

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// One folder of the backup tree below `parent`, opened without following a
// link: made (0700) when missing and `create`, refused when it is a link,
// not the user's or open to anyone else. Invalid when missing and not `create`.
Descriptor ownFolder(int parent, const std::string& name, const std::string& shown, bool create) {
    bool made = false;
    if (create) {
        if (::mkdirat(parent, name.c_str(), FOLDER_MODE) == 0) made = true;
        else if (errno != EEXIST) failFolder(shown, errno);
    }
    Descriptor folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) {
        const int error = errno;
        if (error == ENOENT && !create) return folder;
        struct stat named {};
        if (::fstatat(parent, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(named.st_mode)) {
            refuseFolder(shown, "it is a symbolic link.");
        }
        failFolder(shown, error);
    }
    if (made) {
        // Whatever the umask left of the mode.
        if (::fchmod(folder.get(), FOLDER_MODE) != 0) failFolder(shown, errno);
        if (::fsync(parent) != 0) failFolder(shown, errno);
    }
    struct stat status {};
    if (::fstat(folder.get(), &status) != 0) failFolder(shown, errno);
    if (status.st_uid != ::geteuid()) refuseFolder(shown, "it belongs to another user.");
    if ((status.st_mode & 07777) != FOLDER_MODE) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
        refuseFolder(shown, std::string("others may use it (its mode is ") + mode + ").");
    }
    return folder;
}

// The folder of one journal's backups, opened from the data folder down:
// the data folder as it is (links and all, it is the user's), then each
// folder below it (ROOT's last two parts, velk/backups, and the journal's
// own) by ownFolder. Invalid when a folder is missing and not `create`.
Descriptor openTree(const std::string& root, const std::string& folder, bool create) {
    const std::string backups = root;
    const std::string velk = folderOf(backups);
    const std::string data = folderOf(velk);
    if (create) makeFolders(data);
    Descriptor at(::open(data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (at.get() < 0) {
        if (errno == ENOENT && !create) return at;
        failFolder(data, errno);
    }
    for (const std::string& part : {velk, backups, folder}) {
        Descriptor next = ownFolder(at.get(), baseName(part), part, create);
        if (next.get() < 0) return next;
        at = std::move(next);
    }
    return at;
}

std::string backupName(DayKey day) { return isoDate(day) + BACKUP_SUFFIX; }

// The day of a backup's name: YYYY-MM-DD.db.
std::optional<DayKey> backupDay(std::string_view name) {
    if (!name.ends_with(BACKUP_SUFFIX)) return std::nullopt;
    name.remove_suffix(std::char_traits<char>::length(BACKUP_SUFFIX));
    return parseIsoDate(name);
}

// A journal's first record block: under ECB every header begins with the
// same ciphertext for one key, the journal's signature encrypted. It lies
// behind a hardened journal's preamble, which is alike in every hardened file.
std::optional<Block> firstBlockOf(int fd) {
    std::array<std::uint8_t, PREAMBLE_SIZE + CIPHER_BLOCK_SIZE> start{};
    int error = 0;
    const std::int64_t got = readFullyAt(fd, 0, start.data(), start.size(), error);
    if (got < static_cast<std::int64_t>(CIPHER_BLOCK_SIZE)) return std::nullopt;
    const bool hardened = readPreamble(start.data(), static_cast<std::size_t>(got)).present();
    if (hardened && got < static_cast<std::int64_t>(start.size())) return std::nullopt;
    Block block{};
    std::copy_n(start.begin() + (hardened ? PREAMBLE_SIZE : 0), block.size(), block.begin());
    return block;
}

// Whether the entry `name` in `folder` is a backup velk made of the journal
// whose first block is `own`: a regular file under the same key.
bool isOwnBackup(int folder, const std::string& name, const Block& own) {
    Descriptor file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) return false;
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    return firstBlockOf(file.get()) == own;
}

// Year * 12 + month - 1: months as consecutive numbers.
std::int64_t monthNumber(DayKey day) {
    const CivilDate date = dateOfDayKey(day);
    return date.year * 12 + date.month - 1;
}

void listInto(const std::string& folderPath, std::vector<BackupFile>& backups) {
    DIR* folder = ::opendir(folderPath.c_str());
    if (folder == nullptr) return;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        const std::optional<DayKey> day = backupDay(name);
        if (!day) continue;
        BackupFile backup{*day, folderPath + "/" + name, 0};
        if (std::any_of(backups.begin(), backups.end(), [&](const BackupFile& b) { return b.day == backup.day; })) {
            continue;
        }
        struct stat status {};
        if (::stat(backup.path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
        backup.size = static_cast<std::uint64_t>(status.st_size);
        backups.push_back(backup);
    }
    ::closedir(folder);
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

std::vector<DayKey> expiredBackups(std::vector<DayKey> days, DayKey today) {
    std::sort(days.begin(), days.end());
    days.erase(std::unique(days.begin(), days.end()), days.end());
    std::set<DayKey> kept;
    const std::size_t newest = days.size() > BACKUP_DAYS_KEPT ? days.size() - BACKUP_DAYS_KEPT : 0;
    kept.insert(days.begin() + static_cast<std::ptrdiff_t>(newest), days.end());
    const std::int64_t thisMonth = monthNumber(today);
    std::int64_t lastMonth = -1;
    for (const DayKey day : days) {  // oldest first: the first of a month is its oldest
        const std::int64_t month = monthNumber(day);
        if (month != lastMonth && month <= thisMonth && month > thisMonth - BACKUP_MONTHS_KEPT) {
            kept.insert(day);
        }
        lastMonth = month;
    }
    std::vector<DayKey> expired;
    for (const DayKey day : days) {
        if (kept.count(day) == 0) expired.push_back(day);
    }
    return expired;
}

BackupFolder::BackupFolder(const std::string& root, const std::string& journalPath) : root_(root) {
    const std::string given = givenPath(journalPath);
    path_ = root + "/" + folderName(root, given);
    // Before backups went by the name given, they went by the file a link
    // leads to: those are listed too.
    if (const std::string real = realPath(journalPath); !real.empty() && real != given) {
        olderPath_ = root + "/" + folderName(root, real);
    }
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
    const std::string name = backupName(day);
    const Descriptor folder = openTree(root_, path_, true);
    struct stat existing {};
    const bool existed = ::fstatat(folder.get(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (existed && !replace) return false;
    // The folder by the name it has now: every folder on the way has just
    // been found to be the user's own, closed to others.
    std::string real = currentNameOf(folder.get());
    if (real.empty()) real = path_;
    const std::string target = real + "/" + name;
    {
        ReplacementFile copy(target, FileAccess{BACKUP_MODE});
        if (const int error = copyWholeFile(source, copy.descriptor()); error != 0) {
            throw Exception(writeErrorText(error));
        }
        try {
            copy.commit(replace);
        } catch (const Exception&) {
            // Another velk on the same day was quicker: its backup stands.
            if (!replace && ::fstatat(folder.get(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) return false;
            throw;
        }
    }
    if (!existed) {
        if (const std::optional<Block> own = firstBlockOf(source)) removeExpired(folder.get(), day, *own);
    }
    return true;
}

int BackupFolder::openBackup(DayKey day) const {
    if (root_.empty()) return -1;
    try {
        const Descriptor folder = openTree(root_, path_, false);
        if (folder.get() < 0) return -1;
        const std::string name = backupName(day);
        return ::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } catch (const Exception&) {
        return -1;
    }
}

// Only what velk made goes: files of its naming, regular, under the
// journal's key. Anything else that a link or a careless hand put there stays.
void BackupFolder::removeExpired(int folder, DayKey today, const Block& own) const {
    std::vector<DayKey> days;
    for (const BackupFile& backup : list()) days.push_back(backup.day);
    bool removed = false;
    for (const DayKey day : expiredBackups(days, today)) {
        const std::string name = backupName(day);
        if (isOwnBackup(folder, name, own)) removed |= ::unlinkat(folder, name.c_str(), 0) == 0;
    }
    // Best effort: a removal that a crash undoes costs only space.
    if (removed) (void)::fsync(folder);
}

std::vector<BackupFile> BackupFolder::list() const {
    std::vector<BackupFile> backups;
    listInto(path_, backups);
    if (!olderPath_.empty()) listInto(olderPath_, backups);
    std::sort(backups.begin(), backups.end(),
              [](const BackupFile& a, const BackupFile& b) { return a.day < b.day; });
    return backups;
}

}  // namespace velk
