/*
 * Runs code under a fault plan and reports how it ended and how many counted calls it made. The
 * code can be a function in a forked child, a function in this process, or a separate program
 * started with the preload library, whose plan travels in its environment. The two loops at the
 * end build on such a runner: they prepare, run and check again and again while the plan's
 * position moves up by one, and stop at the first run that the fault no longer reaches.
 */
#include "FaultRuns.h"

#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace velk::writefaults {

namespace {

// A runaway loop is a broken harness, not a test result.
constexpr int MAX_RUNS = 100000;

RunResult outcome(int status) {
    RunResult result;
    // Just SIGKILL counts as killed. A death by another signal, such as a crash, sets neither
    // killed nor the exit code, which keep their defaults.
    result.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
}

int waitFor(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        // EINTR means that a signal interrupted the wait, not that the child is gone, so the wait
        // starts over.
        if (errno != EINTR) throw std::runtime_error("waitpid failed");
    }
    return status;
}

// Reads until end of file, which comes when the last write end of the pipe is closed. The caller
// has to close its own copy of that end first, or this blocks for good.
std::string readAll(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

// A log that does not exist counts as 0 lines, since the stream then fails at the first getline.
int countLines(const std::string& path) {
    std::ifstream in(path);
    int lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
}

// The sanitizer runtime this process runs with, if any: a program under the
// preload library needs it first in its list, or ASan refuses to start.
std::string sanitizerRuntime() {
    std::string found;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            if (info->dlpi_name != nullptr && std::strstr(info->dlpi_name, "/libasan.so") != nullptr) {
                *static_cast<std::string*>(data) = info->dlpi_name;
                // A nonzero return ends the walk over the loaded libraries at the first match. The
                // lambda captures nothing, as the C interface needs, so the result goes out
                // through data.
                return 1;
            }
            return 0;
        },
        &found);
    return found;
}

// "NAME=" of an environment entry.
std::string variableOf(const std::string& entry) { return entry.substr(0, entry.find('=') + 1); }

std::vector<std::string> programEnvironment(const Program& program, const Plan& plan, const std::string& log) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        // Settings of this process's own faults and preloads are left out, so that a plan it runs
        // under does not reach the program beside the new one.
        if (entry.rfind("VELK_WRITE_", 0) == 0 || entry.rfind("LD_PRELOAD=", 0) == 0) continue;
        // The program's own value takes the place of this process's: the
        // first of two is the one getenv finds.
        const std::string variable = variableOf(entry);
        const bool replaced = std::any_of(program.environment.begin(), program.environment.end(),
                                          [&](const std::string& own) { return variableOf(own) == variable; });
        if (!replaced) env.push_back(entry);
    }
    const std::string runtime = sanitizerRuntime();
    env.push_back("LD_PRELOAD=" + (runtime.empty() ? "" : runtime + ":") + preloadLibrary());
    env.push_back("VELK_WRITE_FAULT=" + planText(plan));
    env.push_back("VELK_WRITE_FAULT_LOG=" + log);
    if (!plan.below.empty()) env.push_back("VELK_WRITE_FAULT_BELOW=" + plan.below);
    if (plan.noUnnamedFiles) env.push_back("VELK_WRITE_FAULT_NO_TMPFILE=1");
    if (!plan.trace.empty()) env.push_back("VELK_WRITE_TRACE=" + plan.trace);
    env.insert(env.end(), program.environment.begin(), program.environment.end());
    return env;
}

std::string temporaryLog() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/velk-faults-XXXXXX";
    // mkstemp replaces the X's in the string itself, so pattern is the real name afterwards. The
    // file exists from here on, and the caller has to remove it.
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    ::close(fd);
    return pattern;
}

}  // namespace

std::string preloadLibrary() { return VELK_WRITE_FAULTS_PRELOAD; }

RunResult runInChild(const Plan& plan, const std::function<int()>& body) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        ::close(ends[0]);
        // Armed in the child alone, so the parent's own writes are not counted.
        arm(plan);
        int code = EXIT_RAISED;
        try {
            code = body();
        } catch (...) {
        }
        // The count is read before disarming, and the pipe is written after it, so the report
        // itself neither counts nor meets the fault. The child then leaves through _exit, which
        // skips exit handlers and does not flush stdio buffers copied from the parent.
        const int calls = callsSeen();
        disarm();
        (void)!::write(ends[1], &calls, sizeof calls);
        ::_exit(code);
    }
    ::close(ends[1]);
    const std::string reported = readAll(ends[0]);
    ::close(ends[0]);
    RunResult result = outcome(waitFor(child));
    // A child that was killed sends nothing, so the count comes from the plan instead: killed
    // before call 5, it had made 4. Any other silent end leaves calls at its default.
    if (reported.size() == sizeof(int)) {
        std::memcpy(&result.calls, reported.data(), sizeof(int));
    } else if (result.killed && plan.fault == Fault::Kill) {
        result.calls = plan.at - 1;
    }
    return result;
}

RunResult runHere(const Plan& plan, const std::function<int()>& body) {
    // The plan is armed in this very process, so body shares its memory with the caller, and
    // disarm must follow even when body raises. The result's killed keeps its default.
    arm(plan);
    RunResult result;
    try {
        result.exitCode = body();
    } catch (...) {
        result.exitCode = EXIT_RAISED;
    }
    result.calls = callsSeen();
    disarm();
    return result;
}

RunResult runProgram(const Program& program, const Plan& plan) {
    const std::string log = plan.log.empty() ? temporaryLog() : plan.log;
    std::vector<std::string> env = programEnvironment(program, plan, log);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // execve wants pointers to writable strings, so the arguments are copied. The strings and
    // pointer lists are built before the fork, which leaves the child little to do before the
    // exec; they must stay unchanged while the pointers are in use.
    std::vector<std::string> args = program.argv;
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int in[2];
    int out[2];
    // Copies made by dup2 lose the close-on-exec flag, so the program gets its 0, 1 and 2 but none
    // of the original pipe ends. An exec that fails shows up as exit code 127.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    {
        // The child may end before it reads its input: no SIGPIPE for us then.
        struct sigaction ignore {}, previous {};
        // With the signal ignored, writing to a child that has gone fails with EPIPE, and the
        // result is dropped. The old handling is put back right after.
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &ignore, &previous);
        (void)!::write(in[1], program.input.data(), program.input.size());
        ::sigaction(SIGPIPE, &previous, nullptr);
    }
    ::close(in[1]);
    RunResult result;
    // Read to the end before waiting: a child with more output than the pipe holds would block on
    // its write and never exit.
    const std::string output = readAll(out[0]);
    ::close(out[0]);
    // Replaces the whole result, so the output and the count have to be set after it.
    result = outcome(waitFor(child));
    result.output = output;
    // The log's last line is the call the run was killed before.
    result.calls = countLines(log) - (result.killed && plan.fault == Fault::Kill ? 1 : 0);
    // After the count, which needs the file. A log named by the plan is the caller's and stays.
    if (plan.log.empty()) ::unlink(log.c_str());
    return result;
}

int killBeforeEachWrite(const std::function<void()>& prepare, const Runner& run, const Check& check, Plan base) {
    base.fault = Fault::Kill;
    for (int n = 1; n <= MAX_RUNS; ++n) {
        // The call count of a program run comes from the log's lines, so lines of the run before
        // would be added to this one's.
        if (!base.log.empty()) (void)!::truncate(base.log.c_str(), 0);
        prepare();
        base.at = n;
        const RunResult result = run(base);
        check(n, result);
        // With 3 counted calls, runs 1 to 3 are killed and run 4 completes, so 3 is returned. The
        // check has seen the completed run as well.
        if (!result.killed) return n - 1;
    }
    throw std::runtime_error("killBeforeEachWrite: the run never completes");
}

int failEachWrite(const std::function<void()>& prepare, const Runner& run, const Check& check, Plan base) {
    for (int n = 1; n <= MAX_RUNS; ++n) {
        if (!base.log.empty()) (void)!::truncate(base.log.c_str(), 0);
        prepare();
        base.at = n;
        const RunResult result = run(base);
        check(n, result);
        // A failed call does not end the run, so the count decides: with 3 calls, run 4 reports 3,
        // which is below 4, and 3 is returned. Unlike the kill loop, this one uses the fault that
        // base brings along.
        if (result.calls < n) return n - 1;
    }
    throw std::runtime_error("failEachWrite: the run never completes");
}

}  // namespace velk::writefaults
