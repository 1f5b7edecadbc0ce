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

}  // namespace velk
