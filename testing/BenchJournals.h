#pragma once

// Journals of 1,000 to 1,000,000 days for the benchmarks, each built once
// and kept in a cache folder ($VELK_BENCH_CACHE, else
// $XDG_CACHE_HOME/velk-bench, else ~/.cache/velk-bench): the largest takes
// over a gigabyte and some seconds to make.
//
// Texts of 100 to 2,000 bytes (more short ones than long), of English words
// as often as prose has them, 1.5 % of words with letters past ASCII or a
// typographic quote, in lines of up to 72 characters and paragraphs; one day
// in three has a dead older copy before its live one, so that a quarter of
// the records are dead. Days from 1 January of year 1 on, one after another.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velk::bench {

inline constexpr char16_t PASSWORD[] = u"benchmark";
inline constexpr const char* PASSWORD_LINE = "benchmark\n";

// A word that the journals never hold, and one that most days hold.
inline constexpr const char* WORD_NOWHERE = "zebra";
inline constexpr const char* COMMON_WORD = "morning";

struct ScaledJournal {
    std::string path;
    std::uint64_t liveBytes = 0;  // of the live records: what compact writes
};

// The journal of `days` days, built if the cache lacks it.
const ScaledJournal& scaledJournal(int days);

// Its JSON export (velk-tool export --format json), made once beside it.
const std::string& scaledExport(int days);

// The cache folder, created if need be.
std::string cacheFolder();

// Where the files that a benchmark writes go: $VELK_BENCH_DIR, else $TMPDIR,
// else /tmp. What a sync costs depends on the file system there.
std::string workFolder();

// One in-process velk-tool run with the password on a pipe and the output
// thrown away; its exit code.
int runCommand(std::vector<std::string> arguments);

// velk-tool itself run with the password on descriptor 3 (`--password-fd 3`
// goes behind the command name) and its output thrown away; its exit code,
// and in peakKiB the most memory it held (GNU time tells; 0 without it).
int runProgram(std::vector<std::string> arguments, long* peakKiB = nullptr);

// Floors: the file read in 1 MiB runs and decrypted, with `word` looked for
// in the plaintext; the same without decrypting (empty word: no scan). They
// return the bytes read.
std::uint64_t readDecryptScan(const std::string& path, std::string_view word);
std::uint64_t plainRead(const std::string& path);
// The file read, its first `toWrite` bytes written to a new file in the
// work folder, synced and removed. Returns the bytes read.
std::uint64_t readWriteSync(const std::string& path, std::uint64_t toWrite);

}  // namespace velk::bench
