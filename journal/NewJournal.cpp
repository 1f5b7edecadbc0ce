/*
 * Decides whether a journal has no records yet from its file type and size, opening it only when
 * it is exactly one preamble long.
 */
#include "NewJournal.h"

#include <sys/stat.h>

#include <cerrno>

#include "JournalFile.h"

namespace velk {

bool isNewJournal(const std::string& fileName) {
    struct stat status {};
    // stat follows links, so a dangling one gives ENOENT and counts as new.
    if (::stat(fileName.c_str(), &status) != 0) return errno == ENOENT;
    if (!S_ISREG(status.st_mode)) return false;
    if (status.st_size == 0) return true;
    // A hardened journal without records: its preamble alone.
    if (status.st_size != PREAMBLE_SIZE) return false;
    JournalFile file;
    return !JournalFile::open(fileName, JournalFile::Mode::Read, file) &&
           file.preamble().state == Preamble::State::Sound;
}

}  // namespace velk
