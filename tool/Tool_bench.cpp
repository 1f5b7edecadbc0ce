// export, verify and compact of a 100,000-record journal, and merge of two
// journals of 100,000 and 1,000,000 days, each beside a plain
// loop that reads the same file once (and one that also decrypts it). compact
// also writes and syncs a new file, so its own yardstick is a plain loop that
// reads the file once and writes and syncs as many bytes as compact writes.
// The files go to $VELK_BENCH_DIR, else $TMPDIR, else /tmp: compact's figure
// depends on the file system, since it syncs what it writes.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "Tool.h"
#include "crypto/PasswordCipher.h"
#include "journal/RecordFormat.h"
#include "testing/BenchJournals.h"

namespace velk {
namespace {

constexpr char16_t PASSWORD[] = u"benchmark";
constexpr int RECORDS = 100'000;

std::string benchDir() { return bench::workFolder(); }

// Bytes of the live records of the half-dead journal: what compact writes.
std::uint64_t liveBytesOfHalfDead = 0;

// Texts of 50 to 1,000 bytes, one day each; with `deadHalf`, every day has a
// dead older copy before its live one, so half the records are dead.
std::string makeJournal(const std::string& name, bool deadHalf) {
    const std::string path = benchDir() + "/velk-bench-" + name + ".db";
    PasswordCipher cipher(PASSWORD);
    std::mt19937 random(42);
    std::uniform_int_distribution<std::uint32_t> length(50, 1000);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<std::uint8_t> record;
    const int days = deadHalf ? RECORDS / 2 : RECORDS;
    for (int i = 0; i < days; ++i) {
        for (int copy = deadHalf ? 0 : 1; copy < 2; ++copy) {
            const std::uint32_t dataLength = length(random) + 1;
            RecordHeader header;
            header.signature = HEADER_SIGNATURE;
            header.dayKey = makeDayKey(1800 + i / 365, i % 365);
            header.recordType = DAY_TEXT_TYPE;
            header.allocatedSize = roundUp16(dataLength) + GROWTH_RESERVE;
            header.dataLength = dataLength;
            header.flags = copy == 1 ? RECORD_LIVE : 0;
            record.assign(HEADER_SIZE + header.allocatedSize, 0);
            encodeHeader(header, record.data());
            for (std::uint32_t k = 0; k + 1 < dataLength; ++k) {
                const char letter = static_cast<char>('a' + k % 26);
                record[HEADER_SIZE + k] = static_cast<std::uint8_t>(k % 61 == 60 ? '\n' : letter);
            }
            cipher.encrypt(record.data(), record.data(), static_cast<std::int32_t>(record.size() / 16));
            out.write(reinterpret_cast<const char*>(record.data()), static_cast<std::streamsize>(record.size()));
            if (deadHalf && copy == 1) liveBytesOfHalfDead += record.size();
        }
    }
    return path;
}

const std::string& fullJournal() {
    static const std::string path = makeJournal("full", false);
    return path;
}

const std::string& halfDeadJournal() {
    static const std::string path = makeJournal("half-dead", true);
    return path;
}

void plainRead(benchmark::State& state, const std::string& path, bool decrypt) {
    std::uint64_t bytes = 0;
    for (auto _ : state) bytes += decrypt ? bench::readDecryptScan(path, "") : bench::plainRead(path);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void plainReadWriteSync(benchmark::State& state, const std::string& path, std::uint64_t toWrite) {
    std::uint64_t bytes = 0;
    for (auto _ : state) bytes += bench::readWriteSync(path, toWrite);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

using bench::runCommand;

void runMeasured(benchmark::State& state, const std::vector<std::string>& arguments) {
    for (auto _ : state) {
        if (runCommand(arguments) != 0) state.SkipWithError("the command failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(std::filesystem::file_size(arguments.back())));
}

// search exits 1 when nothing matched.
void searchMeasured(benchmark::State& state, std::vector<std::string> arguments) {
    const std::string journal = fullJournal();
    for (auto _ : state) {
        if (runCommand(arguments) != 1) state.SkipWithError("search failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(std::filesystem::file_size(journal)));
}

void BM_PlainRead(benchmark::State& state) { plainRead(state, fullJournal(), false); }
void BM_PlainReadDecrypt(benchmark::State& state) { plainRead(state, fullJournal(), true); }
void BM_ExportMarkdown(benchmark::State& state) { runMeasured(state, {"export", fullJournal()}); }
void BM_ExportJson(benchmark::State& state) { runMeasured(state, {"export", "--format", "json", fullJournal()}); }
void BM_Verify(benchmark::State& state) { runMeasured(state, {"verify", fullJournal()}); }
void BM_Stats(benchmark::State& state) { runMeasured(state, {"stats", fullJournal()}); }
// A word that no text holds, so every line of every day is searched.
void BM_SearchNothing(benchmark::State& state) { searchMeasured(state, {"search", fullJournal(), "Zebra"}); }
void BM_SearchRegexNothing(benchmark::State& state) {
    searchMeasured(state, {"search", "--regex", fullJournal(), "zeb(ra|u)"});
}

// stats and verify by turns on the same file in one run, so that both meet
// the same machine: the figure that counts is stats' time over verify's.
void BM_StatsOverVerify(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const std::string journal = fullJournal();
    Clock::duration verify{}, stats{};
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        if (runCommand({"verify", journal}) != 0) state.SkipWithError("verify failed");
        const Clock::time_point between = Clock::now();
        if (runCommand({"stats", journal}) != 0) state.SkipWithError("stats failed");
        verify += between - start;
        stats += Clock::now() - between;
    }
    const auto milliseconds = [&](Clock::duration total) {
        return std::chrono::duration<double, std::milli>(total).count() / static_cast<double>(state.iterations());
    };
    state.counters["verify_ms"] = milliseconds(verify);
    state.counters["stats_ms"] = milliseconds(stats);
    state.counters["stats_per_verify"] = static_cast<double>(stats.count()) / static_cast<double>(verify.count());
}

void BM_PlainReadHalfDead(benchmark::State& state) { plainRead(state, halfDeadJournal(), false); }
void BM_PlainReadDecryptHalfDead(benchmark::State& state) { plainRead(state, halfDeadJournal(), true); }
void BM_PlainReadWriteSyncHalfDead(benchmark::State& state) {
    plainReadWriteSync(state, halfDeadJournal(), liveBytesOfHalfDead);
}

// A copy of a journal with every day synced to disk, as the target of
// a command that writes it anew.
void freshCopy(benchmark::State& state, const std::string& source, const std::string& copy) {
    state.PauseTiming();
    std::filesystem::copy_file(source, copy, std::filesystem::copy_options::overwrite_existing);
    // On disk before the clock runs: the command's sync must not pay for the copy.
    const int fd = ::open(copy.c_str(), O_RDONLY);
    ::fsync(fd);
    ::close(fd);
    state.ResumeTiming();
}

// Each run compacts a fresh copy of the half-dead journal.
void BM_CompactHalfDead(benchmark::State& state) {
    const std::string copy = benchDir() + "/velk-bench-compact.db";
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        freshCopy(state, halfDeadJournal(), copy);
        bytes += std::filesystem::file_size(copy);
        if (runCommand({"compact", copy}) != 0) state.SkipWithError("compact failed");
    }
    std::filesystem::remove(copy);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

// Journals of `days` days for merge, built once and kept in the bench
// folder: the journal, and the other machine's copy of it, where every
// hundredth day was written on at both ends, as a conflict copy's is: a
// word changed in the middle, a sentence added at the end.
std::string mergeJournal(int days, bool otherMachine) {
    const std::string path = benchDir() + "/velk-bench-merge-" + std::to_string(days) +
                             (otherMachine ? "-other" : "") + ".db";
    const std::string done = path + ".whole";
    if (std::filesystem::exists(done)) return path;
    PasswordCipher cipher(PASSWORD);
    std::mt19937 random(7);
    std::uniform_int_distribution<std::uint32_t> length(50, 1000);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<std::uint8_t> record;
    std::string text;
    for (int i = 0; i < days; ++i) {
        text.assign(length(random), ' ');
        for (std::size_t k = 0; k < text.size(); ++k) {
            text[k] = k % 61 == 60 ? '\n' : k % 7 == 6 ? ' ' : static_cast<char>('a' + (k * 7 + i) % 26);
        }
        if (otherMachine && i % 100 == 0) {
            for (std::size_t k = text.size() / 2; k < text.size() / 2 + 6; ++k) text[k] = 'X';
            text += " Written on the other machine.";
        }
        const auto dataLength = static_cast<std::uint32_t>(text.size() + 1);
        RecordHeader header = newCopyHeader(makeDayKey(1800 + i / 365, i % 365), DAY_TEXT_TYPE, 0, dataLength);
        record.assign(HEADER_SIZE + header.allocatedSize, 0);
        encodeHeader(header, record.data());
        std::copy(text.begin(), text.end(), record.begin() + HEADER_SIZE);
        cipher.encrypt(record.data(), record.data(), static_cast<std::int32_t>(record.size() / 16));
        out.write(reinterpret_cast<const char*>(record.data()), static_cast<std::streamsize>(record.size()));
    }
    out.close();
    std::ofstream{done};
    return path;
}

// The real velk-tool on the two files, the password on a pipe; its peak
// resident memory in KiB, or -1 when it failed.
long runMergeProgram(const std::string& journal, const std::string& other) {
    int ends[2];
    if (::pipe(ends) != 0) return -1;
    const std::string line = "benchmark\n";
    if (::write(ends[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) return -1;
    ::close(ends[1]);
    const pid_t child = ::fork();
    if (child == 0) {
        const int sink = ::open("/dev/null", O_WRONLY);
        ::dup2(sink, 1);
        ::dup2(sink, 2);
        ::dup2(ends[0], 3);
        ::execl(VELK_TOOL_PROGRAM, "velk-tool", "merge", "--password-fd", "3", journal.c_str(), other.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(ends[0]);
    int status = 0;
    rusage usage{};
    if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return usage.ru_maxrss;
}

// Merge of two journals of N days, every hundredth day joined, by turns
// with its floor in the same run: a plain read of both files, and a write
// and sync of as many bytes as merge writes. The journals are built once
// and kept (VELK_BENCH_DIR); merge runs as the real program, so that its
// peak memory is its own.
void BM_MergeBesideFloor(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const int days = static_cast<int>(state.range(0));
    const std::string journal = mergeJournal(days, false);
    const std::string other = mergeJournal(days, true);
    const std::string copy = benchDir() + "/velk-bench-merge-target.db";
    Clock::duration merge{}, floor{};
    long peak = 0;
    for (auto _ : state) {
        freshCopy(state, journal, copy);
        const Clock::time_point start = Clock::now();
        const long used = runMergeProgram(copy, other);
        const Clock::time_point between = Clock::now();
        if (used < 0) state.SkipWithError("merge failed");
        peak = std::max(peak, used);
        bench::readWriteSync(other, 0);
        bench::readWriteSync(journal, std::filesystem::file_size(copy));
        merge += between - start;
        floor += Clock::now() - between;
        state.SetIterationTime(std::chrono::duration<double>(between - start).count());
    }
    std::filesystem::remove(copy);
    const auto milliseconds = [&](Clock::duration total) {
        return std::chrono::duration<double, std::milli>(total).count() / static_cast<double>(state.iterations());
    };
    state.counters["merge_ms"] = milliseconds(merge);
    state.counters["floor_ms"] = milliseconds(floor);
    state.counters["merge_per_floor"] = static_cast<double>(merge.count()) / static_cast<double>(floor.count());
    state.counters["peak_MB"] = static_cast<double>(peak) / 1024.0;
}

BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainReadDecrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportMarkdown)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Verify)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Stats)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatsOverVerify)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchNothing)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchRegexNothing)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainReadHalfDead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainReadDecryptHalfDead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainReadWriteSyncHalfDead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompactHalfDead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MergeBesideFloor)->Arg(100'000)->Arg(1'000'000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velk
