#include <QApplication>
#include <QIcon>

#include <csignal>
#include <memory>
#include <cstdio>
#include <string>
#include <vector>

#include "GraphicalSession.h"
#include "ProcessHardening.h"
#include "Program.h"
#include "StartArguments.h"
#include "velk/Version.h"

int main(int argc, char** argv) {
    // A core file would hold the key in the clear: before anything else.
    velk::hardenProcess();
    // Past a file-size limit a write should fail and offer a retry, not kill
    // the process with today's text unsaved.
    std::signal(SIGXFSZ, SIG_IGN);

    // The journal's name exactly as the system gives it, taken before Qt sees
    // the arguments: Qt gets only the program's name, so a journal named like
    // a Qt option is still a journal.
    const velk::StartArguments start =
        velk::parseStartArguments({argv, argv + argc}, velk::DEFAULT_JOURNAL_NAME);
    switch (start.action) {
    case velk::StartArguments::Action::Help:
        std::fputs(velk::startUsage(), stdout);
        return 0;
    case velk::StartArguments::Action::Version:
        std::printf("velk %s\n", velk::VERSION);
        return 0;
    case velk::StartArguments::Action::Refuse:
        std::fprintf(stderr, "velk: %s\n%s\n", start.refusal.c_str(), velk::START_USAGE_LINE);
        return velk::EXIT_USAGE;
    case velk::StartArguments::Action::Run:
        break;
    }

    static char programName[] = "velk";
    int qtArgc = 1;
    char* qtArgv[] = {argc > 0 ? argv[0] : programName, nullptr};
    auto session = std::make_unique<velk::GraphicalSessionStart>();
    QApplication application(qtArgc, qtArgv);
    session.reset();
    QApplication::setApplicationName(QStringLiteral("velk"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/velk-32.png")));

    return velk::runProgram({qtArgv[0], start.journal}, velk::dialogPassword());
}
