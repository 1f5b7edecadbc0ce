#include "app/ProcessHardening.h"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QtTest>

namespace velk {

namespace {

// Bits of the child's exit code, one per state found after hardenProcess().
constexpr int REFUSED = 1;
constexpr int STILL_DUMPABLE = 2;
constexpr int CORE_SOFT_LIMIT_LEFT = 4;
constexpr int CORE_HARD_LIMIT_LEFT = 8;

// Runs hardenProcess() in a child, so that this process stays as it was.
int stateAfterHardening() {
    const pid_t child = fork();
    if (child == 0) {
        int state = hardenProcess() ? 0 : REFUSED;
        if (prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) state |= STILL_DUMPABLE;
        rlimit core{};
        getrlimit(RLIMIT_CORE, &core);
        if (core.rlim_cur != 0) state |= CORE_SOFT_LIMIT_LEFT;
        if (core.rlim_max != 0) state |= CORE_HARD_LIMIT_LEFT;
        _exit(state);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

class ProcessHardeningTest : public QObject {
    Q_OBJECT

private slots:
    void releaseBuildsLeaveNoCoreFile() {
#ifndef NDEBUG
        QSKIP("debug builds keep core files");
#endif
        QCOMPARE(stateAfterHardening(), 0);
    }
};

}  // namespace velk

QTEST_GUILESS_MAIN(velk::ProcessHardeningTest)
#include "ProcessHardening_test.moc"
