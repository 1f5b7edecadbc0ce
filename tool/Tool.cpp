/*
 * Turns the words of a command line into one run of a command and an exit code. One table holds
 * each command's name, help, options and function; runTool looks the first word up there, and both
 * help printers read the same table, so what is listed and what can run do not drift apart. What a
 * command writes goes to context.out, while errors go through fail to context.err as one line. A
 * run that ends without an exception passes through finishOutput before its code counts, because
 * output that could not be written turns even a success into a failure. Exceptions from parsing or
 * from a command are turned into a message and a code in runTool.
 */
#include "Tool.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <map>
#include <string>

#include "CommandLine.h"
#include "Commands.h"
#include "RunSignals.h"
#include "ToolError.h"
#include "journal/Exception.h"
#include "journal/Utf8.h"
#include "velk/Version.h"

namespace velk {

namespace {

// A row of the table in commands(). Its strings are plain pointers, so they have to outlive the
// table, as the string literals there do.
struct Command {
    // Compared whole with the first argument, so abbreviations do not match. The same spelling is
    // the key in commandExits, and outputFailureCode knows "search" by it: a command renamed here
    // has to be renamed there too.
    const char* name;
    // Stands without "velk-tool ", since both help printers put that before it.
    const char* usage;
    // Has to end with a line break: printCommandHelp appends the lines on --password-fd, --help
    // and --version directly behind it.
    const char* help;
    // Read in three places: CommandLine parses by it, printCommandHelp looks in it for
    // "password-fd" to decide on the password lines, and runTool goes through it for names ending
    // in "-fd". The name of an option therefore has effects beyond parsing.
    std::vector<OptionSpec> options;
    // Returns the exit code of the run. Failures may also be thrown, and runTool then chooses the
    // code.
    int (*run)(const CommandLine&, ToolContext&);
};

// Added to a command's help only when its options hold "password-fd"; backups, which has no
// options, goes without it.
const char* const PASSWORD_HELP =
    "  --password-fd N   read the password from file descriptor N (one line)\n"
    "                    instead of asking on the terminal\n";

// The summary over all commands, printed only by the general help. The help of a single command
// takes its lines from commandExits instead, so a change in what a code means has to be made in
// both.
const char* const EXIT_HELP =
    "Exit codes:\n"
    "  0   done; for verify: no damage found\n"
    "  1   verify found damage, search found nothing, show found no text,\n"
    "      recover could not save everything, or the command could not do its\n"
    "      work (the journal is open in velk, is damaged, the disk is full,\n"
    "      ...); no journal is ever left half-written\n"
    "  2   wrong password, or the journal cannot be opened or read; for\n"
    "      search: every failure, so that 1 means only that nothing matched\n"
    "  64  the command line is wrong\n";

// What each command's exit codes mean; 64, the command line, is the same
// for all.
const char* commandExits(const std::string& name) {
    // Built on the first call and kept until the program ends. Each text ends with a line break,
    // because printCommandHelp may put the line for 64 right after it. An entry that brings its
    // own line for 64, as search does, replaces that common line.
    static const std::map<std::string, const char*> exits = {
        {"export",
         "  0   every day with text was written\n"
         "  1   a day could not be read whole, or the output could not be written\n"
         "  2   wrong password, or the journal cannot be opened or read\n"},
        {"show",
         "  0   the text was written\n"
         "  1   there is no text to show, or it could not be read whole or written\n"
         "  2   wrong password, or the journal cannot be opened or read\n"},
        {"search",
         "  0   something matched\n"
         "  1   nothing matched\n"
         "  2   every failure: a wrong or missing password, a journal that cannot\n"
         "      be opened or read, or a day that cannot be read whole when nothing\n"
         "      matched\n"
         "  64  a bad PATTERN, or the command line is wrong\n"},
        {"stats",
         "  0   the figures were written\n"
         "  1   a day could not be read whole, or the output could not be written\n"
         "  2   wrong password, or the journal cannot be opened or read\n"},
        {"verify",
         "  0   no damage found\n"
         "  1   damage found, or the check could not be made\n"
         "  2   wrong password (no header shows the signature), or the journal\n"
         "      cannot be opened or read\n"},
        {"recover",
         "  0   every day was saved in NEW\n"
         "  1   something could not be saved, or NEW could not be written\n"
         "  2   wrong password, or JOURNAL cannot be opened or read\n"},
        {"rekey",
         "  0   the journal and its backups are under the new password\n"
         "  1   the journal is open in velk or damaged, the new password was\n"
         "      refused, the disk failed, or a backup was left as it was (named);\n"
         "      the journal is never left half-written\n"
         "  2   wrong password, or the journal cannot be opened or read\n"},
        {"compact",
         "  0   the journal was written anew\n"
         "  1   the journal is open in velk or damaged, or the disk failed; it is\n"
         "      left as it was\n"
         "  2   wrong password, or the journal cannot be opened or read\n"},
        {"import",
         "  0   the days were added (or there was nothing to add)\n"
         "  1   the JSON file was refused, the journal is open in velk or damaged,\n"
         "      a new journal's two passwords differ, or the disk failed; the\n"
         "      journal is left as it was\n"
         "  2   wrong password, or the journal cannot be opened or read\n"},
        {"merge",
         "  0   every day of every file is in JOURNAL (or --dry-run told what\n"
         "      would change)\n"
         "  1   a file is damaged, is open in velk, or the disk failed; nothing\n"
         "      is written\n"
         "  2   a file does not open with the password, or cannot be read\n"},
        {"backups",
         "  0   the backups were listed (also none)\n"
         "  1   there is no backup folder to look in (no home folder)\n"},
    };
    // An unknown name gives an empty text and not a null pointer: printCommandHelp makes a
    // std::string of the result, which null would not allow. The help of a command without an
    // entry then shows only the line for 64.
    const auto found = exits.find(name);
    return found != exits.end() ? found->second : "";
}

// Returns the one table, made on the first call, so references to its rows stay valid throughout a
// run. The order of the rows is the order in which the general help lists the commands.
const std::vector<Command>& commands() {
    // Each row gives name, usage, help, options and function, in the order of the fields of
    // Command. The flag beside an option's name is true where the option takes a value, as in
    // --format F, and false for a bare switch such as --force.
    static const std::vector<Command> table = {
        {"export", "export [--format markdown|text|json] [--output FILE [--force]] JOURNAL",
         "Writes every day that has text, in day order, under its date; Markdown\n"
         "to standard output unless told otherwise. JSON is an array of\n"
         "{\"date\": \"YYYY-MM-DD\", \"dayKey\": N, \"text\": \"...\"}, as import reads it.\n"
         "Works while velk has the journal open.\n\n"
         "  --format F        markdown (default), text or json\n"
         "  --output FILE     write to FILE instead: a new file readable by you\n"
         "                    alone, a FIFO or a character device; - is standard\n"
         "                    output\n"
         "  --force           let --output replace an existing file\n",
         {{"format", true}, {"output", true}, {"force", false}, {"password-fd", true}}, runExport},
        {"show", "show [--on-this-day] JOURNAL [YYYY-MM-DD]",
         "Writes one day's text to standard output; without a date, today's\n"
         "(a journal day runs from 07:00 to 07:00). Works while velk has the\n"
         "journal open.\n\n"
         "  --on-this-day     instead, the texts of the same month and day in every\n"
         "                    earlier year, newest first, each under its date; a\n"
         "                    February 29 comes back on February 28 of a year\n"
         "                    without one. Exit code 1 when there is none.\n",
         {{"password-fd", true}, {"on-this-day", false}}, runShow},
        {"search", "search [--regex] [--context N] [--count] JOURNAL PATTERN",
         "Writes the days whose text matches PATTERN, in day order, each under\n"
         "its date with the matching lines numbered (\"3: ...\"), as grep -n\n"
         "shows them. Case is ignored in every alphabet (\"ärger\" finds \"ÄRGER\",\n"
         "\"σοφίας\" finds \"ΣΟΦΊΑΣ\", \"strasse\" finds \"Straße\"), and so is the\n"
         "difference between an accented letter and a letter followed by its\n"
         "accent. PATTERN is matched as it stands unless --regex; each line is\n"
         "matched on its own. Works while velk has the journal open. Exit code 0\n"
         "when something matched, 1 when nothing did.\n\n"
         "  --regex           PATTERN is a regular expression in RE2's syntax\n"
         "                    (no back-references or look-around; \\w, \\d, \\s and\n"
         "                    \\b are ASCII, \\pL is any letter); case is ignored\n"
         "                    letter for letter (ß does not match ss)\n"
         "  --context N       also N lines before and after each match (\"2- ...\"),\n"
         "                    groups apart divided by \"--\"\n"
         "  --count           only the number of matching lines per day, and in all\n",
         {{"password-fd", true}, {"regex", false}, {"context", true}, {"count", false}}, runSearch},
        {"stats", "stats [--json] JOURNAL",
         "Tells how the journal was kept: the days with text, the first and the\n"
         "last, the words (by Unicode's word boundaries), the longest run of\n"
         "days in a row and the current one (up to today, or yesterday while\n"
         "today has no text yet), and per year the days and words. Works while\n"
         "velk has the journal open.\n\n"
         "  --json            the same as one JSON object\n",
         {{"password-fd", true}, {"json", false}}, runStats},
        {"verify", "verify JOURNAL",
         "Checks every header and every live text and reports, with offsets:\n"
         "records, live and dead copies, bytes held by dead copies, and every\n"
         "problem found. Tells a wrong password (no header shows the signature,\n"
         "exit 2) from a damaged file (exit 1). Works while velk has the journal\n"
         "open.\n",
         {{"password-fd", true}}, runVerify},
        {"recover", "recover JOURNAL NEW",
         "Writes the new journal NEW, under the same password, with every day\n"
         "whose text can still be read, also behind damage: after a bad header\n"
         "it searches on block by block for the next good one. Reports what it\n"
         "saved and what it could not; exit 1 when something was lost. NEW must\n"
         "not exist; JOURNAL is only read.\n",
         {{"password-fd", true}}, runRecover},
        {"rekey", "rekey [--harden | --legacy] JOURNAL",
         "Changes the journal's password: the whole journal is written anew\n"
         "under the new one, which is asked twice on the terminal, and so is\n"
         "every backup of it that opens with the old one (exit 1 when one\n"
         "does not, or is damaged: it is left as it is and named). A hardened\n"
         "journal stays hardened, with a new salt.\n\n"
         "  --harden          make the key of the whole password, salted, with\n"
         "                    Argon2id (256 MiB, 3 passes, 4 lanes), so that each\n"
         "                    guess costs a third of a second and that much memory\n"
         "                    instead of one MD5; the same password may be kept\n"
         "  --legacy          back to the key that every reader of these files\n"
         "                    knows: the MD5 digest of the first half of the\n"
         "                    password; the same password may be kept\n"
         "  --new-password-fd N  read the new password from file descriptor N\n"
         "                       (one line, asked once; may be the same N as\n"
         "                       --password-fd, the old password first)\n",
         {{"password-fd", true}, {"new-password-fd", true}, {"harden", false}, {"legacy", false}}, runRekey},
        {"compact", "compact JOURNAL",
         "Writes the journal anew with only its live texts, each with a fresh\n"
         "growth reserve, and reports the bytes reclaimed from dead copies.\n",
         {{"password-fd", true}}, runCompact},
        {"import", "import JOURNAL FILE.json [--replace]",
         "Adds the days of a JSON export to the journal (to merge two\n"
         "journals). A day that already has other text is left alone and\n"
         "reported, unless --replace. The journal is written anew, as compact\n"
         "writes it; when nothing is added it stays as it is. A JOURNAL that\n"
         "does not exist is made as velk makes one (readable by you alone),\n"
         "its password asked twice on the terminal.\n\n"
         "  --replace         let the imported text replace a day's text\n",
         {{"password-fd", true}, {"replace", false}}, runImport},
        {"merge", "merge [--dry-run] [--remove-merged] JOURNAL OTHER...",
         "Folds other copies of the same journal (the conflict copies that sync\n"
         "programs leave beside it, a journal from another machine) into JOURNAL.\n"
         "Every day of every file ends up in JOURNAL. Two texts of a day are\n"
         "compared word by word: what both have stands once, what only one has\n"
         "is put in where it stands there, and where both changed the same\n"
         "sentence both versions are kept, each under a line\n"
         "--- from \"FILE\" --- naming the file it comes from, and a line\n"
         "--- end --- after them. Merging the result again changes nothing.\n"
         "Without an earlier text to compare with, merge cannot tell a deletion\n"
         "from an addition: a text that holds every word of the other is kept\n"
         "whole, so words deleted on one side come back; such days are told as\n"
         "\"longer\". Every file must be sound, or nothing is written; a file that\n"
         "the journal's password does not open is asked for its own (once for\n"
         "each password). JOURNAL is written anew, as compact writes it, and only\n"
         "if something changes; the others are only read. Tells each day that\n"
         "changes (added, joined, longer), then the totals.\n\n"
         "  --dry-run         tell what would change and write nothing\n"
         "  --remove-merged   remove each other file once JOURNAL is on disk and\n"
         "                    holds all of it; one holding a record of another\n"
         "                    kind that JOURNAL keeps in another version is left\n"
         "  --other-password-fd N  read the passwords of other files, as they are\n"
         "                    needed, from file descriptor N (a line each)\n",
         {{"password-fd", true}, {"other-password-fd", true}, {"dry-run", false}, {"remove-merged", false}},
         runMerge},
        {"backups", "backups JOURNAL",
         "Lists the backups that velk made of the journal: their folder, and\n"
         "each backup's journal day and size. Restore one by closing velk and\n"
         "copying it over the journal; \"velk-tool verify BACKUP\" checks one.\n"
         "Asks no password.\n",
         {}, runBackups},
    };
    return table;
}

// The stream is the caller's choice: help that was asked for goes to the output, while a call
// without arguments gets it as an error.
void printToolHelp(std::ostream& out) {
    out << "Usage: velk-tool COMMAND [OPTIONS] ARGUMENTS\n"
           "       velk-tool COMMAND --help\n"
           "       velk-tool --help | --version\n\n"
           "The command-line companion of velk, the encrypted daily journal.\n\n"
           "Commands:\n";
    // Taken from the table, so a new row shows up here without further work.
    for (const Command& command : commands()) out << "  velk-tool " << command.usage << '\n';
    out << "\nPasswords are asked on the terminal without echo, or read with\n"
           "--password-fd N; never from the command line or the environment.\n"
           "Commands that change a journal write a new file beside it and rename it\n"
           "over the journal only when it is whole; they refuse a journal that velk\n"
           "has open. export, show, search, stats and verify only read; merge reads\n"
           "the other files.\n\n"
        << EXIT_HELP;
}

// Joins the command's own text with the parts that commands share, in a fixed order: usage, help,
// the password lines if they apply, the options that every command has, then the exit codes.
void printCommandHelp(std::ostream& out, const Command& command) {
    const bool asksPassword = std::any_of(command.options.begin(), command.options.end(),
                                          [](const OptionSpec& option) { return option.name == "password-fd"; });
    // Copied into a string so that it can be searched for a line on 64 below.
    const std::string exits = commandExits(command.name);
    // The line break in "\n  64 " ties the search to the start of a line, so a 64 inside a
    // sentence does not count. For search the entry holds "  64  a bad PATTERN, ..." and nothing
    // is added; for export nothing is found and the common line follows. An entry that began with
    // 64 would not be noticed, as no line break comes before it.
    out << "Usage: velk-tool " << command.usage << "\n\n" << command.help << (asksPassword ? PASSWORD_HELP : "")
        << "  -h, --help        show this text\n"
           "  -V, --version     show the version\n"
           "  --                end of the options: a name or PATTERN that starts\n"
           "                    with - follows\n\n"
           "Exit codes:\n"
        << exits << (exits.find("\n  64 ") == std::string::npos ? "  64  the command line is wrong\n" : "");
}

// Hands back the code it is given, so that a caller can report and leave in one statement: return
// fail(...).
int fail(ToolContext& context, int code, const std::string& message) {
    // Output comes first, so that where both streams end up in the same place the message stands
    // after the text written before the failure.
    context.out.flush();
    // File names in messages may hold anything: no byte of one moves the cursor.
    context.err << "velk-tool: " << escapedName(message) << '\n';
    return code;
}

// A command's output all written out and closed: 0, or the error's code.
// A stream keeps no code: errno as its failed write left it is all there is.
int finishOutput(ToolContext& context) {
    // Buffered text may not have met the disk or the pipe yet; only after the flush does the state
    // of the stream tell whether it was accepted.
    context.out.flush();
    // The error state of a stream sticks, so this also catches a write that failed earlier in the
    // command, not only the flush. EIO steps in when errno is 0, because returning 0 would read as
    // success. closeOutput is not called on this path.
    if (!context.out) return errno != 0 ? errno : EIO;
    // Some write errors show only on closing, so the result of closeOutput counts as much as that
    // of the flush. Where no closeOutput is set, the flush decides alone.
    return context.closeOutput ? context.closeOutput() : 0;
}

// For search, 1 says only that nothing matched: a failure is 2.
int outputFailureCode(const std::string& command) { return command == "search" ? TOOL_UNREADABLE : TOOL_FAILED; }

}  // namespace

// Runs one command line, without the program's name in front: arguments[0] is the command. Every
// error that is caught here ends as a line on context.err and a nonzero code.
int runTool(const std::vector<std::string>& arguments, ToolContext& context) {
    // Has to come before arguments[0] is read, which an empty vector does not have.
    if (arguments.empty()) {
        printToolHelp(context.err);
        return TOOL_USAGE;
    }
    const std::string& name = arguments[0];
    // These words count here only as the first argument, and whatever follows them is ignored.
    // After a command's name, --help and --version are left to CommandLine and handled further
    // down; the bare word "help" is known only here.
    if (name == "--help" || name == "-h" || name == "help" || name == "--version" || name == "-V") {
        if (name == "--version" || name == "-V") {
            context.out << "velk-tool " << VERSION << '\n';
        } else {
            printToolHelp(context.out);
        }
        // Even the help can fail to be written, for instance to a full disk, and then the exit
        // code has to say so.
        const int error = finishOutput(context);
        return error != 0 ? fail(context, TOOL_FAILED, writeErrorText(error)) : TOOL_OK;
    }
    // Once a name matches, each path through the body returns or throws, so the code after the
    // loop is reached only for a name that is not in the table.
    for (const Command& command : commands()) {
        if (name != command.name) continue;
        // A Ctrl-C that came once a new file was in place waits until the
        // run has said so, and then ends nothing.
        struct ReleaseAtEnd {
            // A destructor, because the block is left by many returns. It is declared outside the
            // try, so it runs after the handlers too: a message from fail is written before the
            // signals are released.
            ~ReleaseAtEnd() { releaseEndingSignals(); }
        } releaseAtEnd;
        // Parsing is inside as well, so that an exception over a bad option is reported in the
        // same way as one from the command itself.
        try {
            const CommandLine line(name, {arguments.begin() + 1, arguments.end()}, command.options);
            // A function called on the spot, so that its three ways out, help, version and the
            // command's own run, all lead to the one finishOutput below.
            const int code = [&] {
                // Looked at before --version and before the command runs: with both options given
                // the help wins, and neither touches a journal.
                if (line.has("help")) {
                    printCommandHelp(context.out, command);
                    return TOOL_OK;
                }
                if (line.has("version")) {
                    context.out << "velk-tool " << VERSION << '\n';
                    return TOOL_OK;
                }
                // Asks for every given descriptor, such as that of --password-fd or
                // --new-password-fd, before the command starts. The value is dropped; the call is
                // made for the exception it may raise, which then ends the run before any work is
                // done.
                for (const OptionSpec& option : command.options) {
                    if (option.name.ends_with("-fd") && line.has(option.name)) line.descriptor(option.name);
                }
                return command.run(line, context);
            }();
            // What was said and done stands; that it could not be told is a failure.
            if (const int error = finishOutput(context)) {
                // Replaces whatever the command returned. An export that returned 0 ends with 1
                // when its last bytes do not fit on the disk, and a search ends with 2 whether it
                // had found something or not.
                return fail(context, outputFailureCode(name), writeErrorText(error));
            }
            return code;
        } catch (const ToolError& error) {
            // The one kind of exception here that brings its own exit code; the handlers after it
            // all give TOOL_FAILED.
            return fail(context, error.exitCode, error.message);
        } catch (const Exception& error) {
            return fail(context, TOOL_FAILED, toUtf8(error.message()));
        } catch (const std::bad_alloc&) {
            // std::bad_alloc derives from std::exception, so this handler has to stand before the
            // general one or it would not be reached.
            return fail(context, TOOL_FAILED, "Out of memory.");
        } catch (const std::exception& error) {
            return fail(context, TOOL_FAILED, error.what());
        }
    }
    // The length is checked so that a lone "-" counts as an unknown command, not as an option
    // without a name; it also keeps name[0] from being read as a dash in an empty name. So "-x" is
    // an unknown option, while "-" and "" are unknown commands. Both messages end with TOOL_USAGE.
    if (name.size() > 1 && name[0] == '-') return fail(context, TOOL_USAGE, "unknown option " + name + " (see: velk-tool --help)");
    return fail(context, TOOL_USAGE, "unknown command \"" + name + "\" (see: velk-tool --help)");
}

}  // namespace velk
