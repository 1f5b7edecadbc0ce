// backups, and what rekey does with them: the backups that velk makes of a
// journal (journal/Backups.h), listed, and written anew under a new password.

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <optional>

#include "Commands.h"
#include "ToolError.h"
#include "journal/Backups.h"
#include "journal/ErrorTexts.h"
#include "journal/Exception.h"
#include "journal/Utf8.h"

namespace velk {

namespace {

using Block = std::array<std::uint8_t, CIPHER_BLOCK_SIZE>;

// What tells a journal's key without a password: its rule and, since under
// ECB every header begins with the same ciphertext for one key, its first
// record's first block. Two files that differ in either are under two keys.
struct KeyMark {
    KeyRule rule;
    Block firstBlock{};
    bool operator==(const KeyMark&) const = default;
};

std::optional<KeyMark> keyMarkOf(const std::string& path) {
    JournalFile file;
    if (JournalFile::open(path, JournalFile::Mode::Read, file)) return std::nullopt;
    KeyMark mark;
    if (file.preamble().state == Preamble::State::Damaged) return std::nullopt;
    mark.rule = file.keyRule();
    int error = 0;
    if (file.readAt(0, mark.firstBlock.data(), mark.firstBlock.size(), error) !=
        static_cast<std::int64_t>(mark.firstBlock.size())) {
        return std::nullopt;
    }
    return mark;
}

KeyMark markOf(const JournalKey& key) {
    KeyMark mark{key.rule, {}};
    std::copy(HEADER_SIGNATURE.begin(), HEADER_SIGNATURE.end(), mark.firstBlock.begin());
    key.cipher.encrypt(mark.firstBlock.data(), mark.firstBlock.data(), 1);
    return mark;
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
    const std::optional<KeyMark> journalKey = keyMarkOf(journal);
    std::size_t otherKey = 0;
    context.out << "Backups of \"" << journal << "\" in " << folder.path() << ":\n";
    for (const BackupFile& backup : backups) {
        context.out << "  " << isoDate(backup.day) << "  " << backup.size << (backup.size == 1 ? " byte" : " bytes");
        const std::optional<KeyMark> backupKey = keyMarkOf(backup.path);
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

std::vector<BackupFile> backupsUnder(const std::string& journal, JournalKeys& keys) {
    std::vector<BackupFile> found;
    const std::string root = backupRoot();
    if (root.empty()) return found;
    for (const BackupFile& backup : BackupFolder(root, journal).list()) {
        const std::optional<KeyMark> mark = keyMarkOf(backup.path);
        if (mark && *mark == markOf(keys.keyFor(mark->rule))) found.push_back(backup);
    }
    return found;
}

// An old password that leaked must open none of the backups either. A backup
// that does not open with the old password, or is damaged, is left as it is
// and named; true when every backup now needs the new password.
bool rekeyBackups(const std::string& journal, JournalKeys& oldKeys, const JournalKey& newKey, ToolContext& context) {
    const std::string root = backupRoot();
    if (root.empty()) return true;
    bool all = true;
    const KeyMark done = markOf(newKey);
    for (const BackupFile& backup : BackupFolder(root, journal).list()) {
        if (keyMarkOf(backup.path) == done) continue;  // an earlier, interrupted run wrote it
        try {
            SurveyedJournal source(backup.path, oldKeys, context, "rekey " + isoDate(backup.day));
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
