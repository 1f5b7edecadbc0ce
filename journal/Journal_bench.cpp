// Opening journals of ten years and of 100,000 records, against the least any
// opening must do (one 64-byte read and one decryption per header), and
// writing a record in place (beside a bare write and sync) and as a move;
// a year of autosaves and the file size it leaves; the backup refreshed at
// close; the check before each write that
// the path still names the journal, beside writeRecord; a backup of a journal
// of 100,000 records (85 MB) beside `cp --reflink=auto` of the same file.
// The files live in $VELK_BENCH_DIR, else $TMPDIR or /tmp; writes are
// synced, so the medium counts.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>

#include "crypto/PasswordCipher.h"
#include "journal/Backups.h"
#include "journal/FileIdentity.h"
#include "journal/Journal.h"
#include "journal/JournalRep.h"
#include "testing/JournalTestSupport.h"

namespace velk {
namespace {

constexpr std::size_t TEXT_LENGTH = 200;  // a few lines a day

PasswordCipher& benchCipher() {
    static PasswordCipher cipher(u"benchmark");
    return cipher;
}

TempDir& benchDir() {
    static std::unique_ptr<TempDir> dir = [] {
        if (const char* chosen = std::getenv("VELK_BENCH_DIR")) ::setenv("TMPDIR", chosen, 1);
        return std::make_unique<TempDir>();
    }();
    return *dir;
}

// A journal of `records` consecutive days, written once per run.
const std::string& journalOf(std::size_t records) {
    static std::map<std::size_t, std::string> paths;
    auto found = paths.find(records);
    if (found != paths.end()) return found->second;
    RecordFileBuilder builder(benchCipher());
    DayKey day = makeDayKey(2000, 0);
    for (std::size_t i = 0; i < records; ++i) {
        builder.addText(day, std::string(TEXT_LENGTH - 1, static_cast<char>('a' + i % 26)));
        day = (day & 0xFFFF) == 364 ? makeDayKey((day >> 16) + 1, 0) : day + 1;
    }
    const std::string path = benchDir().file("journal-" + std::to_string(records) + ".db");
    builder.writeTo(path);
    return paths.emplace(records, path).first->second;
}

void BM_OpenJournal(benchmark::State& state) {
    const std::string& path = journalOf(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        Journal journal(path, benchCipher());
        benchmark::DoNotOptimize(journal.index().data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OpenJournal)->Arg(3650)->Arg(100000)->Unit(benchmark::kMillisecond);

// The floor: open, then per header one pread of 64 bytes and one decryption,
// stepping over the body; close.
void BM_BareHeaderLoop(benchmark::State& state) {
    const std::string& path = journalOf(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        std::uint64_t offset = 0;
        std::size_t headers = 0;
        std::uint8_t raw[HEADER_SIZE];
        while (::pread(fd, raw, HEADER_SIZE, static_cast<off_t>(offset)) == HEADER_SIZE) {
            benchCipher().decrypt(raw, raw, HEADER_SIZE / CIPHER_BLOCK_SIZE);
            const std::uint32_t allocated = raw[28] | raw[29] << 8 | raw[30] << 16 | raw[31] << 24;
            offset += HEADER_SIZE + allocated;
            ++headers;
        }
        ::close(fd);
        benchmark::DoNotOptimize(headers);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BareHeaderLoop)->Arg(3650)->Arg(100000)->Unit(benchmark::kMillisecond);

// A day of `range(0)` bytes rewritten in place, as a power cut cannot tear
// it: the copy written behind the last record and synced, written in place
// and synced, the copy behind cut off and the cut synced. Compare with
// BM_BareRewriteInPlace, a single write and sync, as saves were before.
void BM_WriteRecordInPlace(benchmark::State& state) {
    const std::string path = benchDir().file("in-place.db");
    ::unlink(path.c_str());
    Journal journal(path, benchCipher());
    journal.seekDay(makeDayKey(2024, 100));
    const Bytes text = textBytes(std::string(static_cast<std::size_t>(state.range(0)) - 1, 't'));
    for (auto _ : state) {
        journal.writeRecord(DAY_TEXT_TYPE, 0, text.data(), static_cast<std::uint32_t>(text.size()));
    }
}
BENCHMARK(BM_WriteRecordInPlace)->Arg(TEXT_LENGTH)->Arg(64 * 1024)->Unit(benchmark::kMicrosecond);

// The save in place before the copy behind it: one positioned write of the
// whole encrypted copy and one fdatasync, on a file of the same size.
void BM_BareRewriteInPlace(benchmark::State& state) {
    const std::string path = benchDir().file("bare-in-place.db");
    const auto length = static_cast<std::uint32_t>(state.range(0));
    RecordFileBuilder builder(benchCipher());
    builder.addText(makeDayKey(2024, 100), std::string(length - 1, 't'));
    builder.writeTo(path);
    const Bytes copy = builder.bytes();
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    Bytes plain(copy.size());
    for (auto _ : state) {
        plain = decryptAll(benchCipher(), copy);  // what the journal lays out and encrypts
        benchCipher().encrypt(plain.data(), plain.data(), static_cast<std::int32_t>(plain.size() / CIPHER_BLOCK_SIZE));
        if (::pwrite(fd, plain.data(), plain.size(), 0) != static_cast<ssize_t>(plain.size()) || ::fdatasync(fd) != 0) {
            state.SkipWithError("write failed");
        }
    }
    ::close(fd);
}
BENCHMARK(BM_BareRewriteInPlace)->Arg(TEXT_LENGTH)->Arg(64 * 1024)->Unit(benchmark::kMicrosecond);

// A year of daily writing with autosave: each day a text typed up to 2 KB,
// saved 300 times on the way (as autosave does at least once a minute), the
// next day begun fresh. Reports the journal's size against its live size
// (the records' headers and bodies that the index points to). On tmpfs
// where there is one: the sizes do not depend on the medium, the time does.
void BM_YearOfAutosave(benchmark::State& state) {
    constexpr int DAYS = 365;
    constexpr int SAVES = 300;
    constexpr std::size_t TEXT = 2048;
    const std::string folder = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : benchDir().path();
    const std::string path = folder + "/velk-year-" + std::to_string(::getpid()) + ".db";
    double fileSize = 0;
    double liveSize = 0;
    for (auto _ : state) {
        ::unlink(path.c_str());
        {
            Journal journal(path, benchCipher());
            for (int day = 0; day < DAYS; ++day) {
                journal.seekDay(makeDayKey(2025, static_cast<unsigned>(day)));
                for (int save = 1; save <= SAVES; ++save) {
                    const Bytes text = textBytes(std::string(TEXT * static_cast<std::size_t>(save) / SAVES - 1, 'w'));
                    journal.writeRecord(DAY_TEXT_TYPE, 0, text.data(), static_cast<std::uint32_t>(text.size()));
                }
            }
        }
        fileSize = static_cast<double>(fileSizeOf(path));
        Journal reopened(path, benchCipher());
        liveSize = 0;
        for (const IndexEntry& entry : reopened.index()) {
            reopened.seekDay(entry.dayKey);
            liveSize += HEADER_SIZE + newCopyBody(reopened.recordLength(DAY_TEXT_TYPE, 0)) - GROWTH_RESERVE;
        }
    }
    ::unlink(path.c_str());
    state.counters["file_MB"] = fileSize / 1e6;
    state.counters["live_MB"] = liveSize / 1e6;
    state.counters["file_per_live"] = fileSize / liveSize;
}
BENCHMARK(BM_YearOfAutosave)->Iterations(1)->Unit(benchmark::kSecond);

// Each iteration moves a record of its own day: 10 bytes written untimed,
// then 300 bytes, which no longer fit.
void BM_WriteRecordMove(benchmark::State& state) {
    const std::string path = benchDir().file("move.db");
    ::unlink(path.c_str());
    Journal journal(path, benchCipher());
    const Bytes small = textBytes("123456789");
    const Bytes large(300, 'L');
    DayKey day = makeDayKey(2024, 0);
    for (auto _ : state) {
        state.PauseTiming();
        journal.seekDay(day++);
        journal.writeRecord(DAY_TEXT_TYPE, 0, small.data(), static_cast<std::uint32_t>(small.size()));
        state.ResumeTiming();
        journal.writeRecord(DAY_TEXT_TYPE, 0, large.data(), static_cast<std::uint32_t>(large.size()));
    }
}
BENCHMARK(BM_WriteRecordMove)->Unit(benchmark::kMicrosecond);

// The looks at the file that come with every write (two stats of the path,
// three of the held file); compare with BM_WriteRecordInPlace.
void BM_PathCheck(benchmark::State& state) {
    const std::string path = benchDir().file("checked.db");
    ::unlink(path.c_str());
    JournalRep journal(path, benchCipher());
    for (auto _ : state) {
        // Before the write: the held file as the journal left it, and the
        // path still naming it; after it: the state noted, the path again.
        const bool before = journal.heldBytesUnchanged() && journal.pathNamesHeldFile() && journal.heldFileUntouched();
        journal.noteFileState();
        benchmark::DoNotOptimize(before && journal.pathNamesHeldFile());
    }
}
BENCHMARK(BM_PathCheck)->Unit(benchmark::kMicrosecond);

// 100,000 days of 50 to 1,000 bytes (525 on average): 85 MB.
const std::string& largeJournal() {
    static const std::string path = [] {
        RecordFileBuilder builder(benchCipher());
        for (std::size_t i = 0; i < 100000; ++i) {
            const std::size_t length = 50 + (i * 7919) % 951;
            builder.addText(makeDayKey(1800 + static_cast<unsigned>(i / 365), static_cast<unsigned>(i % 365)),
                            std::string(length, static_cast<char>('a' + i % 26)));
        }
        const std::string at = benchDir().file("large.db");
        builder.writeTo(at);
        return at;
    }();
    return path;
}

// One backup per iteration, the previous one removed untimed: copy, fsync,
// rename, folder fsync.
void BM_BackUpLargeJournal(benchmark::State& state) {
    const std::string& source = largeJournal();
    const std::string root = benchDir().file("backups");
    const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    BackupFolder folder(root, source);
    for (auto _ : state) {
        state.PauseTiming();
        for (const BackupFile& backup : folder.list()) ::unlink(backup.path.c_str());
        state.ResumeTiming();
        folder.backUp(fd, makeDayKey(2026, 100));
    }
    ::close(fd);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fileSizeOf(source)));
}
BENCHMARK(BM_BackUpLargeJournal)->Unit(benchmark::kMillisecond)->UseRealTime();

// The backup brought up to date when velk closes after saving, for a
// journal of ten years (3,650 days of 200 bytes).
void BM_RefreshBackupTenYears(benchmark::State& state) {
    const std::string& source = journalOf(3650);
    const std::string root = benchDir().file("refreshed");
    const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    BackupFolder folder(root, source);
    folder.backUp(fd, makeDayKey(2026, 100));
    for (auto _ : state) folder.refresh(fd, makeDayKey(2026, 100));
    ::close(fd);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fileSizeOf(source)));
}
BENCHMARK(BM_RefreshBackupTenYears)->Unit(benchmark::kMillisecond)->UseRealTime();

// The yardstick: `cp --reflink=auto` of the same file, which does not sync;
// and the same followed by `sync` of the copy, which is what a backup must do.
void BM_CpReflinkAuto(benchmark::State& state) {
    const std::string& source = largeJournal();
    const std::string target = benchDir().file("cp-copy.db");
    const bool sync = state.range(0) != 0;
    const std::string command = "cp --reflink=auto '" + source + "' '" + target + "'" +
                                (sync ? " && sync '" + target + "'" : "");
    for (auto _ : state) {
        state.PauseTiming();
        ::unlink(target.c_str());
        state.ResumeTiming();
        if (std::system(command.c_str()) != 0) state.SkipWithError("cp failed");
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fileSizeOf(source)));
}
BENCHMARK(BM_CpReflinkAuto)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace velk

BENCHMARK_MAIN();
