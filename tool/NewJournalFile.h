#pragma once

#include <sys/types.h>

#include <string>

namespace velk {

// A journal file made for a command that found none, as velk makes one:
// empty and readable by its owner alone (0600). Unless kept, it is removed
// again when the command ends, so that a command that fails leaves nothing.
class NewJournalFile {
public:
    // Makes the file when nothing has the name, and leaves anything that has
    // it alone. Raises ToolError (TOOL_UNREADABLE, "Can't open") when the
    // file cannot be made.
    explicit NewJournalFile(const std::string& fileName);
    ~NewJournalFile();
    NewJournalFile(const NewJournalFile&) = delete;
    NewJournalFile& operator=(const NewJournalFile&) = delete;

    void keep() { made_ = false; }

private:
    std::string fileName_;
    bool made_ = false;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

}  // namespace velk
