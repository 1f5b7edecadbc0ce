#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "BlockFile.h"
#include "DayText.h"

namespace velk {

enum class ExportFormat { Markdown, Text, Json };

// Writes the days in the order given, their data read from `file` where
// needed: each under its date as velk shows it (Markdown, text), or as a
// JSON array of {"date", "dayKey", "text"}. Returns the days whose text is
// not valid UTF-8 (JSON replaces the bad bytes with U+FFFD; the other forms
// keep them as they are).
std::vector<DayKey> writeExport(std::ostream& out, ExportFormat format, const std::vector<DayText>& days,
                                BlockFile& file);

}  // namespace velk
