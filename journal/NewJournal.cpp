#include "NewJournal.h"

#include <sys/stat.h>

#include <cerrno>

namespace velk {

bool isNewJournal(const std::string& fileName) {
    struct stat status {};
    if (::stat(fileName.c_str(), &status) != 0) return errno == ENOENT;
    return S_ISREG(status.st_mode) && status.st_size == 0;
}

}  // namespace velk
