/*
 * Builds UTF-8 failure messages; those for opening, reading and writing end with the system's own
 * reason.
 */
#include "ToolError.h"

#include "Utf8.h"
#include "journal/Exception.h"

namespace velk {

// The reason is looked up during this call, so ask before other system calls replace it.
std::string systemText() { return toUtf8(systemErrorText()); }

std::string cantOpenText(const std::string& fileName) {
    return "Can't open \"" + fileName + "\": " + systemText();
}

std::string readErrorText() { return "Error while reading: " + systemText(); }

std::string writeErrorText() { return "Error while writing: " + systemText(); }

std::string wrongPasswordText(const std::string& fileName) {
    return "The password supplied for \"" + fileName + "\" is incorrect.";
}

}  // namespace velk
