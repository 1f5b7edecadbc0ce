// The write-class calls of the C library, counted and, by plan, failed or
// preceded by SIGKILL. See WriteFaults.h. Nothing here allocates on the path
// of a call, so that a call from a signal handler stays safe.

// The C library's checking wrappers (_FORTIFY_SOURCE) would stand in the
// way of defining the functions they wrap.
#undef _FORTIFY_SOURCE

#include "WriteFaults.h"

#include "CrashTraceRecorder.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <stdio.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace velk::writefaults {

namespace {

// Bounds the table of names, which is fixed so that noting a call allocates nothing. Calls beyond
// it are still counted, logged and judged; only callNames leaves them out.
constexpr int MAX_NAMED_CALLS = 8192;

// Guards the plain variables below: arm() stores true with release order after it has filled them,
// and the judging functions load it with acquire order, so a thread that sees true also sees the
// whole plan.
std::atomic<bool> armed{false};
std::atomic<int> counted{0};
Fault fault = Fault::None;
// A call number counted from 1, as judge gives them out; the first counted call after arm() is
// number 1.
int faultAt = 0;
int faultError = 0;
int faultTimes = 1;
// Kept without trailing slashes and compared byte for byte with the resolved target of a call;
// empty means that calls anywhere count.
char countedFolder[PATH_MAX] = "";
std::size_t countedFolderLength = 0;
int logFd = -1;
bool noUnnamedFiles = false;
// Holds the pointers it is given, not copies, so a name passed to judge must be a string literal
// or live as long.
const char* names[MAX_NAMED_CALLS];

template <typename F>
F real(const char* name) {
    // RTLD_NEXT searches the objects after this one, so it finds the C library's function and not
    // the replacement defined below under the same name.
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// The real functions this file needs for itself, looked up once.
using WriteFunction = ssize_t (*)(int, const void*, size_t);
using OpenFunction = int (*)(const char*, int, ...);
// Writing and opening by these pointers keeps this file's own log and messages out of the count,
// and keeps judge from calling itself through write.
struct Reals {
    WriteFunction write = real<WriteFunction>("write");
    OpenFunction open = real<OpenFunction>("open");
};
const Reals& reals() {
    // Made on first use, because the constructor that reads the environment can need it before
    // other static objects are set up.
    static const Reals found;
    return found;
}

bool startsWithBelow(const char* path) {
    if (countedFolderLength == 0) return true;
    // The character after the prefix decides: with /tmp/a chosen, /tmp/a and /tmp/a/x match but
    // /tmp/ab does not. It is read only after the prefix matched, so it lies within the string.
    return std::strncmp(path, countedFolder, countedFolderLength) == 0 &&
           (path[countedFolderLength] == '/' || path[countedFolderLength] == '\0');
}

using crashtrace::absolutePath;
using crashtrace::fdTarget;

void logCall(int n, const char* name, const char* target) {
    if (logFd < 0) return;
    char line[PATH_MAX + 64];
    const int length = std::snprintf(line, sizeof line, "%d %s %s\n", n, name, target);
    // snprintf returns the length that the full line would have had, so a line that was cut is
    // written only as far as the buffer holds it.
    if (length > 0) (void)reals().write(logFd, line, static_cast<std::size_t>(std::min<int>(length, sizeof line - 1)));
}

// What an interposed call does next: hand on unchanged, return the planned error without reaching
// the real function, or hand on half the bytes. Calls that cannot be done by half treat Short as
// Fail.
enum class Verdict { Proceed, Fail, Short };

// `number`, when given, gets the call's number in the count.
Verdict judge(const char* name, const char* target, int* number) {
    // One atomic step gives each call its own number, even when several threads write at once.
    const int n = counted.fetch_add(1) + 1;
    if (number != nullptr) *number = n;
    if (n <= MAX_NAMED_CALLS) names[n - 1] = name;
    logCall(n, name, target);
    if (fault == Fault::None || n < faultAt) return Verdict::Proceed;
    if (fault == Fault::Kill) {
        // The signal comes before the real call but after the log line, so the last line of the
        // log names the call that did not happen.
        if (n == faultAt) ::kill(::getpid(), SIGKILL);
        return Verdict::Proceed;
    }
    // With faultAt 5 and faultTimes 2, call 5 is cut short, calls 6 and 7 fail and call 8 goes
    // through again.
    if (fault == Fault::ShortThenFail) {
        if (n == faultAt) return Verdict::Short;
        return n <= faultAt + faultTimes ? Verdict::Fail : Verdict::Proceed;
    }
    // With faultAt 5 and faultTimes 2, calls 5 and 6 fail and call 7 goes through again.
    return n < faultAt + faultTimes ? Verdict::Fail : Verdict::Proceed;
}

// Calls on a descriptor count when it is a regular file or a folder below the chosen one.
Verdict judgeFd(const char* name, int fd, int* number = nullptr) {
    // An uncounted call leaves *number alone, so the 0 that callers start with goes on to mean
    // "not counted".
    if (!armed.load(std::memory_order_acquire)) return Verdict::Proceed;
    struct stat status {};
    // Output to pipes, sockets and terminals does not shift the numbers. A bad descriptor proceeds
    // as well, so that the real call reports its own error.
    if (::fstat(fd, &status) != 0 || !(S_ISREG(status.st_mode) || S_ISDIR(status.st_mode))) {
        return Verdict::Proceed;
    }
    char target[PATH_MAX];
    fdTarget(fd, target, sizeof target);
    if (!startsWithBelow(target)) return Verdict::Proceed;
    return judge(name, target, number);
}

Verdict judgePath(const char* name, int dirfd, const char* path, int* number = nullptr) {
    // A null path is left to the real function, as there is nothing to resolve or compare.
    if (!armed.load(std::memory_order_acquire) || path == nullptr) return Verdict::Proceed;
    char target[PATH_MAX];
    absolutePath(dirfd, path, target, sizeof target);
    if (!startsWithBelow(target)) return Verdict::Proceed;
    return judge(name, target, number);
}

// A file system without unnamed files refuses them so.
bool refusesUnnamedFile(int dirfd, const char* path, int flags) {
    // O_TMPFILE contains the bit of O_DIRECTORY, so the whole mask must match; testing for any
    // common bit would also catch a plain open of a folder.
    if (!noUnnamedFiles || (flags & O_TMPFILE) != O_TMPFILE || !armed.load(std::memory_order_acquire)) return false;
    char target[PATH_MAX];
    absolutePath(dirfd, path, target, sizeof target);
    return startsWithBelow(target);
}

// A two-path call counts once, when either path lies below the folder.
Verdict judgePaths(const char* name, int fromDir, const char* from, int toDir, const char* to,
                   int* number = nullptr) {
    if (!armed.load(std::memory_order_acquire)) return Verdict::Proceed;
    char first[PATH_MAX];
    char second[PATH_MAX];
    absolutePath(fromDir, from, first, sizeof first);
    absolutePath(toDir, to, second, sizeof second);
    if (!startsWithBelow(first) && !startsWithBelow(second)) return Verdict::Proceed;
    // The log shows the destination, even when only the source lies below the folder.
    return judge(name, second, number);
}

// Gives the usual failure of a C library call: the planned error in errno and -1 as the result.
int failed() {
    errno = faultError;
    return -1;
}

// Half, rounded down, but never 0 for a call that has bytes: 10 gives 5, 5 gives 2, and 1 stays 1,
// so a one-byte write is done whole even under a short verdict.
std::size_t half(std::size_t count) { return count / 2 > 0 ? count / 2 : count; }

// Takes a listed name or a positive decimal number: "EIO" gives EIO and "28" gives 28. Anything
// else, such as "5x" or an unlisted name, gives 0, which parsePlan refuses.
int errorNamed(const std::string& text) {
    static const struct {
        const char* name;
        int value;
    } known[] = {{"ENOSPC", ENOSPC}, {"EIO", EIO}, {"EFBIG", EFBIG}, {"EDQUOT", EDQUOT}, {"EROFS", EROFS}};
    for (const auto& k : known) {
        if (text == k.name) return k.value;
    }
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    return end != text.c_str() && *end == '\0' && value > 0 ? static_cast<int>(value) : 0;
}

// The inverse of errorNamed: an unlisted error is written as its number, which errorNamed reads
// back, so the text of a plan can be parsed again.
std::string errorName(int error) {
    switch (error) {
        case ENOSPC: return "ENOSPC";
        case EIO: return "EIO";
        case EFBIG: return "EFBIG";
        case EDQUOT: return "EDQUOT";
        case EROFS: return "EROFS";
        default: return std::to_string(error);
    }
}

// The environment's plan, for programs run under LD_PRELOAD.
__attribute__((constructor)) void armFromEnvironment() {
    // Runs when the library is loaded, before the program's main, so the count takes in what the
    // program writes from its start.
    const char* text = std::getenv("VELK_WRITE_FAULT");
    const char* folder = std::getenv("VELK_WRITE_FAULT_BELOW");
    const char* log = std::getenv("VELK_WRITE_FAULT_LOG");
    const char* noTmpfile = std::getenv("VELK_WRITE_FAULT_NO_TMPFILE");
    const char* trace = std::getenv("VELK_WRITE_TRACE");
    // The folder and the refusal of unnamed files only shape a plan; set without a fault, a log or
    // a trace, they arm nothing.
    if (text == nullptr && log == nullptr && trace == nullptr) return;
    Plan plan;
    // A plan that cannot be read ends the process here, since a run without its fault would look
    // like a passed test. _Exit leaves out exit handlers, so nothing else of the program runs.
    if (text != nullptr && !parsePlan(text, plan)) {
        static const char message[] = "VELK_WRITE_FAULT: not a plan\n";
        (void)reals().write(2, message, sizeof message - 1);
        std::_Exit(125);
    }
    if (folder != nullptr) plan.below = folder;
    if (log != nullptr) plan.log = log;
    if (trace != nullptr) plan.trace = trace;
    plan.noUnnamedFiles = noTmpfile != nullptr && std::strcmp(noTmpfile, "1") == 0;
    arm(plan);
}

}  // namespace

// The other makers build on this one, killBefore and failCall directly and cutCall through
// failCall, so what is set here holds for their plans too.
Plan countCalls(const std::string& below) {
    Plan plan;
    plan.below = below;
    return plan;
}

Plan killBefore(int at, const std::string& below) {
    Plan plan = countCalls(below);
    plan.fault = Fault::Kill;
    plan.at = at;
    return plan;
}

// The calls from `at` to `at + times - 1` fail with `error`; later ones go through.
Plan failCall(int at, int error, const std::string& below, int times) {
    Plan plan = countCalls(below);
    plan.fault = Fault::Fail;
    plan.at = at;
    plan.error = error;
    plan.times = times;
    return plan;
}

// Here `times` counts the failures after the cut call: at 3 with times 2, call 3 is halved and
// calls 4 and 5 fail. If call 3 is one that cannot be halved, such as fsync, it fails itself.
Plan cutCall(int at, int error, const std::string& below, int times) {
    Plan plan = failCall(at, error, below, times);
    plan.fault = Fault::ShortThenFail;
    return plan;
}

void arm(const Plan& plan) {
    // Calls that begin from here on pass uncounted while the plan is replaced. One already past
    // its check is not waited for, so no other thread should be writing below the folder at this
    // moment.
    armed.store(false, std::memory_order_release);
    if (logFd >= 0) ::close(logFd);
    // Opened for appending, so a log that exists is continued, although the numbers in it start
    // again at 1.
    logFd = plan.log.empty() ? -1 : reals().open(plan.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    std::snprintf(countedFolder, sizeof countedFolder, "%s", plan.below.c_str());
    // Trailing slashes go, because startsWithBelow expects the slash right after the prefix:
    // "/tmp/a//" becomes "/tmp/a".
    countedFolderLength = std::strlen(countedFolder);
    while (countedFolderLength > 1 && countedFolder[countedFolderLength - 1] == '/') countedFolder[--countedFolderLength] = '\0';
    fault = plan.fault;
    faultAt = plan.at;
    faultError = plan.error;
    faultTimes = plan.times;
    noUnnamedFiles = plan.noUnnamedFiles;
    counted.store(0);
    // The recorder is started while calls still pass unjudged, so its own opening and writing take
    // no numbers. It gets the folder as trimmed above. Failing to start ends the process, in a
    // test program as well as under LD_PRELOAD.
    if (!plan.trace.empty() && !crashtrace::startRecording(plan.trace.c_str(), countedFolder)) {
        static const char message[] = "VELK_WRITE_TRACE: the trace cannot be written\n";
        (void)reals().write(2, message, sizeof message - 1);
        std::_Exit(125);
    }
    // Must stay the last step: everything stored above becomes visible to other threads with it.
    armed.store(true, std::memory_order_release);
}

// Leaves the count and the names as they are, so that callsSeen and callNames can be asked after
// the run; the next arm() resets the count.
void disarm() {
    armed.store(false, std::memory_order_release);
    crashtrace::stopRecording();
    if (logFd >= 0) ::close(logFd);
    logFd = -1;
}

int callsSeen() { return counted.load(); }

std::vector<std::string> callNames() {
    std::vector<std::string> seen;
    // The count can exceed the table, so it is capped. Call number k stands at index k - 1.
    const int n = std::min(callsSeen(), MAX_NAMED_CALLS);
    for (int i = 0; i < n; ++i) seen.emplace_back(names[i]);
    return seen;
}

// Gives the fault part of a plan in the form that parsePlan reads, for example "fail:3:ENOSPC:1".
// The folder, log and trace are not part of the text.
std::string planText(const Plan& plan) {
    switch (plan.fault) {
        case Fault::None: return "none";
        case Fault::Kill: return "kill:" + std::to_string(plan.at);
        case Fault::Fail:
            return "fail:" + std::to_string(plan.at) + ":" + errorName(plan.error) + ":" + std::to_string(plan.times);
        case Fault::ShortThenFail:
            return "short:" + std::to_string(plan.at) + ":" + errorName(plan.error) + ":" + std::to_string(plan.times);
    }
    return "none";
}

// Reads "none", "kill:N", "fail:N:ERROR[:TIMES]" or "short:N:ERROR[:TIMES]" and sets only the
// fields of the fault. When it returns false some of them may have changed already, so the plan
// should not be used then.
bool parsePlan(const std::string& text, Plan& plan) {
    std::vector<std::string> parts;
    for (std::size_t start = 0;;) {
        const std::size_t colon = text.find(':', start);
        // For the last part colon is npos and the length becomes huge, which substr cuts to the
        // rest of the text. A colon at the end gives an empty last part, which the number check
        // refuses.
        parts.push_back(text.substr(start, colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    const auto number = [](const std::string& s, int& out) {
        char* end = nullptr;
        const long value = std::strtol(s.c_str(), &end, 10);
        out = static_cast<int>(value);
        // Refuses 0, negative numbers, text after the digits and anything from INT_MAX up. `out`
        // is written even then, so only the result tells whether it counts.
        return end != s.c_str() && *end == '\0' && value > 0 && value < INT_MAX;
    };
    if (parts.size() == 1 && parts[0] == "none") {
        plan.fault = Fault::None;
        return true;
    }
    if (parts.size() == 2 && parts[0] == "kill") {
        plan.fault = Fault::Kill;
        return number(parts[1], plan.at);
    }
    if ((parts.size() == 3 || parts.size() == 4) && (parts[0] == "fail" || parts[0] == "short")) {
        plan.fault = parts[0] == "fail" ? Fault::Fail : Fault::ShortThenFail;
        plan.error = errorNamed(parts[2]);
        plan.times = 1;
        // The times are parsed only when a fourth part is there; "fail:3:EIO" keeps the 1 set
        // above.
        return number(parts[1], plan.at) && plan.error != 0 && (parts.size() == 3 || number(parts[3], plan.times));
    }
    return false;
}

}  // namespace velk::writefaults

// The interposed calls. Each asks first, then hands on to the real function;
// while a trace is recorded, what a counted call did goes to it afterwards.

using velk::writefaults::Verdict;
using velk::writefaults::failed;
using velk::writefaults::half;
using velk::writefaults::judgeFd;
using velk::writefaults::judgePath;
using velk::writefaults::judgePaths;
using velk::writefaults::real;
using velk::writefaults::refusesUnnamedFile;
namespace trace = velk::crashtrace;

// Looks the real function up at the first call and keeps it for later ones. The type comes from
// the declaration itself, so the 64-bit variants get their own signature.
#define VELK_REAL(name) static const auto realFn = real<decltype(&name)>(#name)

namespace {

// A number of 0 means that the call was not counted, and such a call is not traced here either.
bool traced(int number) { return number > 0 && trace::recording(); }

// Where a write without an offset of its own begins, when it is traced.
std::int64_t startOf(int number, int fd) { return traced(number) ? trace::positionBefore(fd) : 0; }

// A plain write, traced once it wrote.
template <typename Call>
ssize_t plainWrite(const char* name, int fd, const void* buffer, size_t count, std::int64_t offset, bool positioned,
                   Call call) {
    int number = 0;
    const Verdict v = judgeFd(name, fd, &number);
    if (v == Verdict::Fail) return failed();
    // Asked before the write, which moves the file position. A flag tells the two kinds apart, so
    // whatever offset a pwrite caller gave reaches the real function unchanged.
    if (!positioned) offset = startOf(number, fd);
    const ssize_t written = call(v == Verdict::Short ? half(count) : count);
    // Goes by the bytes really written, which can be fewer than asked for even without a fault; a
    // failed or empty write leaves no trace.
    if (written > 0 && traced(number)) {
        const struct iovec part = {const_cast<void*>(buffer), static_cast<std::size_t>(written)};
        trace::recordWrite(name, number, fd, offset, &part, 1, static_cast<std::size_t>(written));
    }
    return written;
}

}  // namespace

extern "C" {

ssize_t write(int fd, const void* buffer, size_t count) {
    VELK_REAL(write);
    return plainWrite("write", fd, buffer, count, 0, false, [&](size_t n) { return realFn(fd, buffer, n); });
}

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
    VELK_REAL(pwrite);
    return plainWrite("pwrite", fd, buffer, count, offset, true, [&](size_t n) { return realFn(fd, buffer, n, offset); });
}

ssize_t pwrite64(int fd, const void* buffer, size_t count, off64_t offset) {
    VELK_REAL(pwrite64);
    // Counted under the same name as pwrite, so that logs and callNames do not depend on which
    // variant a program was built to call.
    return plainWrite("pwrite", fd, buffer, count, offset, true, [&](size_t n) { return realFn(fd, buffer, n, offset); });
}

}  // extern "C"

namespace {

// The vectored writes: a short one writes the first half of all the bytes.
// offset -1: at the file position.
template <typename Call>
ssize_t vectored(const char* name, int fd, const struct iovec* iov, int count, std::int64_t offset, Call call) {
    int number = 0;
    const Verdict v = judgeFd(name, fd, &number);
    if (v == Verdict::Fail) return failed();
    // Must come before the call, which moves the position that startOf reads.
    if (offset < 0) offset = startOf(number, fd);
    ssize_t written = 0;
    if (v != Verdict::Short) {
        written = call(iov, count);
    } else {
        // On the stack, as the caller's array must not be changed and nothing may be allocated
        // here.
        struct iovec cut[IOV_MAX];
        std::size_t total = 0;
        for (int i = 0; i < count; ++i) total += iov[i].iov_len;
        std::size_t left = half(total);
        int n = 0;
        // Takes whole parts while they fit and shortens the last one: parts of 10, 30 and 8 bytes
        // make 48, so 24 are left to write, as 10 and then 14 of the second.
        for (int i = 0; i < count && i < IOV_MAX && left > 0; ++i) {
            cut[n] = iov[i];
            cut[n].iov_len = std::min(left, iov[i].iov_len);
            left -= cut[n].iov_len;
            ++n;
        }
        written = call(cut, n);
    }
    if (written > 0 && traced(number)) {
        // The caller's own array serves for a cut write too, since the cut is a prefix of it and
        // `written` says how far it went.
        trace::recordWrite(name, number, fd, offset, iov, count, static_cast<std::size_t>(written));
    }
    return written;
}

}  // namespace

extern "C" {

ssize_t writev(int fd, const struct iovec* iov, int count) {
    VELK_REAL(writev);
    return vectored("writev", fd, iov, count, -1, [&](const iovec* v, int n) { return realFn(fd, v, n); });
}

ssize_t pwritev(int fd, const struct iovec* iov, int count, off_t offset) {
    VELK_REAL(pwritev);
    return vectored("pwritev", fd, iov, count, offset, [&](const iovec* v, int n) { return realFn(fd, v, n, offset); });
}

ssize_t pwritev64(int fd, const struct iovec* iov, int count, off64_t offset) {
    VELK_REAL(pwritev64);
    return vectored("pwritev", fd, iov, count, offset, [&](const iovec* v, int n) { return realFn(fd, v, n, offset); });
}

// An offset of -1 writes at the file position, as writev does.
ssize_t pwritev2(int fd, const struct iovec* iov, int count, off_t offset, int flags) {
    VELK_REAL(pwritev2);
    return vectored("pwritev", fd, iov, count, offset,
                    [&](const iovec* v, int n) { return realFn(fd, v, n, offset, flags); });
}

ssize_t pwritev64v2(int fd, const struct iovec* iov, int count, off64_t offset, int flags) {
    VELK_REAL(pwritev64v2);
    return vectored("pwritev", fd, iov, count, offset,
                    [&](const iovec* v, int n) { return realFn(fd, v, n, offset, flags); });
}

ssize_t copy_file_range(int inFd, off64_t* inOffset, int outFd, off64_t* outOffset, size_t length,
                        unsigned int flags) {
    VELK_REAL(copy_file_range);
    int number = 0;
    // Only the destination is judged; the source is just read.
    const Verdict v = judgeFd("copy_file_range", outFd, &number);
    if (v == Verdict::Fail) return failed();
    // The real call advances *outOffset, so the start has to be taken beforehand.
    const std::int64_t at = outOffset != nullptr ? *outOffset : startOf(number, outFd);
    const ssize_t copied = realFn(inFd, inOffset, outFd, outOffset, v == Verdict::Short ? half(length) : length, flags);
    if (copied > 0 && traced(number)) {
        trace::recordCopy("copy_file_range", number, outFd, at, static_cast<std::size_t>(copied));
    }
    return copied;
}

ssize_t sendfile(int outFd, int inFd, off_t* offset, size_t count) __THROW {
    VELK_REAL(sendfile);
    int number = 0;
    const Verdict v = judgeFd("sendfile", outFd, &number);
    if (v == Verdict::Fail) return failed();
    // The offset argument belongs to the input file; the output always begins at the position of
    // outFd.
    const std::int64_t at = startOf(number, outFd);
    const ssize_t copied = realFn(outFd, inFd, offset, v == Verdict::Short ? half(count) : count);
    if (copied > 0 && traced(number)) trace::recordCopy("sendfile", number, outFd, at, static_cast<std::size_t>(copied));
    return copied;
}

ssize_t sendfile64(int outFd, int inFd, off64_t* offset, size_t count) __THROW {
    VELK_REAL(sendfile64);
    int number = 0;
    const Verdict v = judgeFd("sendfile", outFd, &number);
    if (v == Verdict::Fail) return failed();
    const std::int64_t at = startOf(number, outFd);
    const ssize_t copied = realFn(outFd, inFd, offset, v == Verdict::Short ? half(count) : count);
    if (copied > 0 && traced(number)) trace::recordCopy("sendfile", number, outFd, at, static_cast<std::size_t>(copied));
    return copied;
}

// Calls that either happen or not: a short verdict fails them. `after`
// records what a call that succeeded did.
#define VELK_FD_CALL(name, label, fd, after, ...)                                     \
    VELK_REAL(name);                                                                  \
    int number = 0;                                                                   \
    if (judgeFd(label, fd, &number) != Verdict::Proceed) return failed();             \
    const auto result = realFn(__VA_ARGS__);                                          \
    if (result == 0 && traced(number)) after;                                         \
    return result

// For calls that are counted and can be failed but add nothing to a trace.
#define VELK_NOTHING (void)0

int ftruncate(int fd, off_t length) __THROW {
    VELK_FD_CALL(ftruncate, "ftruncate", fd, trace::recordSize("ftruncate", number, fd, length), fd, length);
}
int ftruncate64(int fd, off64_t length) __THROW {
    VELK_FD_CALL(ftruncate64, "ftruncate", fd, trace::recordSize("ftruncate", number, fd, length), fd, length);
}
// A planned failure returns before the real fsync, so the data is then not synced by this call and
// no sync is recorded.
int fsync(int fd) { VELK_FD_CALL(fsync, "fsync", fd, trace::recordSync("fsync", number, fd), fd); }
int fdatasync(int fd) { VELK_FD_CALL(fdatasync, "fdatasync", fd, trace::recordSync("fdatasync", number, fd), fd); }
int fallocate(int fd, int mode, off_t offset, off_t length) {
    // The mode is recorded with the range, because it decides what happens to it: space is
    // reserved with mode 0, while other modes can punch a hole.
    VELK_FD_CALL(fallocate, "fallocate", fd, trace::recordAllocate("fallocate", number, fd, mode, offset, length),
                 fd, mode, offset, length);
}
int fallocate64(int fd, int mode, off64_t offset, off64_t length) {
    VELK_FD_CALL(fallocate64, "fallocate", fd, trace::recordAllocate("fallocate", number, fd, mode, offset, length),
                 fd, mode, offset, length);
}
// A hint to write back early, which makes nothing durable.
int sync_file_range(int fd, off64_t offset, off64_t count, unsigned int flags) {
    VELK_FD_CALL(sync_file_range, "sync_file_range", fd, VELK_NOTHING, fd, offset, count, flags);
}
int fchmod(int fd, mode_t mode) __THROW { VELK_FD_CALL(fchmod, "fchmod", fd, VELK_NOTHING, fd, mode); }
int fchown(int fd, uid_t owner, gid_t group) __THROW {
    VELK_FD_CALL(fchown, "fchown", fd, VELK_NOTHING, fd, owner, group);
}

// posix_fallocate reports its error as its result, not in errno.
int posix_fallocate(int fd, off_t offset, off_t length) {
    VELK_REAL(posix_fallocate);
    int number = 0;
    // failed() puts the planned error into errno, and the comma operator then returns that value
    // instead of -1, so a caller gets ENOSPC itself, for example.
    if (judgeFd("posix_fallocate", fd, &number) != Verdict::Proceed) return failed(), errno;
    const int result = realFn(fd, offset, length);
    if (result == 0 && traced(number)) trace::recordAllocate("posix_fallocate", number, fd, 0, offset, length);
    return result;
}
int posix_fallocate64(int fd, off64_t offset, off64_t length) {
    VELK_REAL(posix_fallocate64);
    int number = 0;
    if (judgeFd("posix_fallocate", fd, &number) != Verdict::Proceed) return failed(), errno;
    const int result = realFn(fd, offset, length);
    if (result == 0 && traced(number)) trace::recordAllocate("posix_fallocate", number, fd, 0, offset, length);
    return result;
}

// `before` runs ahead of the call, once it is known to go ahead (the
// identity of what a removal or a rename takes away).
#define VELK_PATH_CALL(name, dirfd, path, before, after, ...)                         \
    VELK_REAL(name);                                                                  \
    int number = 0;                                                                   \
    if (judgePath(#name, dirfd, path, &number) != Verdict::Proceed) return failed();  \
    const auto prior = traced(number) ? before : trace::Identity{};                   \
    (void)prior;                                                                      \
    const auto result = realFn(__VA_ARGS__);                                          \
    if (result == 0 && traced(number)) after;                                         \
    return result

// Fills the `before` place for calls that take no existing name away.
#define VELK_NO_IDENTITY trace::Identity{}

int truncate(const char* path, off_t length) __THROW {
    VELK_PATH_CALL(truncate, AT_FDCWD, path, VELK_NO_IDENTITY,
                   trace::recordSizeAt("truncate", number, AT_FDCWD, path, length), path, length);
}
int truncate64(const char* path, off64_t length) __THROW {
    VELK_PATH_CALL(truncate64, AT_FDCWD, path, VELK_NO_IDENTITY,
                   trace::recordSizeAt("truncate", number, AT_FDCWD, path, length), path, length);
}
int unlink(const char* path) __THROW {
    VELK_PATH_CALL(unlink, AT_FDCWD, path, trace::identityAt(AT_FDCWD, path),
                   trace::recordUnlink("unlink", number, AT_FDCWD, path, prior, 0), path);
}
int unlinkat(int dirfd, const char* path, int flags) __THROW {
    // The flags go into the trace because AT_REMOVEDIR turns the removal of a file into that of a
    // folder.
    VELK_PATH_CALL(unlinkat, dirfd, path, trace::identityAt(dirfd, path),
                   trace::recordUnlink("unlinkat", number, dirfd, path, prior, flags), dirfd, path, flags);
}
int mkdir(const char* path, mode_t mode) __THROW {
    // The -1 says that there is no descriptor for what was made; opening() passes the one it got.
    VELK_PATH_CALL(mkdir, AT_FDCWD, path, VELK_NO_IDENTITY,
                   trace::recordCreate("mkdir", number, AT_FDCWD, path, -1), path, mode);
}
int mkdirat(int dirfd, const char* path, mode_t mode) __THROW {
    VELK_PATH_CALL(mkdirat, dirfd, path, VELK_NO_IDENTITY,
                   trace::recordCreate("mkdirat", number, dirfd, path, -1), dirfd, path, mode);
}

// Both identities are read before the call, since afterwards the names may lead to other files.
// Whether to trace is decided once, so the record after the call always has the identities that
// were read before it.
#define VELK_TWO_PATH_CALL(name, fromDir, from, toDir, to, after, ...)                           \
    VELK_REAL(name);                                                                             \
    int number = 0;                                                                              \
    if (judgePaths(#name, fromDir, from, toDir, to, &number) != Verdict::Proceed) return failed(); \
    const bool tracing = traced(number);                                                         \
    const trace::Identity moved = tracing ? trace::identityAt(fromDir, from) : trace::Identity{}; \
    const trace::Identity replaced = tracing ? trace::identityAt(toDir, to) : trace::Identity{}; \
    (void)moved;                                                                                 \
    (void)replaced;                                                                              \
    const auto result = realFn(__VA_ARGS__);                                                     \
    if (result == 0 && tracing) after;                                                           \
    return result

int rename(const char* from, const char* to) __THROW {
    VELK_TWO_PATH_CALL(rename, AT_FDCWD, from, AT_FDCWD, to,
                       trace::recordRename("rename", number, AT_FDCWD, from, AT_FDCWD, to, moved, replaced, 0),
                       from, to);
}
int renameat(int fromDir, const char* from, int toDir, const char* to) __THROW {
    VELK_TWO_PATH_CALL(renameat, fromDir, from, toDir, to,
                       trace::recordRename("renameat", number, fromDir, from, toDir, to, moved, replaced, 0),
                       fromDir, from, toDir, to);
}
int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) __THROW {
    // The flags are recorded too, as they change the meaning: RENAME_EXCHANGE swaps the two names
    // instead of replacing one.
    VELK_TWO_PATH_CALL(renameat2, fromDir, from, toDir, to,
                       trace::recordRename("renameat2", number, fromDir, from, toDir, to, moved, replaced, flags),
                       fromDir, from, toDir, to, flags);
}
int link(const char* from, const char* to) __THROW {
    // Only the new name is recorded, because the old one stays as it was.
    VELK_TWO_PATH_CALL(link, AT_FDCWD, from, AT_FDCWD, to, trace::recordLink("link", number, AT_FDCWD, to), from, to);
}
// linkat of an O_TMPFILE descriptor names it with AT_EMPTY_PATH or /proc/self/fd.
int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) __THROW {
    VELK_TWO_PATH_CALL(linkat, fromDir, from, toDir, to, trace::recordLink("linkat", number, toDir, to), fromDir,
                       from, toDir, to, flags);
}

int ioctl(int fd, unsigned long request, ...) __THROW {
    VELK_REAL(ioctl);
    va_list arguments;
    va_start(arguments, request);
    // Taken as a pointer for every request and passed on untouched, since the signature does not
    // tell what the request expects.
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    // Just the two clone requests are judged; the rest go straight on and take no number.
    if (request != FICLONE && request != FICLONERANGE) return realFn(fd, request, argument);
    int number = 0;
    if (judgeFd("ioctl", fd, &number) != Verdict::Proceed) return failed();
    const int result = realFn(fd, request, argument);
    if (result == 0 && traced(number)) {
        if (request == FICLONE) {
            trace::recordClone("ioctl", number, fd);
        } else {
            const auto* range = static_cast<const file_clone_range*>(argument);
            struct stat status {};
            // A src_length of 0 means up to the end of the source, so the length is worked out
            // from the destination after the call: with a size of 12288 and an offset of 4096 it
            // is 8192.
            const std::uint64_t length =
                range->src_length != 0 ? range->src_length
                : ::fstat(fd, &status) == 0 ? static_cast<std::uint64_t>(status.st_size) - range->dest_offset
                                            : 0;
            trace::recordCopy("ioctl", number, fd, static_cast<std::int64_t>(range->dest_offset), length);
        }
    }
    return result;
}

}  // extern "C"

namespace {

// Write access alone does not make this true: opening with O_WRONLY | O_CREAT takes no number,
// while adding O_TRUNC does.
bool opensForWriting(int flags) { return (flags & O_TRUNC) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

// open and openat count only when they truncate a file or make an unnamed
// one; a trace records every file they create, counted or not.
template <typename Call>
int opening(const char* name, int dirfd, const char* path, int flags, Call call) {
    // Comes before any judging, so a refused open takes no number and the caller's fallback is
    // counted as if it had been the first choice.
    if (refusesUnnamedFile(dirfd, path, flags)) {
        errno = EOPNOTSUPP;
        return -1;
    }
    int number = 0;
    // judgePath runs only for opens that count; for others number stays 0.
    if (opensForWriting(flags) && judgePath(name, dirfd, path, &number) != Verdict::Proceed) return failed();
    const bool unnamed = (flags & O_TMPFILE) == O_TMPFILE;
    const bool creates = !unnamed && (flags & O_CREAT) != 0 && trace::belowRoot(dirfd, path);
    // Has to be asked before the call: O_CREAT on a file that exists creates nothing, and
    // afterwards the two cases look alike.
    const bool existed = creates && trace::identityAt(dirfd, path).exists;
    const int fd = call();
    if (fd < 0) return fd;
    // The order matters: a new file opened with O_CREAT | O_TRUNC is recorded as a creation alone,
    // and just one that was there already as cut to size 0.
    if (unnamed && traced(number)) {
        trace::recordUnnamed(name, number, fd);
    } else if (creates && !existed) {
        trace::recordCreate(name, number, dirfd, path, fd);
    } else if ((flags & O_TRUNC) != 0 && traced(number)) {
        trace::recordSize(name, number, fd, 0);
    }
    return fd;
}

}  // namespace

extern "C" {

// The mode may be read only when the flags promise it, as va_arg on an argument that was not
// passed is undefined. It is read as int, the type that callers' literals have, and stays 0
// otherwise.
#define VELK_MODE_ARGUMENT                                                  \
    mode_t mode = 0;                                                        \
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {       \
        va_list arguments;                                                  \
        va_start(arguments, flags);                                         \
        mode = static_cast<mode_t>(va_arg(arguments, int));                 \
        va_end(arguments);                                                  \
    }

int open(const char* path, int flags, ...) {
    VELK_REAL(open);
    VELK_MODE_ARGUMENT
    return opening("open", AT_FDCWD, path, flags, [&] { return realFn(path, flags, mode); });
}
int open64(const char* path, int flags, ...) {
    VELK_REAL(open64);
    VELK_MODE_ARGUMENT
    return opening("open", AT_FDCWD, path, flags, [&] { return realFn(path, flags, mode); });
}
int openat(int dirfd, const char* path, int flags, ...) {
    VELK_REAL(openat);
    VELK_MODE_ARGUMENT
    return opening("openat", dirfd, path, flags, [&] { return realFn(dirfd, path, flags, mode); });
}
int openat64(int dirfd, const char* path, int flags, ...) {
    VELK_REAL(openat64);
    VELK_MODE_ARGUMENT
    return opening("openat", dirfd, path, flags, [&] { return realFn(dirfd, path, flags, mode); });
}

}  // extern "C"
