// What the user waits for in the window: Enter in the password dialog to
// today shown editable on a 3,650-day journal (opening, index, window, pane,
// load), and F3/F4 between two days of 64 KiB each. Offscreen; the peak
// resident set size after the start-ups is reported as a counter.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include <memory>
#include <string>

#include "Program.h"
#include "journal/JournalBuilder.h"
#include "journal/JournalKey.h"
#include "testing/AppFixture.h"

namespace velk {
namespace {

using testing::PASSWORD;

double peakRssMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

std::string dayText(std::size_t bytes, char letter) {
    std::string text;
    while (text.size() < bytes) text += std::string(70, letter) + '\n';
    text.resize(bytes);
    return text;
}

// Ten years of days, a paragraph each; today is the last. Argument 0: a
// legacy journal; 1: a hardened one at today's cost, whose key (one Argon2id
// derivation, its work memory in the peak) is made from the file's preamble
// after Enter, as start-up makes it.
void EnterToTodayShown(benchmark::State& state) {
    TempDir dir;
    const std::string path = dir.file("ten-years.db");
    {
        const KeyRule rule = state.range(0) == 1 ? KeyRule(newHardenedKeyRule()) : std::nullopt;
        const std::unique_ptr<PasswordCipher> cipher = cipherFor(PASSWORD, rule);
        if (rule) RecordFileBuilder({*cipher, rule}).writeTo(path);
        Journal writer(path, {*cipher, rule});
        for (unsigned day = 0; day < 3650; ++day)
            writeText(writer, makeDayKey(2015 + day / 365, day % 365), dayText(600, 'a' + day % 26));
    }
    todayKey = shownDayKey = makeDayKey(2025, 0);
    for (auto _ : state) {
        const KeyRule rule = keyRuleOf(path);
        const std::unique_ptr<PasswordCipher> cipher = cipherFor(PASSWORD, rule);
        journal = new Journal(path, {*cipher, rule});
        journal->seekDay(todayKey);
        mainWindow = new MainWindow();
        createLabelFont();
        mainWindow->showFullScreen();
        mainWindow->repaint();
        pane->load(false);
        QCoreApplication::processEvents();
        state.PauseTiming();
        testing::deleteProgramState();
        state.ResumeTiming();
    }
    state.counters["peak_rss_MB"] = peakRssMegabytes();
}
BENCHMARK(EnterToTodayShown)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A journal of `days` days of 200 to 2,000 bytes, built once in
// $VELK_BENCH_DIR (else ~/.cache/velk-bench) and kept there: a million days
// take 1.2 GB.
std::string journalOfDays(std::size_t days) {
    const char* chosen = std::getenv("VELK_BENCH_DIR");
    const char* home = std::getenv("HOME");
    const std::string folder = chosen != nullptr ? chosen : std::string(home != nullptr ? home : "/tmp") + "/.cache/velk-bench";
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/program-" + std::to_string(days) + "-v1.db";
    if (std::filesystem::exists(path)) return path;
    const std::string building = path + ".building";
    {
        const int fd = ::open(building.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        PasswordCipher cipher(PASSWORD);
        JournalBuilder builder(fd, cipher);
        for (std::size_t day = 0; day < days; ++day) {
            const std::string text = dayText(200 + (day * 7919) % 1801, static_cast<char>('a' + day % 26)) + '\0';
            builder.add(makeDayKey(static_cast<unsigned>(1000 + day / 365), static_cast<unsigned>(day % 365)),
                        reinterpret_cast<const std::uint8_t*>(text.data()), static_cast<std::uint32_t>(text.size()));
        }
        builder.finish();
        ::close(fd);
    }
    std::filesystem::rename(building, path);
    return path;
}

// Enter in the password dialog to today editable, on journals of ten years
// and of a million days, the way velk starts: the opening on a thread of its
// own while the window's thread goes on with events, then the window, the
// pane and today. Reports the longest time the window's thread went without
// handling events (a frame is 16 ms).
void EnterToTodayEditable(benchmark::State& state) {
    const std::size_t days = static_cast<std::size_t>(state.range(0));
    const std::string path = journalOfDays(days);
    todayKey = shownDayKey = makeDayKey(static_cast<unsigned>(1000 + (days - 1) / 365), static_cast<unsigned>((days - 1) % 365));
    double longestStall = 0;
    for (auto _ : state) {
        PasswordCipher cipher(PASSWORD);
        using Clock = std::chrono::steady_clock;
        Clock::time_point last = Clock::now();
        double stall = 0;
        QTimer heartbeat;
        QObject::connect(&heartbeat, &QTimer::timeout, [&] {
            const Clock::time_point now = Clock::now();
            stall = std::max(stall, std::chrono::duration<double, std::milli>(now - last).count());
            last = now;
        });
        heartbeat.start(0);
        journal = openJournal(path, {cipher});
        heartbeat.stop();
        const Clock::time_point tail = Clock::now();
        stall = std::max(stall, std::chrono::duration<double, std::milli>(tail - last).count());
        journal->seekDay(todayKey);
        mainWindow = new MainWindow();
        createLabelFont();
        mainWindow->showFullScreen();
        mainWindow->repaint();
        pane->load(false);
        QCoreApplication::processEvents();
        stall = std::max(stall, std::chrono::duration<double, std::milli>(Clock::now() - tail).count());
        longestStall = std::max(longestStall, stall);
        state.PauseTiming();
        testing::deleteProgramState();
        state.ResumeTiming();
    }
    state.counters["longest_stall_ms"] = longestStall;
}
BENCHMARK(EnterToTodayEditable)->Arg(3650)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

void PagingBetween64KiBDays(benchmark::State& state) {
    // 64 KiB records: the text and its zero byte.
    testing::AppFixture f(dayText(64 * 1024 - 1, 't'), false);
    writeText(*journal, EARLIER, dayText(64 * 1024 - 1, 'e'));
    journal->seekDay(TODAY);
    pane->load(false);
    mainWindow->show();
    for (auto _ : state) {
        testing::press(f.editor(), Qt::Key_F3);
        mainWindow->repaint();
        testing::press(f.editor(), Qt::Key_F4);
        mainWindow->repaint();
    }
    // No RSS figure here: every load stays in the component's undo history
    // (two 64 KiB steps per page), so memory grows with the iteration count.
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(PagingBetween64KiBDays)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velk

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QApplication application(qtArgc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
