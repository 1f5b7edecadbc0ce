/*
 * Sorts the first argument into an action and leaves printing and exiting to the caller; the usage
 * text is kept beside it as one literal.
 */
#include "StartArguments.h"

namespace velk {

StartArguments parseStartArguments(const std::vector<std::string>& arguments,
                                   const std::string& defaultJournal) {
    StartArguments start;
    start.journal = defaultJournal;
    // Holds for an empty list too: the action stays Run, with the default journal.
    if (arguments.size() < 2) return start;
    const std::string& first = arguments[1];
    // An empty argument counts as a name and replaces the default.
    if (first.empty() || first[0] != '-') {
        start.journal = first;
    } else if (first == "--help" || first == "-h") {
        start.action = StartArguments::Action::Help;
    } else if (first == "--version") {
        start.action = StartArguments::Action::Version;
    } else if (first == "--") {
        // "velk -- -x" opens "-x"; a lone "--" keeps the default.
        if (arguments.size() >= 3) start.journal = arguments[2];
    } else {
        // A lone "-" ends here too, and "velk -x" gives "unknown option -x"; the journal still
        // holds the default then.
        start.action = StartArguments::Action::Refuse;
        start.refusal = "unknown option " + first;
    }
    return start;
}

const char* startUsage() {
    return "Usage: velk [JOURNAL]\n"
           "       velk --help | --version\n"
           "\n"
           "Opens the encrypted daily journal JOURNAL (velk.db in the current folder\n"
           "without one) at today's page, after asking for its password; a journal\n"
           "that does not exist is created, and its password asked twice.\n"
           "A journal whose name starts with \"-\" is given as ./-name.\n"
           "\n"
           "Keys: Esc saves and quits, F3 shows the previous day, F4 the next one;\n"
           "only today can be edited.\n"
           "\n"
           "  -h, --help    show this text\n"
           "  --version     show the version\n"
           "\n"
           "Exit codes: 0 done, 1 no password or an error, 64 a wrong command line.\n"
           "More in velk(1): man velk\n";
}

}  // namespace velk
