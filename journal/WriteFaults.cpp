// The write-class calls of the C library, counted and, by plan, failed or
// preceded by SIGKILL. See WriteFaults.h. Nothing here allocates on the path
// of a call, so that a call from a signal handler stays safe.

// The C library's checking wrappers (_FORTIFY_SOURCE) would stand in the
// way of defining the functions they wrap.
#undef _FORTIFY_SOURCE

#include "WriteFaults.h"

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

// Bounds the table of names only: calls beyond it are still counted, logged and judged, but
// callNames leaves them out.
constexpr int MAX_NAMED_CALLS = 8192;

// The gate to everything below. arm stores the plan's fields before it sets this with release
// order, and the judging functions load it with acquire order, so a call that sees the new plan
// armed sees its fields too.
std::atomic<bool> armed{false};
std::atomic<int> counted{0};
Fault fault = Fault::None;
int faultAt = 0;
int faultError = 0;
int faultTimes = 1;
// A fixed buffer rather than a std::string, so that comparing a path needs no heap. When its
// length is 0, paths everywhere match.
char below[PATH_MAX] = "";
std::size_t belowLength = 0;
int logFd = -1;
bool noUnnamedFiles = false;
// Pointers, not copies: the interposed calls pass string literals, which last as long as the
// library is loaded. A name built at run time must not be stored here.
const char* names[MAX_NAMED_CALLS];

template <typename F>
F real(const char* name) {
    // RTLD_NEXT searches the objects after this one in lookup order, so it finds the function that
    // the definition here hides. A plain call by name would come back to the interposed one.
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// The real functions this file needs for itself, looked up once.
using WriteFunction = ssize_t (*)(int, const void*, size_t);
using OpenFunction = int (*)(const char*, int, ...);
// The log is opened and written through these pointers. Going through the interposed write instead
// would count the log's own lines and could call judge again from inside judge.
struct Reals {
    WriteFunction write = real<WriteFunction>("write");
    OpenFunction open = real<OpenFunction>("open");
};
const Reals& reals() {
    // A local static is filled on first use, so it also serves armFromEnvironment, which runs
    // before main, whatever the order of static initialisation.
    static const Reals found;
    return found;
}

bool startsWithBelow(const char* path) {
    if (belowLength == 0) return true;
    // The byte after the prefix must end a path component: with "/tmp/a" chosen, "/tmp/a" and
    // "/tmp/a/x" match but "/tmp/ab" does not. Reading path[belowLength] stays in bounds because
    // equal prefixes mean that path has at least that many bytes.
    return std::strncmp(path, below, belowLength) == 0 &&
           (path[belowLength] == '/' || path[belowLength] == '\0');
}

// Where fd points: /proc's link text, or "" when there is none.
void fdTarget(int fd, char* out, std::size_t size) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    // readlink writes no terminator, so one byte is held back for the zero set on the next line. A
    // result of -1 leaves an empty string.
    const ssize_t n = ::readlink(link, out, size - 1);
    out[n > 0 ? n : 0] = '\0';
}

// A path as an absolute name, relative ones against dirfd or the working folder.
void absolutePath(int dirfd, const char* path, char* out, std::size_t size) {
    if (path[0] == '/') {
        std::snprintf(out, size, "%s", path);
        return;
    }
    char base[PATH_MAX];
    if (dirfd == AT_FDCWD) {
        if (::getcwd(base, sizeof base) == nullptr) base[0] = '\0';
    } else {
        fdTarget(dirfd, base, sizeof base);
    }
    // The parts are joined but not resolved: "..", "." and symbolic links stay as the caller wrote
    // them, and startsWithBelow compares the result as plain text.
    std::snprintf(out, size, "%s/%s", base, path);
}

void logCall(int n, const char* name, const char* target) {
    if (logFd < 0) return;
    char line[PATH_MAX + 64];
    const int length = std::snprintf(line, sizeof line, "%d %s %s\n", n, name, target);
    // snprintf returns the length the full line would have had, so the count is capped at what the
    // buffer holds without its terminator. The result is ignored: a log that cannot be written
    // does not alter the call being judged.
    if (length > 0) (void)reals().write(logFd, line, static_cast<std::size_t>(std::min<int>(length, sizeof line - 1)));
}

// What an interposed call must do: hand on unchanged, return the plan's error, or hand on about
// half the bytes. Calls that cannot be done by halves treat Short as Fail.
enum class Verdict { Proceed, Fail, Short };

// Takes the next number, counted from 1, and applies the plan to it. With at 3 and times 2, Fail
// refuses calls 3 and 4 and lets 5 through; ShortThenFail cuts call 3, refuses 4 and 5 and lets 6
// through.
Verdict judge(const char* name, const char* target) {
    // The atomic increment gives each call its own number, even when threads write at once, and so
    // its own slot in names.
    const int n = counted.fetch_add(1) + 1;
    if (n <= MAX_NAMED_CALLS) names[n - 1] = name;
    // Logged before the plan is applied, so that after a kill the last line names the call that
    // was about to happen. A call that is then failed is logged as well.
    logCall(n, name, target);
    if (fault == Fault::None || n < faultAt) return Verdict::Proceed;
    if (fault == Fault::Kill) {
        // SIGKILL cannot be caught or blocked, so no handler or destructor runs and the real call
        // is not reached.
        if (n == faultAt) ::kill(::getpid(), SIGKILL);
        return Verdict::Proceed;
    }
    if (fault == Fault::ShortThenFail) {
        if (n == faultAt) return Verdict::Short;
        return n <= faultAt + faultTimes ? Verdict::Fail : Verdict::Proceed;
    }
    return n < faultAt + faultTimes ? Verdict::Fail : Verdict::Proceed;
}

// Calls on a descriptor count when it is a regular file or a folder below the chosen one.
Verdict judgeFd(const char* name, int fd) {
    if (!armed.load(std::memory_order_acquire)) return Verdict::Proceed;
    struct stat status {};
    // Pipes, sockets and terminals are passed over, so output to them does not shift the numbers
    // of the file calls. When fstat fails, as for a closed descriptor, the real function is left
    // to report the error.
    if (::fstat(fd, &status) != 0 || !(S_ISREG(status.st_mode) || S_ISDIR(status.st_mode))) {
        return Verdict::Proceed;
    }
    char target[PATH_MAX];
    // The name is looked up at each call, so a file renamed into or out of the folder is judged by
    // where it is now. Linux shows a path in its folder even for an unnamed file, so writes to
    // those count too.
    fdTarget(fd, target, sizeof target);
    if (!startsWithBelow(target)) return Verdict::Proceed;
    return judge(name, target);
}

Verdict judgePath(const char* name, int dirfd, const char* path) {
    // A null path is handed to the real function uncounted, as absolutePath reads the first byte
    // without a test.
    if (!armed.load(std::memory_order_acquire) || path == nullptr) return Verdict::Proceed;
    char target[PATH_MAX];
    absolutePath(dirfd, path, target, sizeof target);
    if (!startsWithBelow(target)) return Verdict::Proceed;
    return judge(name, target);
}

// A file system without unnamed files refuses them so.
bool refusesUnnamedFile(int dirfd, const char* path, int flags) {
    // O_TMPFILE is several bits, among them O_DIRECTORY, so the whole mask must be compared:
    // testing for any common bit would also refuse the opening of plain folders.
    if (!noUnnamedFiles || (flags & O_TMPFILE) != O_TMPFILE || !armed.load(std::memory_order_acquire)) return false;
    char target[PATH_MAX];
    absolutePath(dirfd, path, target, sizeof target);
    return startsWithBelow(target);
}

// A two-path call counts once, when either path lies below the folder.
Verdict judgePaths(const char* name, int fromDir, const char* from, int toDir, const char* to) {
    if (!armed.load(std::memory_order_acquire)) return Verdict::Proceed;
    char first[PATH_MAX];
    char second[PATH_MAX];
    absolutePath(fromDir, from, first, sizeof first);
    absolutePath(toDir, to, second, sizeof second);
    if (!startsWithBelow(first) && !startsWithBelow(second)) return Verdict::Proceed;
    // The log gets the target path only, even when it was the source that lay below the folder.
    return judge(name, second);
}

// Gives the C library's usual form of failure: errno set from the plan and a result of -1.
int failed() {
    errno = faultError;
    return -1;
}

// Rounds down but does not turn a non-empty request into an empty one: 10 gives 5, 3 gives 1, and
// 1 stays 1, so a short write of a single byte goes through whole.
std::size_t half(std::size_t count) { return count / 2 > 0 ? count / 2 : count; }

// Takes one of the names listed or a positive decimal number; 0 means neither. "EIO" and "5" are
// both accepted, while "5x", "-5" and an empty text give 0, which parsePlan refuses.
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

// The inverse of errorNamed. An error added to one list belongs in the other too; until then it is
// written as a number, which errorNamed reads as well.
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
    // As a constructor this runs when the library is loaded, before main, so the program's first
    // counted call can already be number 1.
    const char* text = std::getenv("VELK_WRITE_FAULT");
    const char* folder = std::getenv("VELK_WRITE_FAULT_BELOW");
    const char* log = std::getenv("VELK_WRITE_FAULT_LOG");
    const char* noTmpfile = std::getenv("VELK_WRITE_FAULT_NO_TMPFILE");
    // Only a plan or a log arms the library: the folder and the O_TMPFILE setting do nothing on
    // their own.
    if (text == nullptr && log == nullptr) return;
    Plan plan;
    if (text != nullptr && !parsePlan(text, plan)) {
        static const char message[] = "VELK_WRITE_FAULT: not a plan\n";
        (void)reals().write(2, message, sizeof message - 1);
        // A plan that cannot be read ends the program at once, since a run without its fault could
        // pass for one that survived it. _Exit skips exit handlers and static destructors.
        std::_Exit(125);
    }
    if (folder != nullptr) plan.below = folder;
    if (log != nullptr) plan.log = log;
    plan.noUnnamedFiles = noTmpfile != nullptr && std::strcmp(noTmpfile, "1") == 0;
    arm(plan);
}

}  // namespace

// The base of the plan makers: it sets the folder alone and leaves the other fields at the
// defaults of Plan.
Plan countCalls(const std::string& below) {
    Plan plan;
    plan.below = below;
    return plan;
}

// `at` counts from 1, as judge does: killBefore(1, folder) ends the process before its first
// counted call there.
Plan killBefore(int at, const std::string& below) {
    Plan plan = countCalls(below);
    plan.fault = Fault::Kill;
    plan.at = at;
    return plan;
}

Plan failCall(int at, int error, const std::string& below, int times) {
    Plan plan = countCalls(below);
    plan.fault = Fault::Fail;
    plan.at = at;
    plan.error = error;
    plan.times = times;
    return plan;
}

// Differs from failCall only in the kind of fault, which moves the failures one call on: `at`
// itself is cut short, and the `times` calls after it fail.
Plan cutCall(int at, int error, const std::string& below, int times) {
    Plan plan = failCall(at, error, below, times);
    plan.fault = Fault::ShortThenFail;
    return plan;
}

// May be called again without disarm: the earlier log is closed, the plan is replaced as a whole
// and the count starts again from 0.
void arm(const Plan& plan) {
    armed.store(false, std::memory_order_release);
    if (logFd >= 0) ::close(logFd);
    // Opened with the real function, so it is neither counted nor failed. O_APPEND puts each line
    // at the end even when several processes share the log, and O_CLOEXEC keeps the descriptor out
    // of programs started by exec.
    logFd = plan.log.empty() ? -1 : reals().open(plan.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    std::snprintf(below, sizeof below, "%s", plan.below.c_str());
    // Trailing slashes go, because startsWithBelow expects the separator right behind the prefix:
    // "/tmp/a/" becomes "/tmp/a".
    belowLength = std::strlen(below);
    while (belowLength > 1 && below[belowLength - 1] == '/') below[--belowLength] = '\0';
    fault = plan.fault;
    faultAt = plan.at;
    faultError = plan.error;
    faultTimes = plan.times;
    noUnnamedFiles = plan.noUnnamedFiles;
    counted.store(0);
    // Must stay the last store, as it publishes the fields set above.
    armed.store(true, std::memory_order_release);
}

// Leaves the count and the names as they are, so callsSeen and callNames can still be read
// afterwards; the next arm resets the count.
void disarm() {
    armed.store(false, std::memory_order_release);
    if (logFd >= 0) ::close(logFd);
    logFd = -1;
}

int callsSeen() { return counted.load(); }

std::vector<std::string> callNames() {
    std::vector<std::string> seen;
    // The count goes on past the table's end, so it is capped before it serves as an index bound.
    const int n = std::min(callsSeen(), MAX_NAMED_CALLS);
    for (int i = 0; i < n; ++i) seen.emplace_back(names[i]);
    return seen;
}

// Writes what parsePlan reads: failCall(3, ENOSPC, folder, 2) becomes "fail:3:ENOSPC:2". The
// folder, the log and noUnnamedFiles are not part of the text; armFromEnvironment takes them from
// variables of their own.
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

// Reads "none", "kill:N", and "fail" or "short" with a number, an error and an optional repeat
// count. Fields are set as they are read, so after a false result plan may be partly changed and
// should not be armed.
bool parsePlan(const std::string& text, Plan& plan) {
    std::vector<std::string> parts;
    for (std::size_t start = 0;;) {
        const std::size_t colon = text.find(':', start);
        // For the last part colon is npos; the length is then larger than what is left, and substr
        // stops at the end. Empty parts are kept, so "kill:" has two parts and fails in number.
        parts.push_back(text.substr(start, colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    // Accepts a whole text that is a number from 1 to INT_MAX - 1. The range is tested on the
    // long, before any narrowing could hide an excess; `out` is assigned even when the result is
    // false.
    const auto number = [](const std::string& s, int& out) {
        char* end = nullptr;
        const long value = std::strtol(s.c_str(), &end, 10);
        out = static_cast<int>(value);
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
        // The default for three parts: "fail:3:EIO" fails call 3 only.
        plan.times = 1;
        return number(parts[1], plan.at) && plan.error != 0 && (parts.size() == 3 || number(parts[3], plan.times));
    }
    return false;
}

}  // namespace velk::writefaults

// The interposed calls. Each asks first, then hands on to the real function.

using velk::writefaults::Verdict;
using velk::writefaults::failed;
using velk::writefaults::half;
using velk::writefaults::judgeFd;
using velk::writefaults::judgePath;
using velk::writefaults::judgePaths;
using velk::writefaults::real;
using velk::writefaults::refusesUnnamedFile;

// Declares realFn in the function that uses it, typed from the C library's own declaration. Being
// static, it is looked up on the first call only; the lookup comes before the verdict, so failed
// calls make it too.
#define VELK_REAL(name) static const auto realFn = real<decltype(&name)>(#name)

extern "C" {

// Under Short the real write gets half the bytes and its own result is returned, so the caller
// sees an ordinary partial write: 2048 for a request of 4096, with those bytes truly in the file.
ssize_t write(int fd, const void* buffer, size_t count) {
    VELK_REAL(write);
    const Verdict v = judgeFd("write", fd);
    if (v == Verdict::Fail) return failed();
    return realFn(fd, buffer, v == Verdict::Short ? half(count) : count);
}

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
    VELK_REAL(pwrite);
    const Verdict v = judgeFd("pwrite", fd);
    if (v == Verdict::Fail) return failed();
    return realFn(fd, buffer, v == Verdict::Short ? half(count) : count, offset);
}

ssize_t pwrite64(int fd, const void* buffer, size_t count, off64_t offset) {
    VELK_REAL(pwrite64);
    // Named like its twin without the suffix, so that lists of calls read the same whichever of
    // the two a program was linked to.
    const Verdict v = judgeFd("pwrite", fd);
    if (v == Verdict::Fail) return failed();
    return realFn(fd, buffer, v == Verdict::Short ? half(count) : count, offset);
}

}  // extern "C"

namespace {

// The vectored writes: a short one writes the first half of all the bytes.
template <typename Call>
ssize_t vectored(const char* name, int fd, const struct iovec* iov, int count, Call call) {
    // One verdict covers the whole vector, however many buffers it has. The callable stands for
    // the real function with its descriptor, offset and flags bound, so that only the vector and
    // its count can be swapped.
    const Verdict v = judgeFd(name, fd);
    if (v == Verdict::Fail) return failed();
    if (v != Verdict::Short) return call(iov, count);
    // The caller's vector is const, so the shortened one is a copy, on the stack to stay off the
    // heap.
    struct iovec cut[IOV_MAX];
    std::size_t total = 0;
    for (int i = 0; i < count; ++i) total += iov[i].iov_len;
    // Buffers of 10 and 30 bytes make 40, so 20 are left to write: the first goes whole, the
    // second is cut to 10, and any after them are dropped once left is 0.
    std::size_t left = half(total);
    int n = 0;
    for (int i = 0; i < count && i < IOV_MAX && left > 0; ++i) {
        cut[n] = iov[i];
        cut[n].iov_len = std::min(left, iov[i].iov_len);
        left -= cut[n].iov_len;
        ++n;
    }
    return call(cut, n);
}

}  // namespace

extern "C" {

ssize_t writev(int fd, const struct iovec* iov, int count) {
    VELK_REAL(writev);
    return vectored("writev", fd, iov, count, [&](const iovec* v, int n) { return realFn(fd, v, n); });
}

ssize_t pwritev(int fd, const struct iovec* iov, int count, off_t offset) {
    VELK_REAL(pwritev);
    return vectored("pwritev", fd, iov, count, [&](const iovec* v, int n) { return realFn(fd, v, n, offset); });
}

ssize_t pwritev64(int fd, const struct iovec* iov, int count, off64_t offset) {
    VELK_REAL(pwritev64);
    return vectored("pwritev", fd, iov, count, [&](const iovec* v, int n) { return realFn(fd, v, n, offset); });
}

ssize_t pwritev2(int fd, const struct iovec* iov, int count, off_t offset, int flags) {
    VELK_REAL(pwritev2);
    return vectored("pwritev", fd, iov, count,
                    [&](const iovec* v, int n) { return realFn(fd, v, n, offset, flags); });
}

ssize_t pwritev64v2(int fd, const struct iovec* iov, int count, off64_t offset, int flags) {
    VELK_REAL(pwritev64v2);
    return vectored("pwritev", fd, iov, count,
                    [&](const iovec* v, int n) { return realFn(fd, v, n, offset, flags); });
}

ssize_t copy_file_range(int inFd, off64_t* inOffset, int outFd, off64_t* outOffset, size_t length,
                        unsigned int flags) {
    VELK_REAL(copy_file_range);
    // Judged by the output descriptor alone: copying out of the chosen folder to a place elsewhere
    // does not count.
    const Verdict v = judgeFd("copy_file_range", outFd);
    if (v == Verdict::Fail) return failed();
    return realFn(inFd, inOffset, outFd, outOffset, v == Verdict::Short ? half(length) : length, flags);
}

ssize_t sendfile(int outFd, int inFd, off_t* offset, size_t count) __THROW {
    VELK_REAL(sendfile);
    const Verdict v = judgeFd("sendfile", outFd);
    if (v == Verdict::Fail) return failed();
    return realFn(outFd, inFd, offset, v == Verdict::Short ? half(count) : count);
}

ssize_t sendfile64(int outFd, int inFd, off64_t* offset, size_t count) __THROW {
    VELK_REAL(sendfile64);
    const Verdict v = judgeFd("sendfile", outFd);
    if (v == Verdict::Fail) return failed();
    return realFn(outFd, inFd, offset, v == Verdict::Short ? half(count) : count);
}

// Calls that either happen or not: a short verdict fails them.
#define VELK_FD_CALL(name, label, fd, ...)                              \
    VELK_REAL(name);                                                    \
    if (judgeFd(label, fd) != Verdict::Proceed) return failed();        \
    return realFn(__VA_ARGS__)

// The label is a separate macro argument so that the 64-bit twin can share it. The descriptor
// appears twice, once to be judged and once as the first argument of the real call.
int ftruncate(int fd, off_t length) __THROW { VELK_FD_CALL(ftruncate, "ftruncate", fd, fd, length); }
int ftruncate64(int fd, off64_t length) __THROW { VELK_FD_CALL(ftruncate64, "ftruncate", fd, fd, length); }
int fsync(int fd) { VELK_FD_CALL(fsync, "fsync", fd, fd); }
int fdatasync(int fd) { VELK_FD_CALL(fdatasync, "fdatasync", fd, fd); }
int fallocate(int fd, int mode, off_t offset, off_t length) {
    VELK_FD_CALL(fallocate, "fallocate", fd, fd, mode, offset, length);
}
int fallocate64(int fd, int mode, off64_t offset, off64_t length) {
    VELK_FD_CALL(fallocate64, "fallocate", fd, fd, mode, offset, length);
}
int sync_file_range(int fd, off64_t offset, off64_t count, unsigned int flags) {
    VELK_FD_CALL(sync_file_range, "sync_file_range", fd, fd, offset, count, flags);
}
int fchmod(int fd, mode_t mode) __THROW { VELK_FD_CALL(fchmod, "fchmod", fd, fd, mode); }
int fchown(int fd, uid_t owner, gid_t group) __THROW { VELK_FD_CALL(fchown, "fchown", fd, fd, owner, group); }

// posix_fallocate reports its error as its result, not in errno.
int posix_fallocate(int fd, off_t offset, off_t length) {
    VELK_REAL(posix_fallocate);
    // failed() sets errno and the comma then yields that value, so the caller gets the plan's
    // error number and not -1.
    if (judgeFd("posix_fallocate", fd) != Verdict::Proceed) return failed(), errno;
    return realFn(fd, offset, length);
}
int posix_fallocate64(int fd, off64_t offset, off64_t length) {
    VELK_REAL(posix_fallocate64);
    if (judgeFd("posix_fallocate", fd) != Verdict::Proceed) return failed(), errno;
    return realFn(fd, offset, length);
}

// Here the label is the function's own name, so truncate64 and unlinkat appear as such in the log.
// The path is judged first and then repeated among the real call's arguments.
#define VELK_PATH_CALL(name, dirfd, path, ...)                                 \
    VELK_REAL(name);                                                           \
    if (judgePath(#name, dirfd, path) != Verdict::Proceed) return failed();    \
    return realFn(__VA_ARGS__)

int truncate(const char* path, off_t length) __THROW { VELK_PATH_CALL(truncate, AT_FDCWD, path, path, length); }
int truncate64(const char* path, off64_t length) __THROW {
    VELK_PATH_CALL(truncate64, AT_FDCWD, path, path, length);
}
int unlink(const char* path) __THROW { VELK_PATH_CALL(unlink, AT_FDCWD, path, path); }
// A relative path is taken against dirfd for judging, as the real call will take it.
int unlinkat(int dirfd, const char* path, int flags) __THROW {
    VELK_PATH_CALL(unlinkat, dirfd, path, dirfd, path, flags);
}
int mkdir(const char* path, mode_t mode) __THROW { VELK_PATH_CALL(mkdir, AT_FDCWD, path, path, mode); }
int mkdirat(int dirfd, const char* path, mode_t mode) __THROW {
    VELK_PATH_CALL(mkdirat, dirfd, path, dirfd, path, mode);
}

// Takes one number for the pair, so a rename inside the folder moves the count by 1, not 2. A
// refused call leaves both names as they were, since the real function is not reached.
#define VELK_TWO_PATH_CALL(name, fromDir, from, toDir, to, ...)                        \
    VELK_REAL(name);                                                                   \
    if (judgePaths(#name, fromDir, from, toDir, to) != Verdict::Proceed) return failed(); \
    return realFn(__VA_ARGS__)

int rename(const char* from, const char* to) __THROW {
    VELK_TWO_PATH_CALL(rename, AT_FDCWD, from, AT_FDCWD, to, from, to);
}
int renameat(int fromDir, const char* from, int toDir, const char* to) __THROW {
    VELK_TWO_PATH_CALL(renameat, fromDir, from, toDir, to, fromDir, from, toDir, to);
}
int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) __THROW {
    VELK_TWO_PATH_CALL(renameat2, fromDir, from, toDir, to, fromDir, from, toDir, to, flags);
}
int link(const char* from, const char* to) __THROW {
    VELK_TWO_PATH_CALL(link, AT_FDCWD, from, AT_FDCWD, to, from, to);
}
// linkat of an O_TMPFILE descriptor names it with AT_EMPTY_PATH or /proc/self/fd.
int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) __THROW {
    VELK_TWO_PATH_CALL(linkat, fromDir, from, toDir, to, fromDir, from, toDir, to, flags);
}

int ioctl(int fd, unsigned long request, ...) __THROW {
    VELK_REAL(ioctl);
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    // Only the two clone requests, which give fd blocks of another file, are a kind of write;
    // other requests pass without being counted.
    if ((request == FICLONE || request == FICLONERANGE) && judgeFd("ioctl", fd) != Verdict::Proceed) {
        return failed();
    }
    return realFn(fd, request, argument);
}

}  // extern "C"

namespace {

// Opening with O_WRONLY or O_CREAT alone gives false; the writes that follow are judged on their
// descriptor.
bool opensForWriting(int flags) { return (flags & O_TRUNC) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

// open and openat count only when they truncate a file or make an unnamed one.
template <typename Call>
int opening(const char* name, int dirfd, const char* path, int flags, Call call) {
    // Comes before the verdict, so a refused unnamed file takes no number and the plan's later
    // calls keep theirs. The error is the one Linux gives for O_TMPFILE on a file system without
    // it, whatever error the plan holds.
    if (refusesUnnamedFile(dirfd, path, flags)) {
        errno = EOPNOTSUPP;
        return -1;
    }
    if (opensForWriting(flags) && judgePath(name, dirfd, path) != Verdict::Proceed) return failed();
    return call();
}

}  // namespace

extern "C" {

// The caller passes a mode only with these flags, and reading an argument that was not passed is
// undefined. A macro, because va_start works only inside the variadic function itself. Otherwise
// mode stays 0, which the real function ignores.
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
// Passes dirfd both to the judging, which needs it to complete a relative path, and to the real
// call.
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
