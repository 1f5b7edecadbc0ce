#include <QApplication>
#include <QIcon>

#include <csignal>
#include <string>
#include <vector>

#include "ProcessHardening.h"
#include "Program.h"

int main(int argc, char** argv) {
    // A core file would hold the key in the clear: before anything else.
    velk::hardenProcess();
    // Past a file-size limit a write should fail and offer a retry, not kill
    // the process with today's text unsaved.
    std::signal(SIGXFSZ, SIG_IGN);

    // The journal's name exactly as the system gives it, taken before Qt sees
    // the arguments: Qt gets only the program's name, so a journal named like
    // a Qt option is still a journal.
    const std::vector<std::string> arguments(argv, argv + argc);
    static char programName[] = "velk";
    int qtArgc = 1;
    char* qtArgv[] = {argc > 0 ? argv[0] : programName, nullptr};
    QApplication application(qtArgc, qtArgv);
    QApplication::setApplicationName(QStringLiteral("velk"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/velk-32.png")));

    return velk::runProgram(arguments, velk::dialogPassword());
}
