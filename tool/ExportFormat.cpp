#include "ExportFormat.h"

#include <nlohmann/json.hpp>

#include "IsoDate.h"
#include "Utf8.h"

namespace velk {

namespace {

void writeText(std::ostream& out, std::string_view text) {
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (text.empty() || text.back() != '\n') out.put('\n');
}

void writeJson(std::ostream& out, const std::vector<DayText>& days) {
    if (days.empty()) {
        out << "[]\n";
        return;
    }
    out << "[\n";
    for (std::size_t i = 0; i < days.size(); ++i) {
        nlohmann::ordered_json entry;
        entry["date"] = isoDate(days[i].day);
        entry["dayKey"] = days[i].day;
        entry["text"] = std::string(days[i].text());
        out << "  " << entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
            << (i + 1 < days.size() ? ",\n" : "\n");
    }
    out << "]\n";
}

}  // namespace

std::vector<DayKey> writeExport(std::ostream& out, ExportFormat format, const std::vector<DayText>& days) {
    std::vector<DayKey> invalid;
    for (const DayText& day : days) {
        const std::string_view text = day.text();
        if (firstInvalidUtf8(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()) != ALL_VALID) {
            invalid.push_back(day.day);
        }
    }
    if (format == ExportFormat::Json) {
        writeJson(out, days);
        return invalid;
    }
    const char* heading = format == ExportFormat::Markdown ? "# " : "";
    for (std::size_t i = 0; i < days.size(); ++i) {
        if (i > 0) out.put('\n');
        out << heading << longDate(days[i].day) << "\n\n";
        writeText(out, days[i].text());
    }
    return invalid;
}

}  // namespace velk
