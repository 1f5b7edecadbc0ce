#pragma once

#include <sys/types.h>

#include <string>

#include "journal/JournalFile.h"
#include "journal/ReplacementFile.h"

namespace velk {

// The journal's exclusive lock, the one velk takes while it has the file
// open: held from construction to destruction, so that velk cannot open the
// journal while a command rewrites it, and a command refuses a journal that
// velk has open.
class JournalLock {
public:
    // Raises ToolError: "Can't open" (TOOL_UNREADABLE) when the file is
    // missing, unreadable or no regular file, TOOL_FAILED when another
    // program holds it.
    explicit JournalLock(const std::string& fileName);
    JournalLock(const JournalLock&) = delete;
    JournalLock& operator=(const JournalLock&) = delete;

    // The journal's mode, owner and group.
    const FileAccess& access() const { return access_; }
    // The file locked, opened for reading.
    const JournalFile& file() const { return file_; }
    // The file as it was when it was locked, and its name as given.
    FileState state() const { return FileState::of(file_.status()); }
    const std::string& name() const { return fileName_; }
    // Raises ToolError (TOOL_FAILED) when the journal has further names
    // (hard links): a journal written anew would take the place of this
    // name alone, and the others would keep the old one.
    void requireOneName() const;

private:
    JournalFile file_;
    std::string fileName_;
    FileAccess access_;
    nlink_t links_ = 1;
};

}  // namespace velk
