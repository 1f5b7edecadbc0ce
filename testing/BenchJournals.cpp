/*
 * Makes journals of a given number of days for benchmarks, and runs the work to be measured on
 * them. A journal is built by encrypting generated records straight into a file, and its JSON
 * export is made by the tool's own export command; both stay in the cache folder for later
 * processes and in static maps for later calls. Each is written under a .part name and renamed
 * when complete, so a journal or export under its final name is whole. The tool runs either in
 * this process or as a child, with the password handed over through a pipe.
 */
#include "BenchJournals.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <stdexcept>
#include <vector>

#include "crypto/PasswordCipher.h"
#include "journal/RecordFormat.h"
#include "tool/Tool.h"

namespace velk::bench {

namespace {

// Bumped whenever the journals change, so that a cache of older ones is
// not taken for them.
constexpr const char* FORMAT = "v1";

constexpr const char* GNU_TIME = "/usr/bin/time";

// By how often prose has them, the most frequent first.
const char* const WORDS[] = {
    "the", "and", "to", "a", "of", "I", "in", "was", "it", "that", "we", "my", "for", "on", "with", "had",
    "at", "but", "then", "so", "all", "were", "she", "he", "me", "morning", "day", "time", "up", "out",
    "went", "about", "after", "back", "home", "there", "when", "an", "be", "is", "our", "some", "one",
    "little", "long", "again", "before", "still", "down", "walk", "work", "good", "first", "today", "night",
    "felt", "like", "just", "over", "through", "could", "would", "into", "not", "what", "been", "more",
    "evening", "afternoon", "lake", "garden", "kitchen", "coffee", "bread", "letter", "rain", "sun",
    "wind", "snow", "window", "street", "town", "station", "train", "friend", "mother", "father",
    "sister", "brother", "children", "dog", "cat", "bird", "tree", "river", "field", "road", "house",
    "door", "table", "book", "page", "story", "music", "song", "quiet", "tired", "happy", "late", "early",
    "slowly", "finally", "almost", "never", "always", "often", "sometimes", "nothing", "something",
    "everything", "nobody", "market", "apples", "soup", "dinner", "lunch", "breakfast", "tea", "wine",
    "cold", "warm", "bright", "dark", "green", "blue", "grey", "white", "old", "new", "young", "small",
    "large", "near", "far", "along", "across", "behind", "between", "under", "above", "around", "while",
    "because", "though", "until", "since", "whether", "thought", "remembered", "wrote", "read", "called",
    "asked", "said", "told", "laughed", "cried", "slept", "woke", "cooked", "cleaned", "painted",
    "planted", "watched", "listened", "waited", "hoped", "worried", "decided", "finished", "started",
    "hospital", "doctor", "office", "meeting", "colleagues", "project", "deadline", "holiday", "summer",
    "winter", "spring", "autumn", "weekend", "Monday", "Sunday", "birthday", "wedding", "neighbour",
    "village", "mountain", "forest", "harbour", "boat", "bicycle", "bridge", "church", "library",
    "museum", "theatre", "cinema", "concert", "photograph", "memory", "dream", "plan", "idea", "question",
    "answer", "reason", "moment", "hour", "week", "month", "year", "journey", "weather", "clouds",
    "storm", "shadow", "light", "candle", "fire", "smoke", "stone", "sand", "shell", "wave", "shore",
};
const char* const WORDS_PAST_ASCII[] = {
    "café",   "naïve",  "Zürich", "über",     "déjà",   "façade", "piñata", "résumé", "Øresund",
    "Kraków", "Ελλάδα", "Москва", "don’t",    "it’s",   "“yes”",  "—",      "Straße", "fiancée",
    "crème",  "Ångström", "São",  "Malmö",    "jalapeño", "Dvořák", "Łódź", "smörgåsbord",
};

// The text of one day: 100 to 2,000 bytes, zero byte included.
std::string dayText(std::mt19937_64& random) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // Spreads the lengths evenly by ratio, not by size: a draw of 0 gives 100 bytes, 0.5 gives 447
    // and one close to 1 nearly 2,000, so short days are the more common.
    const auto length = static_cast<std::size_t>(100.0 * std::pow(20.0, unit(random)));
    const std::size_t words = std::size(WORDS);
    std::string text;
    std::size_t lineStart = 0;
    bool sentenceStart = true;
    while (text.size() < length) {
        std::string word;
        if (unit(random) < 0.015) {
            word = WORDS_PAST_ASCII[random() % std::size(WORDS_PAST_ASCII)];
        } else {
            // Zipf's law: the word of rank r comes about 1/r as often as the first.
            const auto rank = static_cast<std::size_t>(std::exp(unit(random) * std::log(double(words) + 1))) - 1;
            // The exponential lies between 1 and words + 1, so rank starts at 0, and the min
            // catches a result rounded up at the top. A draw of 0.5 gives the square root of words
            // + 1, so half the picks come from the first few words.
            word = WORDS[std::min(rank, words - 1)];
        }
        if (sentenceStart && word[0] >= 'a' && word[0] <= 'z') word[0] = static_cast<char>(word[0] - 32);
        sentenceStart = unit(random) < 0.1;
        if (sentenceStart) word += '.';
        if (!text.empty()) {
            // The 1 is the space before the word, and lengths count bytes, not characters. On a
            // line of 65 bytes a word of 6 makes 72 and stays, while one of 7 starts a new line.
            if (text.size() - lineStart + 1 + word.size() > 72) {
                text += unit(random) < 0.2 ? "\n\n" : "\n";
                lineStart = text.size();
            } else {
                text += ' ';
            }
        }
        text += word;
    }
    text.resize(std::min(text.size(), std::size_t{2000}));
    // A cut in the middle of a character would leave bad UTF-8.
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
    // With the continuation bytes gone, a lead byte at the end has lost the rest of its character
    // and goes too. This also takes a whole character at the end: a text ending in café then ends
    // in caf.
    if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xC0) text.pop_back();
    text += '\0';
    return text;
}

void appendRecord(std::vector<std::uint8_t>& out, DayKey day, const std::string& data, bool live) {
    RecordHeader header =
        newCopyHeader(day, DAY_TEXT_TYPE, 0, static_cast<std::uint32_t>(data.size()));
    // Without flags the record stands for an old copy, which takes up room in the file but is not
    // counted in liveBytes.
    if (!live) header.flags = 0;
    // Kept as an offset, because the resize may move the buffer and leave an earlier pointer
    // dangling.
    const std::size_t at = out.size();
    out.resize(at + HEADER_SIZE + header.allocatedSize);
    layOutCopy(header, reinterpret_cast<const std::uint8_t*>(data.data()), static_cast<std::uint32_t>(data.size()),
               out.data() + at);
}

ScaledJournal build(int days) {
    ScaledJournal journal;
    journal.path = cacheFolder() + "/journal-" + std::to_string(days) + "-" + FORMAT + ".db";
    // Written last, after the rename, so a first build that stopped early leaves no size file and
    // is done again.
    const std::string sizes = journal.path + ".live";
    if (std::ifstream known(sizes); known >> journal.liveBytes && std::filesystem::exists(journal.path)) {
        return journal;
    }
    std::fprintf(stderr, "Making a journal of %d days in %s ...\n", days, journal.path.c_str());
    PasswordCipher cipher(PASSWORD);
    std::mt19937_64 random(static_cast<std::uint64_t>(days));
    const std::string part = journal.path + ".part";
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    std::vector<std::uint8_t> run;
    DayKey day = makeDayKey(1, 0);
    for (int i = 0; i < days; ++i, day = nextDayKey(day)) {
        // Every third day, starting with the first, gets an old copy in front of its live one: 10
        // days give 4 old copies and 10 live ones.
        if (i % 3 == 0) appendRecord(run, day, dayText(random), false);
        const std::size_t before = run.size();
        appendRecord(run, day, dayText(random), true);
        journal.liveBytes += run.size() - before;
        // Records gather until there is 1 MiB, so the buffer stays small however many days there
        // are. The last day has to flush whatever is left, or the end of the journal would be
        // missing.
        if (run.size() >= (1u << 20) || i + 1 == days) {
            // Encrypts in place. The division drops a remainder, so the records must fill whole
            // cipher blocks, or the tail would go out unencrypted.
            cipher.encrypt(run.data(), run.data(), static_cast<std::int32_t>(run.size() / CIPHER_BLOCK_SIZE));
            out.write(reinterpret_cast<const char*>(run.data()), static_cast<std::streamsize>(run.size()));
            run.clear();
        }
    }
    // Closing flushes the stream, so a write that fails only then is still seen by the check
    // below, before the rename.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + part);
    std::filesystem::rename(part, journal.path);
    std::ofstream(sizes) << journal.liveBytes << '\n';
    return journal;
}

}  // namespace

std::string cacheFolder() {
    std::string folder;
    // An empty value here or in XDG_CACHE_HOME counts as unset. With only HOME=/h set, the folder
    // is /h/.cache/velk-bench.
    if (const char* own = std::getenv("VELK_BENCH_CACHE"); own != nullptr && *own != '\0') {
        folder = own;
    } else if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && *cache != '\0') {
        folder = std::string(cache) + "/velk-bench";
    } else {
        const char* home = std::getenv("HOME");
        folder = std::string(home != nullptr ? home : "/tmp") + "/.cache/velk-bench";
    }
    std::filesystem::create_directories(folder);
    return folder;
}

const ScaledJournal& scaledJournal(int days) {
    static std::map<int, ScaledJournal> made;
    const auto known = made.find(days);
    if (known != made.end()) return known->second;
    // A map never moves its elements, so the reference handed out stays valid as others are added.
    // If build throws, nothing is stored and the next call tries again.
    return made.emplace(days, build(days)).first->second;
}

const std::string& scaledExport(int days) {
    static std::map<int, std::string> made;
    const auto known = made.find(days);
    if (known != made.end()) return known->second;
    const std::string json = cacheFolder() + "/journal-" + std::to_string(days) + "-" + FORMAT + ".json";
    if (!std::filesystem::exists(json)) {
        const std::string part = json + ".part";
        std::filesystem::remove(part);
        if (runCommand({"export", "--format", "json", "--output", part, scaledJournal(days).path}) != 0) {
            throw std::runtime_error("cannot export " + scaledJournal(days).path);
        }
        std::filesystem::rename(part, json);
    }
    return made.emplace(days, json).first->second;
}

std::string workFolder() {
    // Unlike the cache folder, this one isn't created here, so it must exist already.
    for (const char* name : {"VELK_BENCH_DIR", "TMPDIR"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return value;
    }
    return "/tmp";
}

int runProgram(std::vector<std::string> arguments, long* peakKiB) {
    int ends[2];
    if (::pipe(ends) != 0) return -1;
    const std::string line = PASSWORD_LINE;
    // Writing before anyone reads works as long as the line fits the pipe's buffer; a longer one
    // would block here for good.
    if (::write(ends[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) return -1;
    ::close(ends[1]);
    // The options go behind the command word, then the program goes in front: export x becomes the
    // tool, export, --password-fd, 3, x.
    arguments.insert(arguments.begin() + 1, {"--password-fd", "3"});
    arguments.insert(arguments.begin(), VELK_TOOL_PROGRAM);
    // A child's peak counts what it held before its exec, a copy of this
    // process: GNU time, a small process, starts the program instead.
    const std::string peakFile = workFolder() + "/velk-bench-peak";
    const bool timed = peakKiB != nullptr && ::access(GNU_TIME, X_OK) == 0;
    if (timed) arguments.insert(arguments.begin(), {GNU_TIME, "-f", "%M", "-o", peakFile});
    std::vector<char*> argv;
    // argv points into the strings, so arguments must not change from here until the exec.
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        // Descriptor 3 becomes the read end of the pipe and survives the exec, also through GNU
        // time to the program it starts. The child leaves by _exit so that the parent's buffered
        // output isn't written a second time.
        const int sink = ::open("/dev/null", O_WRONLY);
        ::dup2(ends[0], 3);
        ::dup2(sink, 1);
        ::dup2(sink, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(ends[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
    if (peakKiB != nullptr) {
        *peakKiB = 0;
        if (timed) std::ifstream(peakFile) >> *peakKiB;
        std::filesystem::remove(peakFile);
    }
    // A child ended by a signal gives -1, and 127 is the child's own code for a failed exec.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::uint64_t readDecryptScan(const std::string& path, std::string_view word) {
    static PasswordCipher cipher(PASSWORD);
    static std::vector<std::uint8_t> buffer(1 << 20);
    std::uint64_t bytes = 0;
    const int fd = ::open(path.c_str(), O_RDONLY);
    ssize_t got;
    while ((got = ::read(fd, buffer.data(), buffer.size())) > 0) {
        cipher.decrypt(buffer.data(), buffer.data(), static_cast<std::int32_t>(got / 16));
        // The result is the file's size plus one for each read with a hit: 3 MiB with hits in two
        // reads gives 3145730.
        if (!word.empty() && ::memmem(buffer.data(), static_cast<std::size_t>(got), word.data(), word.size())) {
            ++bytes;  // found: the scan cannot be left out
        }
        bytes += static_cast<std::uint64_t>(got);
    }
    ::close(fd);
    return bytes;
}

std::uint64_t plainRead(const std::string& path) {
    static std::vector<std::uint8_t> buffer(1 << 20);
    std::uint64_t bytes = 0;
    // If the open fails, read fails on -1 as well and the result is 0.
    const int fd = ::open(path.c_str(), O_RDONLY);
    ssize_t got;
    while ((got = ::read(fd, buffer.data(), buffer.size())) > 0) bytes += static_cast<std::uint64_t>(got);
    ::close(fd);
    return bytes;
}

std::uint64_t readWriteSync(const std::string& path, std::uint64_t toWrite) {
    const std::string copy = workFolder() + "/velk-bench-plain-copy.db";
    static std::vector<std::uint8_t> buffer(1 << 20);
    std::uint64_t bytes = 0;
    const int in = ::open(path.c_str(), O_RDONLY);
    const int out = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::uint64_t written = 0;
    ssize_t got;
    while ((got = ::read(in, buffer.data(), buffer.size())) > 0) {
        bytes += static_cast<std::uint64_t>(got);
        // The whole file is read, but only its first toWrite bytes are copied. With toWrite at 1.5
        // MiB, full reads give chunks of 1 MiB, 0.5 MiB and then 0; written never passes toWrite,
        // so the subtraction can't wrap.
        const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(got, toWrite - written));
        if (chunk > 0 && ::write(out, buffer.data(), chunk) != static_cast<ssize_t>(chunk)) {
            throw std::runtime_error("cannot write " + copy);
        }
        written += chunk;
    }
    if (::fdatasync(out) != 0) throw std::runtime_error("cannot sync " + copy);
    ::close(out);
    ::close(in);
    ::unlink(copy.c_str());
    return bytes;
}

int runCommand(std::vector<std::string> arguments) {
    int ends[2];
    if (::pipe(ends) != 0) return -1;
    const std::string line = PASSWORD_LINE;
    if (::write(ends[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) return -1;
    ::close(ends[1]);
    // The tool runs in this process and so reads the pipe under the number it already has, where
    // runProgram's child finds it at 3.
    arguments.insert(arguments.begin() + 1, {"--password-fd", std::to_string(ends[0])});
    static std::ofstream sink("/dev/null");
    ToolContext context{sink, sink, false};
    const int code = runTool(arguments, context);
    ::close(ends[0]);
    return code;
}

}  // namespace velk::bench
