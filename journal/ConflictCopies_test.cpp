#include "journal/ConflictCopies.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/JournalTestSupport.h"

namespace velk {
namespace {

// Names as each client makes them, the rule by which it finds a name's
// extension included, and copies of copies.
TEST(ConflictCopyNameTest, KnowsEachClientsNamesAndNothingElse) {
    struct Case {
        const char* journal;
        const char* candidate;
        bool copy;
    };
    const Case cases[] = {
        // Syncthing: before the extension as Go's filepath.Ext finds it.
        {"velk.db", "velk.sync-conflict-20261221-101010-ABCDEFG.db", true},
        {"journal", "journal.sync-conflict-20261221-101010-ABC2345", true},
        {"my.diary.db", "my.diary.sync-conflict-20261221-101010-ABCDEFG.db", true},
        {".diary", ".sync-conflict-20261225-090419-JDXJQBN.diary", true},
        {".velk", ".velk.sync-conflict-20261221-101010-ABCDEFG", false},  // Syncthing puts it first
        // Dropbox, with the owner (a person or a computer) or without.
        {"velk.db", "velk (conflicted copy 2026-12-21).db", true},
        {"velk.db", "velk (Anna's conflicted copy 2026-12-21).db", true},
        {"velk.db", "velk (Anna's MacBook Pro's conflicted copy 2026-12-21).db", true},
        {"velk.db", "velk (Anna's conflicted copy 2026-12-21 (1)).db", true},
        {"journal", "journal (conflicted copy 2026-12-21)", true},
        {"my.diary.db", "my.diary (conflicted copy 2026-12-21).db", true},
        // Nextcloud and ownCloud (with the user's name or without; before 2.5, _conflict-).
        {"velk.db", "velk (conflicted copy 2026-12-21 101010).db", true},
        {"velk.db", "velk (conflicted copy anna 2026-12-21 101010).db", true},
        {".diary", ".diary (conflicted copy 2026-12-25 090419)", true},
        {"velk.db", "velk_conflict-20261221-101010.db", true},
        // Resilio.
        {"velk.db", "velk.Conflict.db", true},
        {"velk.db", "velk.Conflict2.db", true},
        {"journal", "journal.Conflict", true},
        // velk: behind the whole name.
        {"velk.db", "velk.db.conflict-20261221-101010", true},
        {"velk.db", "velk.db.conflict-20261221-101010-2", true},  // a second one within that second
        {"journal", "journal.conflict-20261221-101010", true},
        {"dup.db", "dup.db.conflict-20261225-090000", true},
        // Copies of copies.
        {"dup.db", "dup.db.sync-conflict-20261225-085111-JDXJQBN.conflict-20261225-090000", true},
        {"velk.db", "velk.db.conflict-20261221-101010.conflict-20261221-111111", true},
        {"velk.db", "velk.sync-conflict-20261221-101010-ABCDEFG.sync-conflict-20261222-101010-HIJKLMN.db", true},
        {"velk.db", "velk (conflicted copy 2026-12-21) (conflicted copy 2026-12-22 101010).db", true},
        {"velk.db", "velk.Conflict.Conflict.db", true},
        // Not the journal itself, nor a copy of another journal.
        {"velk.db", "velk.db", false},
        {"velk.db", "other.sync-conflict-20261221-101010-ABCDEFG.db", false},
        {"velk.db", "velk2 (conflicted copy 2026-12-21).db", false},
        {"velk.db", "Velk (conflicted copy 2026-12-21).db", false},  // names are case-sensitive
        {"velk.db", "other.db.conflict-20261221-101010", false},
        {"velk.db", "other.db.sync-conflict-20261221-101010-ABCDEFG.conflict-20261221-111111", false},
        // The client's part in the wrong place or out of shape.
        {"velk.db", "velk.db.sync-conflict-20261221-101010-ABCDEFG", false},
        {"velk.db", "velk.sync-conflict-20261221-101010-ABCDEFG.txt", false},
        {"velk.db", "velk.sync-conflict-2026122-101010-ABCDEFG.db", false},   // a digit short
        {"velk.db", "velk.sync-conflict-20261221-101010-abcdefg.db", false},  // IDs are upper case
        {"velk.db", "velk.sync-conflict-20261221-101010-ABCDEF.db", false},
        {"velk.db", "velk (conflicted copy 2026-12-2x).db", false},
        {"velk.db", "velk (conflicted copy 2026-12-21 1010).db", false},
        {"velk.db", "velk (conflicted copy).db", false},
        {"velk.db", "velk ('s conflicted copy 2026-12-21).db", false},        // no owner
        {"velk.db", "velk (a) (b's conflicted copy 2026-12-21).db", false},
        {"velk.db", "velk (conflicted copy a(b 2026-12-21 101010).db", false},
        {"velk.db", "velk.db (conflicted copy 2026-12-21).db", false},
        {"velk.db", "velk.Conflictx.db", false},
        {"velk.db", "velk.db.conflict-20261221-101010.tmp", false},
        {"velk.db", "velk.db.conflict-20261221", false},
        {"velk.db", "velk.db.conflict-20261221-101010-", false},
        {"velk.db", "velk.db.conflict-20261221-101010-x", false},
        {"velk.db", "velk.db.backup-20261221-101010", false},
        {"", ".conflict-20261221-101010", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isConflictCopyName(c.journal, c.candidate), c.copy)
            << '"' << c.candidate << "\" beside \"" << c.journal << '"';
    }
}

// A journal name with no room left for velk's tag: its start and a hash.
TEST(ConflictCopyNameTest, AJournalNameTooLongForTheTagIsShortened) {
    TempDir dir;
    const std::string name = std::string(120, 'j') + "\u00E9" + std::string(126, 'k') + ".db";  // 251 bytes
    const std::string copy = conflictName(dir.file(name), 1800000000, 12);
    const std::string copyName = copy.substr(copy.rfind('/') + 1);
    EXPECT_LE(copyName.size(), 255u);
    EXPECT_EQ(copyName.substr(0, 120), name.substr(0, 120));
    EXPECT_TRUE(isConflictCopyName(name, copyName)) << copyName;
    EXPECT_FALSE(isConflictCopyName(name.substr(1), copyName)) << "the hash names one journal";
    writeFileBytes(copy, Bytes{1});
    EXPECT_EQ(findConflictCopies(dir.file(name)), std::vector<std::string>{copy});
}

// Beside the journal: its copies, as paths in the folder as given, oldest
// first by the time in their names (velk's attempts counted, not sorted as
// text); not copies of another journal, not folders that look like copies,
// not copies in a folder below, not a link to the journal itself.
TEST(FindConflictCopiesTest, ListsTheRegularFilesBesideTheJournalByTheirTime) {
    TempDir dir;
    for (const char* name :
         {"velk.db", "velk.sync-conflict-20261221-101010-ABCDEFG.db", "velk (conflicted copy 2026-12-20).db",
          "velk.db.conflict-20261222-070000", "velk.db.conflict-20261222-070000-10", "velk.db.conflict-20261222-070000-2",
          "velk.db.conflict-20261222-070000-100", "notes.sync-conflict-20261221-101010-ABCDEFG.db", "unrelated.txt"}) {
        writeFileBytes(dir.file(name), Bytes{1});
    }
    std::filesystem::create_directory(dir.file("velk (conflicted copy 2026-12-22).db"));
    std::filesystem::create_directory(dir.file("sub"));
    writeFileBytes(dir.file("sub/velk (conflicted copy 2026-12-23).db"), Bytes{1});
    std::filesystem::create_symlink("velk.db", dir.file("velk.db.conflict-20261223-070000"));
    std::filesystem::create_hard_link(dir.file("velk.db"), dir.file("velk (conflicted copy 2026-12-24).db"));

    EXPECT_EQ(findConflictCopies(dir.file("velk.db")),
              (std::vector<std::string>{dir.file("velk (conflicted copy 2026-12-20).db"),
                                        dir.file("velk.sync-conflict-20261221-101010-ABCDEFG.db"),
                                        dir.file("velk.db.conflict-20261222-070000"),
                                        dir.file("velk.db.conflict-20261222-070000-2"),
                                        dir.file("velk.db.conflict-20261222-070000-10"),
                                        dir.file("velk.db.conflict-20261222-070000-100")}));
}

TEST(FindConflictCopiesTest, AFolderThatCannotBeReadHasNone) {
    TempDir dir;
    EXPECT_TRUE(findConflictCopies(dir.file("missing/velk.db")).empty());
    EXPECT_TRUE(findConflictCopies(dir.file("velk.db")).empty());
}

}  // namespace
}  // namespace velk
