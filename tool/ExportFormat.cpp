#include "ExportFormat.h"

#include <nlohmann/json.hpp>

#include "DateTexts.h"
#include "JsonText.h"
#include "Utf8.h"

namespace velk {

namespace {

bool validUtf8(std::string_view text) {
    return firstInvalidUtf8(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()) == ALL_VALID;
}

void writeText(std::ostream& out, std::string_view text) {
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (text.empty() || text.back() != '\n') out.put('\n');
}

void writeJsonEntry(std::ostream& out, DateTexts& dates, DayKey day, std::string_view text, bool valid) {
    out << "  {\"date\":\"" << dates.isoDate(day) << "\",\"dayKey\":" << day << ",\"text\":";
    if (valid) {
        writeJsonString(out, text);
    } else {
        out << nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    out << '}';
}

}  // namespace

std::vector<DayKey> writeExport(std::ostream& out, ExportFormat format, const std::vector<DayText>& days,
                                BlockFile& file) {
    std::vector<DayKey> invalid;
    DateTexts dates;
    const char* heading = format == ExportFormat::Markdown ? "# " : "";
    if (format == ExportFormat::Json) out << (days.empty() ? "[]\n" : "[\n");
    for (std::size_t i = 0; i < days.size(); ++i) {
        const std::string_view text = shownText(dataOf(days[i], file), days[i].length);
        const bool valid = validUtf8(text);
        if (!valid) invalid.push_back(days[i].day);
        if (format == ExportFormat::Json) {
            writeJsonEntry(out, dates, days[i].day, text, valid);
            out << (i + 1 < days.size() ? ",\n" : "\n");
            continue;
        }
        if (i > 0) out.put('\n');
        out << heading << dates.longDate(days[i].day) << "\n\n";
        writeText(out, text);
    }
    if (format == ExportFormat::Json && !days.empty()) out << "]\n";
    return invalid;
}

}  // namespace velk
