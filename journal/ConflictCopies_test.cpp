#include "journal/ConflictCopies.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "journal/JournalTestSupport.h"

namespace velk {
namespace {

TEST(ConflictCopyNameTest, KnowsEachClientsNamesAndNothingElse) {
    struct Case {
        const char* journal;
        const char* candidate;
        bool copy;
    };
    const Case cases[] = {
        // The names each client gives.
        {"velk.db", "velk.sync-conflict-20261221-101010-ABCDEFG.db", true},
        {"velk.db", "velk (conflicted copy 2026-12-21).db", true},
        {"velk.db", "velk (Anna's conflicted copy 2026-12-21).db", true},
        {"velk.db", "velk (conflicted copy 2026-12-21 101010).db", true},
        {"velk.db", "velk.db.conflict-20261221-101010", true},
        {"velk.db", "velk.db.conflict-20261221-101010-2", true},  // a second one within that second
        // Names without an extension, or with more than one dot.
        {"journal", "journal.sync-conflict-20261221-101010-ABC2345", true},
        {"journal", "journal (conflicted copy 2026-12-21)", true},
        {"journal", "journal.conflict-20261221-101010", true},
        {"my.diary.db", "my.diary.sync-conflict-20261221-101010-ABCDEFG.db", true},
        {"my.diary.db", "my.diary (conflicted copy 2026-12-21).db", true},
        {".velk", ".velk.sync-conflict-20261221-101010-ABCDEFG", true},
        // Not the journal itself, nor a copy of another journal.
        {"velk.db", "velk.db", false},
        {"velk.db", "other.sync-conflict-20261221-101010-ABCDEFG.db", false},
        {"velk.db", "velk2 (conflicted copy 2026-12-21).db", false},
        {"velk.db", "Velk (conflicted copy 2026-12-21).db", false},  // names are case-sensitive
        {"velk.db", "other.db.conflict-20261221-101010", false},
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

// Beside the journal: its copies, as paths in the folder as given, in name
// order; not copies of another journal, not folders that look like copies,
// not copies in a folder below.
TEST(FindConflictCopiesTest, ListsTheRegularFilesBesideTheJournal) {
    TempDir dir;
    for (const char* name :
         {"velk.db", "velk.sync-conflict-20261221-101010-ABCDEFG.db",
          "velk (conflicted copy 2026-12-21).db", "velk.db.conflict-20261222-070000",
          "notes.sync-conflict-20261221-101010-ABCDEFG.db", "unrelated.txt"}) {
        writeFileBytes(dir.file(name), Bytes{1});
    }
    std::filesystem::create_directory(dir.file("velk (conflicted copy 2026-12-22).db"));
    std::filesystem::create_directory(dir.file("sub"));
    writeFileBytes(dir.file("sub/velk (conflicted copy 2026-12-23).db"), Bytes{1});

    EXPECT_EQ(findConflictCopies(dir.file("velk.db")),
              (std::vector<std::string>{dir.file("velk (conflicted copy 2026-12-21).db"),
                                        dir.file("velk.db.conflict-20261222-070000"),
                                        dir.file("velk.sync-conflict-20261221-101010-ABCDEFG.db")}));
}

TEST(FindConflictCopiesTest, AFolderThatCannotBeReadHasNone) {
    TempDir dir;
    EXPECT_TRUE(findConflictCopies(dir.file("missing/velk.db")).empty());
    EXPECT_TRUE(findConflictCopies(dir.file("velk.db")).empty());
}

}  // namespace
}  // namespace velk
