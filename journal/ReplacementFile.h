#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace velk {

// Who may use a file: its permission bits, and the owner and group that a
// file written anew in its place keeps.
struct FileAccess {
    mode_t mode = 0600;
    bool keepOwner = false;
    uid_t owner = 0;
    gid_t group = 0;
};

// A file as a command read it: which file, its size and when it was last
// written or changed, so that another program's change since shows.
struct FileState {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::timespec modified{};
    std::timespec changed{};

    static FileState of(const struct stat& status);
    bool operator==(const FileState& other) const;
};

// The file at `path` now, symbolic links followed; nullopt when there is
// none or it cannot be looked at.
std::optional<FileState> stateAt(const std::string& path);

// What an interrupted run does. A program with its own handling of the
// signals that end a run (velk saves on them) keeps its handlers. A
// command-line run (RemoveFile) leaves no named replacement behind when
// Ctrl-C or kill ends it, and once the replacement is in place, it holds
// those signals until releaseEndingSignals(): the run has done its work
// then, and must not end as if it had failed.
enum class OnEndingSignal { Keep, RemoveFile };

// A new file in the same folder as its target that takes the target's place
// only on commit: synced, renamed over the target, the folder synced. Until
// then the target is untouched, and the new file has no name at all
// (O_TMPFILE), so that even a killed run leaves nothing behind. Where the
// file system has no unnamed files, it is named ".TARGET.velk-new-XXXXXX"
// (TARGET shortened as fittingName shortens it where the whole would not
// fit) and removed when the replacement is dropped; such a file that a killed run
// left is removed by the next replacement of the same target, when it is
// older than this run and no process holds it.
class ReplacementFile {
public:
    // Raises Exception "Error while writing: ..." when the folder takes no
    // new file, or "... was left as it is" when the file cannot be given the
    // owner and group to keep.
    ReplacementFile(const std::string& target, const FileAccess& access,
                    OnEndingSignal onSignal = OnEndingSignal::Keep);
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // Where to write the new file's bytes.
    int descriptor() const { return fd; }

    // overwrite false: fails, leaving everything as it was, when the target
    // exists by then ("... exists already; nothing was written."). Raises
    // Exception "Error while writing: ..." otherwise; a failed folder sync
    // after the rename says that the new file is in place.
    void commit(bool overwrite);
    // commit(true) while the target is still the file as a command read it;
    // otherwise, checked after the new file is synced and just before the
    // rename, drops the new file, leaves the target as another program left
    // it, and raises Exception with changedWhileRunningText(shownName).
    void commitOver(const FileState& read, std::string_view shownName);

private:
    void putInPlace(bool overwrite);
    void discard();
    void dropName();

    std::string target;
    std::string folder;
    std::string tempPath;  // empty while the file has no name
    int fd = -1;
    bool committed = false;
    std::optional<FileState> expected;  // commitOver: the target as read
    std::string expectedName;
    bool commandLine = false;
    bool removesOnSignal = false;
};

// Ends the hold that a committed command-line replacement put on the
// signals that end a run; those that came in meanwhile are dropped, since
// the run had done its work. True when one had come in.
bool releaseEndingSignals();

// `name`, to be followed by `added` bytes of our own, as the start of a new
// file's name in `folder`: as it is when the whole fits the folder's file
// system, else its first bytes (whole UTF-8 characters) and shortenedMark,
// so that any name the file system allows can be given such a suffix.
std::string fittingName(const std::string& folder, std::string_view name, std::size_t added);
// "~HHHHHHHH", eight hex digits of a hash of the whole name: how a shortened
// name ends.
std::string shortenedMark(std::string_view name);
// The first bytes of `name`, whole UTF-8 characters, at most `room` of them.
std::string startOf(std::string_view name, std::size_t room);
// The longest file name the folder's file system takes.
std::size_t longestName(const std::string& folder);

// The folder part of a path: "." for a bare name, "/" for a file in the root.
std::string folderOf(const std::string& path);

// Makes the names in a folder durable (a file created or renamed there).
// 0, or the error code when the folder cannot be opened or synced.
int syncFolder(const std::string& folder);

}  // namespace velk
