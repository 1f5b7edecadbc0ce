// The commands on journals of 1,000 to 1,000,000 days (BenchJournals.h),
// each by turns with its floor in the same run, so that both meet the same
// machine: the counters give each one's milliseconds and their ratio.
//
//   search      read + decrypt + a scan for the word (memmem), and for a
//               word found nowhere also `velk-tool export | grep -i`
//   show        velk's own opening of the journal (read only)
//   compact     read + write of the live records + fdatasync
//   import      compact of the same journal; the peak memory of import too

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "IsoDate.h"
#include "crypto/PasswordCipher.h"
#include "journal/Journal.h"
#include "testing/BenchJournals.h"

namespace velk {
namespace {

using Clock = std::chrono::steady_clock;
using bench::scaledJournal;

double milliseconds(Clock::duration total, benchmark::State& state) {
    return std::chrono::duration<double, std::milli>(total).count() / static_cast<double>(state.iterations());
}

// Runs `measured` and `floor` by turns, each once an iteration.
void byTurns(benchmark::State& state, const char* name, const std::function<void()>& measured,
             const char* floorName, const std::function<void()>& floor) {
    Clock::duration measuredTime{}, floorTime{};
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        floor();
        const Clock::time_point between = Clock::now();
        measured();
        measuredTime += Clock::now() - between;
        floorTime += between - start;
    }
    state.counters[std::string(name) + "_ms"] = milliseconds(measuredTime, state);
    state.counters[std::string(floorName) + "_ms"] = milliseconds(floorTime, state);
    state.counters["ratio"] = std::chrono::duration<double>(measuredTime).count() /
                              std::chrono::duration<double>(floorTime).count();
}

void expect(benchmark::State& state, int code, int wanted, const char* what) {
    if (code != wanted) state.SkipWithError(what);
}

void searchByTurns(benchmark::State& state, std::vector<std::string> options, const std::string& pattern,
                   int code) {
    const std::string& journal = scaledJournal(static_cast<int>(state.range(0))).path;
    std::vector<std::string> command = {"search"};
    command.insert(command.end(), options.begin(), options.end());
    command.insert(command.end(), {journal, pattern});
    byTurns(
        state, "search", [&] { expect(state, bench::runCommand(command), code, "search failed"); },
        "decrypt_scan", [&] { benchmark::DoNotOptimize(bench::readDecryptScan(journal, bench::WORD_NOWHERE)); });
}

void BM_SearchNowhereAtScale(benchmark::State& state) { searchByTurns(state, {}, bench::WORD_NOWHERE, 1); }
void BM_SearchCommonAtScale(benchmark::State& state) { searchByTurns(state, {}, bench::COMMON_WORD, 0); }
void BM_SearchRegexAtScale(benchmark::State& state) {
    searchByTurns(state, {"--regex"}, "zeb(ra|u)s?", 1);
}

// What a user would type instead: the export piped into grep.
void BM_SearchOverExportGrepAtScale(benchmark::State& state) {
    const std::string& journal = scaledJournal(static_cast<int>(state.range(0))).path;
    const std::string password = bench::workFolder() + "/velk-bench-password";
    std::ofstream(password) << bench::PASSWORD_LINE;
    const std::string pipeline = std::string(VELK_TOOL_PROGRAM) + " export --password-fd 3 '" + journal +
                                 "' 3<'" + password + "' | grep -i -c " + bench::WORD_NOWHERE + " >/dev/null";
    byTurns(
        state, "export_grep", [&] { benchmark::DoNotOptimize(std::system(pipeline.c_str())); }, "search",
        [&] { expect(state, bench::runProgram({"search", journal, bench::WORD_NOWHERE}), 1, "search failed"); });
    std::filesystem::remove(password);
}

// One day of the middle of the journal, by turns with velk's own opening.
void BM_ShowOneDayAtScale(benchmark::State& state) {
    const int days = static_cast<int>(state.range(0));
    const std::string& journal = scaledJournal(days).path;
    DayKey day = makeDayKey(1, 0);
    for (int i = 0; i < days / 2; ++i) day = nextDayKey(day);
    const std::string date = isoDate(day);
    PasswordCipher cipher(bench::PASSWORD);
    byTurns(
        state, "show", [&] { expect(state, bench::runCommand({"show", journal, date}), 0, "show failed"); },
        "velk_open", [&] {
            Journal opened(journal, cipher, {}, OpenMode::ReadOnly);
            benchmark::DoNotOptimize(opened.index().size());
        });
}

// Every write of the file system on disk before the clock runs: a sync
// must pay for no one else's writes.
void settle(benchmark::State& state) {
    state.PauseTiming();
    ::sync();
    state.ResumeTiming();
}

// A copy of the journal to work on, on disk.
void freshCopy(benchmark::State& state, const std::string& source, const std::string& copy) {
    state.PauseTiming();
    std::filesystem::copy_file(source, copy, std::filesystem::copy_options::overwrite_existing);
    state.ResumeTiming();
    settle(state);
}

void BM_CompactAtScale(benchmark::State& state) {
    const bench::ScaledJournal& journal = scaledJournal(static_cast<int>(state.range(0)));
    const std::string copy = bench::workFolder() + "/velk-bench-compact.db";
    Clock::duration compactTime{}, floorTime{};
    for (auto _ : state) {
        freshCopy(state, journal.path, copy);
        Clock::time_point start = Clock::now();
        benchmark::DoNotOptimize(bench::readWriteSync(journal.path, journal.liveBytes));
        floorTime += Clock::now() - start;
        settle(state);
        start = Clock::now();
        expect(state, bench::runCommand({"compact", copy}), 0, "compact failed");
        compactTime += Clock::now() - start;
    }
    std::filesystem::remove(copy);
    state.counters["compact_ms"] = milliseconds(compactTime, state);
    state.counters["read_write_sync_ms"] = milliseconds(floorTime, state);
    state.counters["ratio"] = std::chrono::duration<double>(compactTime).count() /
                              std::chrono::duration<double>(floorTime).count();
}

// The export's JSON into an empty journal, by turns with compact of the
// journal it came from; and once as a process of its own, for its peak memory.
void BM_ImportAtScale(benchmark::State& state) {
    const int days = static_cast<int>(state.range(0));
    const std::string& json = bench::scaledExport(days);
    const std::string& journal = scaledJournal(days).path;
    const std::string target = bench::workFolder() + "/velk-bench-import.db";
    const std::string copy = bench::workFolder() + "/velk-bench-compact.db";
    Clock::duration importTime{}, compactTime{};
    long peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(target);
        std::ofstream{target};
        state.ResumeTiming();
        freshCopy(state, journal, copy);
        Clock::time_point start = Clock::now();
        expect(state, bench::runCommand({"compact", copy}), 0, "compact failed");
        compactTime += Clock::now() - start;
        // Warm, as the journal is for compact.
        state.PauseTiming();
        bench::plainRead(json);
        state.ResumeTiming();
        settle(state);
        start = Clock::now();
        expect(state, bench::runCommand({"import", target, json}), 0, "import failed");
        importTime += Clock::now() - start;
    }
    // Once more as a process of its own, for the memory it takes.
    std::filesystem::remove(target);
    std::ofstream{target};
    expect(state, bench::runProgram({"import", target, json}, &peak), 0, "import failed");
    std::filesystem::remove(target);
    std::filesystem::remove(copy);
    state.counters["import_ms"] = milliseconds(importTime, state);
    state.counters["compact_ms"] = milliseconds(compactTime, state);
    state.counters["ratio"] = std::chrono::duration<double>(importTime).count() /
                              std::chrono::duration<double>(compactTime).count();
    state.counters["import_peak_MiB"] = static_cast<double>(peak) / 1024.0;
}

void scales(benchmark::internal::Benchmark* benchmark) {
    benchmark->Arg(1000)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_SearchNowhereAtScale)->Apply(scales);
BENCHMARK(BM_SearchCommonAtScale)->Apply(scales);
BENCHMARK(BM_SearchRegexAtScale)->Apply(scales);
BENCHMARK(BM_SearchOverExportGrepAtScale)->Apply(scales);
BENCHMARK(BM_ShowOneDayAtScale)->Apply(scales);
BENCHMARK(BM_CompactAtScale)->Apply(scales);
BENCHMARK(BM_ImportAtScale)->Apply(scales);

}  // namespace
}  // namespace velk
