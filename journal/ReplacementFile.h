#pragma once

#include <sys/types.h>

#include <string>

namespace velk {

// Who may use a file: its permission bits, and the owner and group that a
// file written anew in its place keeps.
struct FileAccess {
    mode_t mode = 0600;
    bool keepOwner = false;
    uid_t owner = 0;
    gid_t group = 0;
};

// What an interrupted run does with a replacement not yet committed. A
// command-line run that Ctrl-C or kill ends removes it; a program with its
// own handling of those signals (velk saves on them) keeps its handlers.
enum class OnEndingSignal { Keep, RemoveFile };

// A new file in the same folder as its target that takes the target's place
// only on commit: synced, renamed over the target, the folder synced. Until
// then the target is untouched, and a replacement that is never committed
// is removed.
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

    int descriptor() const { return fd; }
    const std::string& path() const { return tempPath; }

    // overwrite false: fails, leaving everything as it was, when the target
    // exists by then ("... exists already; nothing was written."). Raises
    // Exception "Error while writing: ..." otherwise; a failed folder sync
    // after the rename says that the new file is in place.
    void commit(bool overwrite);

private:
    std::string target;
    std::string folder;
    std::string tempPath;
    int fd = -1;
    bool committed = false;
    bool removesOnSignal = false;
};

// The folder part of a path: "." for a bare name, "/" for a file in the root.
std::string folderOf(const std::string& path);

// Makes the names in a folder durable (a file created or renamed there).
// 0, or the error code when the folder cannot be opened or synced.
int syncFolder(const std::string& folder);

}  // namespace velk
