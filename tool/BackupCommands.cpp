// backups, and what rekey does with them: the backups that velk makes of a
// journal (journal/Backups.h), listed, and written anew under a new password.

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <optional>

#include "Commands.h"
#include "ToolError.h"
#include "journal/Utf8.h"
#include "journal/Backups.h"
#include "journal/ErrorTexts.h"
#include "journal/Exception.h"

namespace velk {

namespace {

using Block = std::array<std::uint8_t, CIPHER_BLOCK_SIZE>;

// A journal's first block: under ECB every header begins with the same
// ciphertext for one key, so two files whose first blocks differ are under
// two keys, and no password is needed to tell.
std::optional<Block> firstBlock(const std::string& path) {
    JournalFile file;
    if (JournalFile::open(path, JournalFile::Mode::Read, file)) return std::nullopt;
    Block block{};
    int error = 0;
    if (file.readAt(0, block.data(), block.size(), error) != static_cast<std::int64_t>(block.size())) {
        return std::nullopt;
    }
    return block;
}

Block signatureUnder(BlockCipher& key) {
    Block block{};
    std::copy(HEADER_SIGNATURE.begin(), HEADER_SIGNATURE.end(), block.begin());
    key.encrypt(block.data(), block.data(), 1);
    return block;
}

}  // namespace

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
    const std::optional<Block> journalKey = firstBlock(journal);
    std::size_t otherKey = 0;
    context.out << "Backups of \"" << journal << "\" in " << folder.path() << ":\n";
    for (const BackupFile& backup : backups) {
        context.out << "  " << backup.date << "  " << backup.size << (backup.size == 1 ? " byte" : " bytes");
        const std::optional<Block> backupKey = firstBlock(backup.path);
        if (journalKey && backupKey && *backupKey != *journalKey) {
            context.out << "  (not under the journal's password)";
            ++otherKey;
        }
        context.out << '\n';
    }
    if (otherKey > 0) {
        context.out << "A backup not under the journal's password is what an interrupted \"velk-tool rekey\" "
                       "leaves: run the same rekey again, with the same passwords, to finish it.\n";
    }
    return TOOL_OK;
}

std::vector<BackupFile> backupsUnder(const std::string& journal, BlockCipher& key) {
    std::vector<BackupFile> found;
    const std::string root = backupRoot();
    if (root.empty()) return found;
    const Block signature = signatureUnder(key);
    for (const BackupFile& backup : BackupFolder(root, journal).list()) {
        if (firstBlock(backup.path) == signature) found.push_back(backup);
    }
    return found;
}

// An old password that leaked must open none of the backups either. A backup
// that does not open with the old password, or is damaged, is left as it is
// and named; true when every backup now needs the new password.
bool rekeyBackups(const std::string& journal, BlockCipher& oldKey, BlockCipher& newKey, ToolContext& context) {
    const std::string root = backupRoot();
    if (root.empty()) return true;
    bool all = true;
    const Block done = signatureUnder(newKey);
    for (const BackupFile& backup : BackupFolder(root, journal).list()) {
        if (firstBlock(backup.path) == done) continue;  // an earlier, interrupted run wrote it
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
