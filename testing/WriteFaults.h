#pragma once

// Kills and write errors on demand, for testing every path that writes a
// journal or replaces a file.
//
// WriteFaults.cpp defines the write-class calls of the C library under their
// own names and hands each on to the real one (dlsym(RTLD_NEXT)): write,
// writev, pwrite, pwritev, pwritev2 (and their *64 names), ftruncate,
// truncate, fallocate, posix_fallocate, fsync, fdatasync, sync_file_range,
// copy_file_range, sendfile, rename, renameat, renameat2, link, linkat,
// unlink, unlinkat, mkdir, mkdirat, fchmod, fchown, ioctl(FICLONE,
// FICLONERANGE), and open/openat with O_TRUNC or O_TMPFILE. Calls on pipes,
// terminals and sockets are not counted; calls on regular files, folders and
// paths are, numbered 1, 2, ... from arm() on. A plan acts on call number
// `at`: kill the process (SIGKILL, before the call does anything), fail it
// with an errno, or let it write the first half of its bytes and fail the
// calls after it (a write that breaks off part-way, as EIO and a full
// copy-on-write disk do).
//
// Two forms:
// - Linked into a test executable: target_link_libraries(T PRIVATE
//   velk_write_faults) (an object library, so that its definitions take the
//   place of libc's for the whole program). Then arm()/disarm() below, or the
//   runners of FaultRuns.h, which kill a forked child or a real program
//   before each of its writes.
// - As LD_PRELOAD library (velk_write_faults_preload), for real velk and
//   velk-tool binaries (FaultRuns.h's runProgram sets it up, also under
//   ASan), controlled by the environment:
//     VELK_WRITE_FAULT=kill:N | fail:N:ERRNO[:TIMES] | short:N:ERRNO[:TIMES]
//         ERRNO is ENOSPC, EIO, EFBIG, EDQUOT, EROFS or a number.
//     VELK_WRITE_FAULT_BELOW=/abs/folder   count only calls on files below it
//     VELK_WRITE_FAULT_LOG=/abs/file       append "N call path" per counted call
//     VELK_WRITE_FAULT_NO_TMPFILE=1        as on a file system without unnamed
//         files: every open with O_TMPFILE (below the folder) fails with
//         EOPNOTSUPP, uncounted, so that the named fallback runs anywhere
//     VELK_WRITE_TRACE=/abs/file           record what every call below the
//         folder did, for the crash states of CrashStates.h (CrashTrace.h)
//   A test executable that links the objects reads the same variables at
//   start, so it can be driven that way too.
//
// Counting is per process: a program that a run executes counts anew.
// Give the folder as a real path (no symbolic links): names are compared as
// text. Calls the C library makes internally (stdio's own writes, mkstemp's
// open) do not pass through here.

#include <string>
#include <vector>

namespace velk::writefaults {

enum class Fault {
    None,           // count only
    Kill,           // SIGKILL before call `at`
    Fail,           // calls at .. at+times-1 fail with `error`, writing nothing
    ShortThenFail,  // call `at` writes half its bytes, the `times` calls after it fail
};

struct Plan {
    Fault fault = Fault::None;
    int at = 0;
    int error = 0;
    int times = 1;
    std::string below;  // empty: every regular file, folder and path counts
    std::string log;    // empty: no log file
    bool noUnnamedFiles = false;  // O_TMPFILE opens fail with EOPNOTSUPP, uncounted
    std::string trace;  // empty: no trace; else the file that records every call (CrashTrace.h)
};

// Plans, shortly. below: count only calls on files below this folder.
Plan countCalls(const std::string& below = "");
Plan killBefore(int at, const std::string& below = "");
Plan failCall(int at, int error, const std::string& below = "", int times = 1);
Plan cutCall(int at, int error, const std::string& below = "", int times = 1);  // ShortThenFail

// Counting starts anew at each arm(); disarm() lets every call through uncounted.
void arm(const Plan& plan);
void disarm();
// Counted calls since arm(), and their names ("pwrite", "fdatasync", ...).
int callsSeen();
std::vector<std::string> callNames();

// For VELK_WRITE_FAULT: "kill:3", "fail:2:ENOSPC", "short:1:EIO:2".
std::string planText(const Plan& plan);
// Parses planText's form; false when it is not one.
bool parsePlan(const std::string& text, Plan& plan);

}  // namespace velk::writefaults
