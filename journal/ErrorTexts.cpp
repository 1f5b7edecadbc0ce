#include "ErrorTexts.h"

#include <cstring>

#include "Utf8.h"

namespace velk {

std::string errorDescription(int error) {
    char buffer[1024];
    // GNU strerror_r may return a static string instead of filling the buffer.
    const char* description = strerror_r(error, buffer, sizeof buffer);
    // The locale's language may bring bytes that are no UTF-8.
    return toUtf8(toUtf16(description));
}

std::string cantOpenText(std::string_view fileName, int error) {
    return cantOpenText(fileName, errorDescription(error));
}

std::string cantOpenText(std::string_view fileName, std::string_view reason) {
    std::string text = "Can't open \"";
    text += fileName;
    text += "\": ";
    text += reason;
    return text;
}

std::string readErrorText(int error) { return readErrorText(errorDescription(error)); }

std::string readErrorText(std::string_view reason) {
    std::string text = "Error while reading: ";
    text += reason;
    return text;
}

std::string writeErrorText(int error) { return writeErrorText(errorDescription(error)); }

std::string writeErrorText(std::string_view reason) {
    std::string text = "Error while writing: ";
    text += reason;
    return text;
}

std::string wrongPasswordText(std::string_view fileName) {
    std::string text = "The password supplied for \"";
    text += fileName;
    text += "\" is incorrect.";
    return text;
}

std::string damagedJournalText(std::string_view fileName, std::string_view what) {
    std::string text = "The journal \"";
    text += fileName;
    text += "\" is damaged: ";
    text += what;
    return text;
}

std::string conflictCopyText(std::string_view journal, std::string_view copy) {
    std::string text = "\"";
    text += journal;
    text += "\" was replaced by another program while velk had it open, and its text of today is not the one "
            "velk had read and saved (or it does not open with this password). It was left exactly as it is; "
            "today's text is saved in \"";
    text += copy;
    text += "\" from now on.\n\nTo fold the two together, close velk and run:\nvelk-tool merge \"";
    text += journal;
    text += "\" \"";
    text += copy;
    text += "\"";
    return text;
}

std::string noBackupText(std::string_view journal, std::string_view reason) {
    std::string text = "No backup of \"";
    text += journal;
    text += "\" could be written: ";
    text += reason;
    text += "\n\nYour text is saved as before; only the copy for going back is missing.";
    return text;
}

std::string folderNotMadeText(std::string_view folder, int error) {
    std::string text = "The folder \"";
    text += folder;
    text += "\" could not be made: ";
    text += errorDescription(error);
    return text;
}

std::string noBackupRootText() { return "No home folder is known, and XDG_DATA_HOME is not set."; }

}  // namespace velk
