// What the user waits for in the window: Enter in the password dialog to
// today shown editable on a 3,650-day journal (opening, index, window, pane,
// load), and F3/F4 between two days of 64 KiB each. Offscreen; the peak
// resident set size after the start-ups is reported as a counter.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QApplication>

#include <memory>
#include <string>

#include "AppFixture_test.h"
#include "journal/JournalKey.h"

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
BENCHMARK(EnterToTodayShown)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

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
