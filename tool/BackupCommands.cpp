// backups, and what rekey does with them: the backups that velk makes of a
// journal (journal/Backups.h), listed, and written anew under a new password.

#include <sys/stat.h>

#include "Commands.h"
#include "ToolError.h"
#include "journal/Utf8.h"
#include "journal/Backups.h"
#include "journal/ErrorTexts.h"
#include "journal/Exception.h"

namespace velk {

int runBackups(const CommandLine& line, ToolContext& context) {
    line.expectOperands(1, 1);
    const std::string& journal = line.operands()[0];
    const std::string root = backupRoot();
    if (root.empty()) {
        throw ToolError{TOOL_FAILED, noBackupRootText() + " There are no backups to list."};
    }
    const BackupFolder folder(root, journal);
    const std::vector<BackupFile> backups = folder.list();
    if (backups.empty()) {
        context.out << "No backups of \"" << journal << "\" in " << folder.path() << " yet.\n";
        return TOOL_OK;
    }
    context.out << "Backups of \"" << journal << "\" in " << folder.path() << ":\n";
    for (const BackupFile& backup : backups) {
        context.out << "  " << backup.date << "  " << backup.size << (backup.size == 1 ? " byte\n" : " bytes\n");
    }
    return TOOL_OK;
}

// An old password that leaked must open none of the backups either. A backup
// that does not open with the old password, or is damaged, is left as it is
// and named; true when every backup now needs the new password.
bool rekeyBackups(const std::string& journal, BlockCipher& oldKey, BlockCipher& newKey, ToolContext& context) {
    const std::string root = backupRoot();
    if (root.empty()) return true;
    bool all = true;
    for (const BackupFile& backup : BackupFolder(root, journal).list()) {
        try {
            SurveyedJournal source(backup.path, oldKey, context, "rekey " + backup.date);
            source.requireHealthy();
            const std::vector<DayText> records = recordsToCarry(source.survey());
            writeJournal(backup.path, FileAccess{0600}, newKey, records, source.blocks(), true, context);
        } catch (const ToolError& error) {
            context.err << "velk-tool: the backup " << backup.path << " was left as it is: " << error.message << '\n';
            all = false;
        } catch (const Exception& error) {
            context.err << "velk-tool: the backup " << backup.path << " was left as it is: " << toUtf8(error.message())
                        << '\n';
            all = false;
        }
    }
    return all;
}

}  // namespace velk
