#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "FileIdentity.h"

namespace velk {

// Who may use a file: its permission bits, and the owner and group that a
// file written anew in its place keeps.
struct FileAccess {
    mode_t mode = 0600;
    bool keepOwner = false;
    uid_t owner = 0;
    gid_t group = 0;
};

// What a program does at a replacement's steps, for its own handling of the
// signals that end a run (the core installs none): a named new file to
// remove should a signal end the run, and the rename, from which on the run
// has done its work and must not end as if it had failed. Any may be null;
// each is called on the writing thread.
struct ReplacementSteps {
    // The new file has this name (a file system without unnamed files) until
    // unnamed(path): dropped, or the target's own.
    void (*named)(const char* path) = nullptr;
    void (*unnamed)(const char* path) = nullptr;
    // Just before the rename, and when it then did not happen.
    void (*renaming)() = nullptr;
    void (*renameFailed)() = nullptr;
};

// A new file in the same folder as its target that takes the target's place
// only on commit: synced, renamed over the target, the folder synced. Until
// then the target is untouched, and the new file has no name at all
// (O_TMPFILE), so that even a killed run leaves nothing behind. Where the
// file system has no unnamed files, it is named ".TARGET.velk-new-XXXXXX"
// (TARGET shortened by fittingName where the whole would not fit) and
// removed when the replacement is dropped; such a file that a killed run
// left is removed by the next replacement of the same target, when it is
// older than this run and no process holds it.
class ReplacementFile {
public:
    // Raises Exception "Error while writing: ..." when the folder takes no
    // new file, or "... was left as it is" when the file cannot be given the
    // owner and group to keep.
    ReplacementFile(const std::string& target, const FileAccess& access,
                    const ReplacementSteps* steps = nullptr);
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // Where to write the new file's bytes.
    int descriptor() const { return fd_; }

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
    void tellUnnamed();

    std::string target_;
    std::string folder_;
    std::string tempPath_;  // empty while the file has no name
    int fd_ = -1;
    bool committed_ = false;
    std::optional<FileState> expected_;  // commitOver: the target as read
    std::string expectedName_;
    const ReplacementSteps* steps_ = nullptr;
    std::string toldName_;  // named() was told this name, unnamed() not yet
};

// Makes the names in a folder durable (a file created or renamed there).
// 0, or the error code when the folder cannot be opened or synced.
int syncFolder(const std::string& folder);

}  // namespace velk
