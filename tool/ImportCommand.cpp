// import: adds the days of a JSON export; a day that has text keeps it
// unless --replace.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "Commands.h"
#include "IsoDate.h"
#include "JsonText.h"
#include "SafeFile.h"
#include "SecretJson.h"
#include "ToolError.h"

namespace velk {

namespace {

// The texts of the file, each with the zero byte a stored text ends in.
struct ImportedDays {
    std::map<DayKey, SecureString> texts;
};

ToolError badEntry(const std::string& file, std::size_t index, const std::string& why) {
    return ToolError{TOOL_FAILED, "\"" + file + "\", entry " + std::to_string(index + 1) + ": " + why +
                                      "; nothing was imported."};
}

std::string_view textOf(const SecretJson& value) { return value.get_ref<const SecureString&>(); }

DayKey dayOf(const SecretJson& entry, const std::string& file, std::size_t index) {
    std::optional<DayKey> fromDate;
    if (entry.contains("date")) {
        if (!entry["date"].is_string()) throw badEntry(file, index, "\"date\" is not a text");
        fromDate = parseIsoDate(textOf(entry["date"]));
        if (!fromDate) throw badEntry(file, index, "\"date\" is no date of the form YYYY-MM-DD");
    }
    if (!entry.contains("dayKey")) {
        if (!fromDate) throw badEntry(file, index, "neither \"date\" nor \"dayKey\" is given");
        return *fromDate;
    }
    const SecretJson& key = entry["dayKey"];
    if (!key.is_number_unsigned()) throw badEntry(file, index, "\"dayKey\" is no whole number");
    const std::uint64_t number = key.get<std::uint64_t>();
    if (number > UINT32_MAX || !isValidDayKey(static_cast<DayKey>(number))) {
        throw badEntry(file, index, "\"dayKey\" " + std::to_string(number) +
                                        " names no real date of the years 0001 to 9999");
    }
    const auto day = static_cast<DayKey>(number);
    if (entry.contains("date") && isoDate(day) != textOf(entry["date"])) {
        throw badEntry(file, index, "\"date\" and \"dayKey\" name different days");
    }
    return day;
}

// The whole file, read straight into a buffer that wipes itself: a stream
// iterator would grow a plain string and free its earlier blocks unwiped.
SecureString readSecretFile(const std::string& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw ToolError{TOOL_FAILED, cantOpenText(file, errno)};
    constexpr std::size_t CHUNK = 64 * 1024;
    SecureString content;
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        content.reserve(static_cast<std::size_t>(status.st_size) + CHUNK);
    }
    for (;;) {
        const std::size_t used = content.size();
        content.resize(used + CHUNK);
        const ssize_t got = ::read(fd, content.data() + used, CHUNK);
        const int error = got < 0 ? errno : 0;
        content.resize(used + (got > 0 ? static_cast<std::size_t>(got) : 0));
        if (error == EINTR) continue;
        if (error != 0) {
            ::close(fd);
            throw ToolError{TOOL_FAILED, "\"" + file + "\": " + readErrorText(error)};
        }
        if (got == 0) break;
    }
    ::close(fd);
    return content;
}

void readEntries(const std::string& file, ImportedDays& days) {
    SecretJson document;
    {
        const SecureString content = readSecretFile(file);
        document = parseJsonEntries(content, file);
    }
    if (!document.is_array()) throw ToolError{TOOL_FAILED, "\"" + file + "\" holds no array of days."};
    for (std::size_t i = 0; i < document.size(); ++i) {
        const SecretJson& entry = document[i];
        if (!entry.is_object()) throw badEntry(file, i, "not an object");
        if (!entry.contains("text") || !entry["text"].is_string()) throw badEntry(file, i, "no \"text\"");
        const DayKey day = dayOf(entry, file, i);
        const std::string_view text = textOf(entry["text"]);
        if (text.find('\0') != std::string_view::npos) {
            throw badEntry(file, i, "the text holds a zero character, which a journal text cannot");
        }
        if (days.texts.count(day) != 0) throw badEntry(file, i, "a second entry for " + longDate(day));
        // Room for the zero byte first, so that adding it moves nothing.
        SecureString stored;
        stored.reserve(text.size() + 1);
        stored.append(text);
        stored.push_back('\0');
        days.texts.emplace(day, std::move(stored));
    }
}

struct Merge {
    std::vector<DayText> result;
    std::vector<std::string> added, replaced, keptOld;
    std::size_t unchanged = 0;
    std::size_t empty = 0;
};

Merge merge(const std::vector<DayText>& existing, BlockFile& file, const ImportedDays& imported,
            bool replace) {
    Merge merge;
    std::map<DayKey, DayText> days;
    for (const DayText& text : existing) days[text.day] = text;
    for (const auto& [day, stored] : imported.texts) {
        const DayText incoming{day, static_cast<std::uint32_t>(stored.size()), 0,
                               reinterpret_cast<const std::uint8_t*>(stored.data())};
        const auto old = days.find(day);
        if (stored.size() == 1) {
            ++merge.empty;  // velk keeps no empty texts
        } else if (old == days.end()) {
            days[day] = incoming;
            merge.added.push_back(longDate(day));
        } else if (shownText(dataOf(old->second, file), old->second.length) ==
                   shownText(incoming.data, incoming.length)) {
            ++merge.unchanged;
        } else if (replace) {
            old->second = incoming;
            merge.replaced.push_back(longDate(day));
        } else {
            merge.keptOld.push_back(longDate(day));
        }
    }
    for (const auto& [day, text] : days) merge.result.push_back(text);
    return merge;
}

void list(std::ostream& out, const char* title, const std::vector<std::string>& days) {
    out << title << ": " << days.size() << '\n';
    for (const std::string& day : days) out << "  " << day << '\n';
}

}  // namespace

int runImport(const CommandLine& line, ToolContext& context) {
    line.expectOperands(2, 2);
    const std::string& journal = line.operands()[0];
    const std::string& file = line.operands()[1];
    ImportedDays imported;
    readEntries(file, imported);

    const JournalLock lock(journal);
    lock.requireOneName();
    const std::unique_ptr<JournalKeys> key = askJournalPassword(line, context, journal);
    SurveyedJournal target(journal, *key, context, "import");
    target.requireHealthy();
    const Merge result = merge(target.survey().velkTexts(), target.blocks(), imported, line.has("replace"));
    std::ostream& out = context.out;
    list(out, "Added", result.added);
    list(out, "Replaced", result.replaced);
    list(out, "Left alone, since the journal has other text for them (--replace replaces it)", result.keptOld);
    out << "Already there word for word: " << result.unchanged << '\n';
    if (result.empty > 0) out << "Empty texts, not imported: " << result.empty << '\n';
    if (result.added.empty() && result.replaced.empty()) {
        out << "Nothing to write: \"" << journal << "\" is unchanged.\n";
        return TOOL_OK;
    }
    writeJournal(resolvedPath(journal), lock.access(), target.key(),
                 inRecordOrder(result.result, target.survey().keptRecords()), target.blocks(), true, context);
    return TOOL_OK;
}

}  // namespace velk
