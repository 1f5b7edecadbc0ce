// The crash-state simulator itself: the model on tiny hand-made traces (what
// a power cut may keep of unsynced writes and names), the recording of a real
// run, and the check's verdicts.

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "crypto/PasswordCipher.h"
#include "testing/CrashCheck.h"
#include "testing/FaultRuns.h"
#include "testing/JournalTestSupport.h"

namespace velk::crashtrace {
namespace {

using Content = std::optional<std::string>;  // nullopt: no file

// Hand-made traces: a root folder (identity 1) and files named by number.
class TraceBuilder {
public:
    // The root folder takes number 1, so the files of a trace are numbered from 2; sync(1, true)
    // is then the sync of the root folder itself.
    TraceBuilder() {
        trace.root = "/r";
        trace.rootId = id(1);
    }
    // The 7 is the same throughout, so two calls concern the same file exactly when their numbers
    // are equal, whatever name the file has at that moment.
    static FileId id(std::uint64_t n) { return {7, n}; }

    // Goes into the start of the trace, not among its calls: the bytes count as durable from the
    // beginning, and the file does not move the points at which a case looks.
    TraceBuilder& file(const std::string& name, std::uint64_t n, const std::string& data) {
        trace.start.push_back({name, id(n), false, data});
        return *this;
    }
    // The length is taken from the data, so a hand-made write is a complete one; a torn write
    // comes from the model, not from the trace.
    TraceBuilder& write(std::uint64_t n, std::uint64_t offset, const std::string& data) {
        TracedCall call = named(CallKind::Write, "pwrite", n);
        call.offset = offset;
        call.length = data.size();
        call.data = data;
        return add(call);
    }
    // A file's sync keeps its bytes but not its name. To keep a create, link or rename, the trace
    // needs a sync of the folder as well, with `folder` set.
    TraceBuilder& sync(std::uint64_t n, bool folder = false) {
        TracedCall call = named(CallKind::Sync, "fsync", n);
        call.folder = folder;
        return add(call);
    }
    // Makes a file that no path leads to; the same number must come back in link() before the file
    // can be found by name.
    TraceBuilder& unnamed(std::uint64_t n) { return add(named(CallKind::CreateUnnamed, "open", n)); }
    TraceBuilder& create(const std::string& leaf, std::uint64_t n) {
        TracedCall call = named(CallKind::Create, "open", n);
        call.parent = id(1);
        call.leaf = leaf;
        return add(call);
    }
    TraceBuilder& link(const std::string& leaf, std::uint64_t n) {
        TracedCall call = named(CallKind::Link, "linkat", n);
        call.parent = id(1);
        call.leaf = leaf;
        return add(call);
    }
    // Both names lie in the root folder. `n` is the file being moved, not the one that `to` named
    // before.
    TraceBuilder& rename(const std::string& from, const std::string& to, std::uint64_t n) {
        TracedCall call = named(CallKind::Rename, "renameat2", n);
        call.parent = call.toParent = id(1);
        call.leaf = from;
        call.toLeaf = to;
        return add(call);
    }

    Trace trace;

private:
    // Fills what the calls share; the caller then sets the fields of its kind, and the rest stay
    // at their defaults.
    static TracedCall named(CallKind kind, const char* name, std::uint64_t n) {
        TracedCall call;
        call.kind = kind;
        call.name = name;
        call.file = id(n);
        return call;
    }
    TraceBuilder& add(TracedCall call) {
        trace.calls.push_back(std::move(call));
        return *this;
    }
};

// What the file at `path` holds in the crash states after `point` calls.
std::set<Content> contentsAt(const Trace& trace, std::size_t point, const std::string& path) {
    // `point` counts calls already made, so 0 is the start. It must not exceed the number of calls
    // in the trace, as the loop below waits for the model to reach it.
    CrashModel model(trace);
    while (model.point() < point) model.advance();
    // Many states leave the same bytes in the file; the set folds them into one, so a count in the
    // tests is 0 or 1. A missing file is kept apart from an empty one.
    std::set<Content> contents;
    model.forEachCrashState(Limits{}, [](const std::string&) { return true; }, [&](const CrashState& state) {
        const auto found = state.tree.files.find(path);
        contents.insert(found == state.tree.files.end() ? Content{} : Content{found->second});
    });
    return contents;
}

std::string repeated(char c, std::size_t n) { return std::string(n, c); }

// Makes long contents readable in a failure message: 40 bytes at most, NUL bytes shown as the
// digit 0, and the full size after them. The 1536 bytes of a torn append thus show as 40
// characters and "(1536 B)".
std::string shownContent(const std::string& bytes) {
    std::string shown = bytes.substr(0, 40);
    for (char& c : shown) c = c == '\0' ? '0' : c;
    return "\"" + shown + "\"... (" + std::to_string(bytes.size()) + " B)";
}

// One trace, cut after `point` calls, and what `path` may and may not hold then. `possible` need
// not be complete: a content in neither list is not checked.
struct ModelCase {
    const char* name;
    Trace trace;
    std::size_t point;
    std::string path;
    std::vector<Content> possible;    // each among the states
    std::vector<Content> impossible;  // none of them
};

// The sizes are chosen around the units in which a write may persist. In the torn write of 1024
// bytes, 512 is a sector and 48 is three times 16, while 500 is no multiple of 16 and so must not
// turn up. The write of 8192 bytes covers two pages of 4096, either of which may be lost alone.
std::vector<ModelCase> modelCases() {
    const std::string old = repeated('o', 1024);
    const std::string fresh = repeated('n', 1024);
    // Returned by value so that a case can add calls to its own copy. It makes five calls (create,
    // write, sync, link, rename), hence point 5 for the bare trace and 6 once the folder's sync is
    // added.
    const auto replaced = [] {
        // A new file written and synced unnamed, named, renamed over "a".
        TraceBuilder b;
        b.file("a", 2, "old").unnamed(3).write(3, 0, "new").sync(3).link("tmp", 3).rename("tmp", "a", 3);
        return b;
    };
    // In the torn append, 1024 bytes go to offset 512, so the full size is 1536: the file may have
    // that size with its last 512 bytes zero, or have grown to 1024, or still be 512. In the
    // overlapping writes, bytes 2 and 3 belong to both: "AABBBB" has the second write on top,
    // "AAAABB" the first, and the others lack one write or both.
    return {
        {"an unsynced write may be lost", TraceBuilder().file("a", 2, "old!").write(2, 0, "new!").trace, 1, "a",
         {"old!", "new!"}, {}},
        {"a synced write is kept", TraceBuilder().file("a", 2, "old!").write(2, 0, "new!").sync(2).trace, 2, "a",
         {"new!"}, {"old!"}},
        {"a write torn after a sector, at a 16-byte point and as its last 16 bytes",
         TraceBuilder().file("a", 2, old).write(2, 0, fresh).trace, 1, "a",
         {fresh.substr(0, 512) + old.substr(512), fresh.substr(0, 48) + old.substr(48), old.substr(0, 1008) + fresh.substr(1008)},
         {fresh.substr(0, 500) + old.substr(500)}},
        {"a write over two pages, the first page lost",
         TraceBuilder().file("a", 2, repeated('o', 8192)).write(2, 0, repeated('n', 8192)).trace, 1, "a",
         {repeated('o', 4096) + repeated('n', 4096), repeated('n', 4096) + repeated('o', 4096)}, {}},
        {"an append torn: zeros past the old end, or the size not grown",
         TraceBuilder().file("a", 2, repeated('o', 512)).write(2, 512, fresh).trace, 1, "a",
         {repeated('o', 512) + fresh.substr(0, 512) + repeated('\0', 512), repeated('o', 512) + fresh.substr(0, 512),
          repeated('o', 512)},
         {}},
        {"overlapping unsynced writes persist in either order",
         TraceBuilder().file("a", 2, "......").write(2, 0, "AAAA").write(2, 2, "BBBB").trace, 2, "a",
         {"AABBBB", "AAAABB", "AAAA..", "..BBBB", "......"}, {}},
        {"a rename whose folder is not synced may be lost", replaced().trace, 5, "a", {"old", "new"}, {}},
        {"a rename whose folder is synced is kept", replaced().sync(1, true).trace, 6, "a", {"new"}, {"old"}},
        {"a new file's name is lost without its folder's sync",
         TraceBuilder().create("n", 2).write(2, 0, "text").sync(2).trace, 3, "n", {Content{}, "text"}, {}},
        {"name changes of a folder persist in order",
         TraceBuilder().create("x", 2).create("y", 3).trace, 2, "y", {Content{}, ""}, {}},
    };
}

// The first list guards against a model that is too kind and misses a loss, the second against one
// that invents losses which a sync has ruled out.
TEST(CrashModelTest, KeepsWhatWasSyncedAndAnyPartOfTheRest) {
    for (const ModelCase& c : modelCases()) {
        SCOPED_TRACE(c.name);
        const std::set<Content> contents = contentsAt(c.trace, c.point, c.path);
        for (const Content& content : c.possible) {
            EXPECT_EQ(contents.count(content), 1u) << (content ? shownContent(*content) : "no file");
        }
        for (const Content& content : c.impossible) {
            EXPECT_EQ(contents.count(content), 0u) << (content ? shownContent(*content) : "no file");
        }
    }
}

TEST(CrashModelTest, NamesPersistAsAPrefixOfTheirFolder) {
    // y cannot persist without x, created before it in the same folder.
    const Trace trace = TraceBuilder().create("x", 2).create("y", 3).trace;
    CrashModel model(trace);
    // Both creates are made and neither is synced, so the states range over no name, x alone, and
    // both.
    model.advance();
    model.advance();
    model.forEachCrashState(Limits{}, [](const std::string&) { return true; }, [](const CrashState& state) {
        EXPECT_TRUE(state.tree.files.count("y") == 0 || state.tree.files.count("x") == 1) << state.variant;
    });
}

// A kill loses nothing that a call has already handed to the system, so the kill state has "new"
// right after the write; the durable state follows only with the sync. The third advance() returns
// false because the trace has two calls.
TEST(CrashModelTest, KillAndDurableStatesFollowTheCalls) {
    const Trace trace = TraceBuilder().file("a", 2, "old").write(2, 0, "new").sync(2).trace;
    CrashModel model(trace);
    model.advance();
    EXPECT_EQ(model.killState().files.at("a"), "new");
    EXPECT_EQ(model.durableState().files.at("a"), "old");
    model.advance();
    EXPECT_EQ(model.durableState().files.at("a"), "new");
    EXPECT_FALSE(model.advance());
}

// Every kind of call the runs make, recorded in a child; the trace's last
// kill state must be the folder as the child left it.
int recordedCalls(const std::string& folder) {
    const std::string a = folder + "/a";
    // Each failed step adds one, and the sum becomes the child's exit code, so 0 means that every
    // checked call did what the expected trace assumes.
    int failures = 0;
    const int fd = ::open(a.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    failures += ::pwrite(fd, "0123456789", 10, 0) != 10;
    failures += ::fdatasync(fd) != 0;
    const struct iovec parts[] = {{const_cast<char*>("ab"), 2}, {const_cast<char*>("cd"), 2}};
    // Four bytes at offset 8 overwrite "89" and grow the file to 12 bytes, "01234567abcd"; the cut
    // to 11 below drops the "d".
    failures += ::pwritev(fd, parts, 2, 8) != 4;
    failures += ::ftruncate(fd, 11) != 0;
    // A second descriptor, opened for appending: its write names no offset, so the recorder has to
    // find the end of the file, 11 here, by itself.
    const int appending = ::open(a.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    failures += ::write(appending, "tail", 4) != 4;
    ::close(appending);

    const int unnamed = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    ::lseek(fd, 0, SEEK_SET);
    // The source offset is null, so the copy reads from the descriptor's own position, which must
    // be 0. 64 bytes are asked for and 15 come back, the whole file.
    loff_t out = 0;
    failures += ::copy_file_range(fd, nullptr, unnamed, &out, 64, 0) != 15;
    failures += ::fsync(unnamed) != 0;
    const std::string self = "/proc/self/fd/" + std::to_string(unnamed);
    // The /proc entry is a symbolic link to the open file; without AT_SYMLINK_FOLLOW the call
    // would try to link that entry instead of the file.
    failures += ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, (folder + "/b").c_str(), AT_SYMLINK_FOLLOW) != 0;
    failures += ::renameat2(AT_FDCWD, (folder + "/b").c_str(), AT_FDCWD, (folder + "/c").c_str(), RENAME_NOREPLACE) != 0;
    failures += ::mkdir((folder + "/d").c_str(), 0700) != 0;
    failures += ::rename(a.c_str(), (folder + "/d/e").c_str()) != 0;
    // The parent made this file before the run, so its removal can be replayed only if the
    // recorded start includes it.
    failures += ::unlink((folder + "/gone").c_str()) != 0;
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    failures += ::fsync(dir) != 0;
    ::close(dir);
    ::close(unnamed);
    ::close(fd);
    return failures;
}

TEST(CrashTraceTest, RecordsEveryCallAndTheStartSoThatTheModelEndsAsTheRunDid) {
    TempDir dir;
    // The trace has a folder of its own, as it would otherwise stand among the files that are
    // compared with the model at the end.
    TempDir traces;
    char real[PATH_MAX];
    // The path is resolved first, because the trace's root is compared with it as text.
    ASSERT_NE(::realpath(dir.path().c_str(), real), nullptr);
    const std::string folder = real;
    writeFileBytes(folder + "/gone", textBytes("to be removed"));
    writeFileBytes(folder + "/kept", textBytes("left alone"));
    writefaults::Plan plan = writefaults::countCalls(folder);
    plan.trace = traces.file("trace");
    const writefaults::RunResult run = writefaults::runInChild(plan, [&] { return recordedCalls(folder); });
    ASSERT_EQ(run.exitCode, 0);

    const Trace trace = readTrace(plan.trace);
    EXPECT_EQ(trace.root, folder);
    ASSERT_EQ(trace.start.size(), 2u);
    std::vector<CallKind> kinds;
    for (const TracedCall& call : trace.calls) kinds.push_back(call.kind);
    // The mkdir is recorded as a Create and the copy_file_range as a Write. Opening an existing
    // file, seeking and closing leave no entry, which puts the append at index 5 and the copy at
    // index 7.
    EXPECT_EQ(kinds, (std::vector<CallKind>{CallKind::Create, CallKind::Write, CallKind::Sync, CallKind::Write,
                                            CallKind::SetSize, CallKind::Write, CallKind::CreateUnnamed,
                                            CallKind::Write, CallKind::Sync, CallKind::Link, CallKind::Rename,
                                            CallKind::Create, CallKind::Rename, CallKind::Unlink, CallKind::Sync}));
    EXPECT_EQ(trace.calls[5].offset, 11u) << "the append goes to the end";
    EXPECT_EQ(trace.calls[7].data, "01234567abctail") << "a copy's bytes as they landed";

    CrashModel model(trace);
    while (model.advance()) {
    }
    EXPECT_EQ(model.killState(), readTree(folder)) << testing::PrintToString(differences(model.killState(), readTree(folder)));
}

// The check's verdicts on a plain file, judged by its bytes, after a
// 32-byte file was written twice: "XY" synced, then "ZZ" unsynced.
TEST(CrashCheckTest, TellsATornWriteAndALostDurableSaveApart) {
    const std::string x(16, 'x'), y(16, 'y'), z(16, 'z');
    TraceBuilder b;
    // At the start the file holds "zy": what the unsynced write, torn after
    // its first 16 bytes, leaves over "xy".
    b.file("f", 2, z + y).write(2, 0, x + y).sync(2).write(2, 0, z + z);
    CrashCheck check;
    check.files = {{"f", Judged::Bytes}};
    TempDir scratch;
    const Findings findings = checkCrashStates(b.trace, check, scratch.path());
    EXPECT_EQ(findings.count(Finding::LostDurableSave), 1u) << findings.summary("torn");
    // "x...xz...z" and its like: neither the start, nor "xy", nor "zz".
    EXPECT_GT(findings.count(Finding::Spliced), 0u);
    // The last write has no sync after it, so the run ends with bytes that a power cut could still
    // take.
    EXPECT_EQ(findings.count(Finding::NotDurableAtExit), 1u);
    EXPECT_EQ(findings.good + findings.bad, findings.states);
}

TEST(CrashCheckTest, FindsAJournalReplacedWholeGoodInEveryStateOnceItsFolderIsSynced) {
    PasswordCipher cipher(u"secret");
    RecordFileBuilder before(cipher);
    // Both versions of this day contain "text", the marker below, so either one standing
    // unencrypted in a file would be found.
    before.addText(makeDayKey(2026, 10), "old text");
    RecordFileBuilder after(cipher);
    after.addText(makeDayKey(2026, 10), "new text");
    after.addText(makeDayKey(2026, 11), "another day");
    const std::string oldBytes(before.bytes().begin(), before.bytes().end());
    const std::string newBytes(after.bytes().begin(), after.bytes().end());
    for (const bool folderSynced : {true, false}) {
        SCOPED_TRACE(folderSynced ? "the folder synced" : "the folder not synced");
        TraceBuilder b;
        b.file("j.db", 2, oldBytes).unnamed(3).write(3, 0, newBytes).sync(3).link("tmp", 3).rename("tmp", "j.db", 3);
        if (folderSynced) b.sync(1, true);
        CrashCheck check;
        check.files = {{"j.db", Judged::Whole}};
        check.passwords = {u"secret"};
        check.markers = {"text"};
        TempDir scratch;
        const Findings findings = checkCrashStates(b.trace, check, scratch.path());
        // No state is bad even without the folder's sync: the new file was synced before it got a
        // name, so the path leads to the old journal or the new one, each whole. allGood() asks
        // for more than that, and is false until the rename itself is durable.
        EXPECT_EQ(findings.bad, 0u) << findings.summary("replaced");
        EXPECT_EQ(findings.allGood(), folderSynced);
        EXPECT_GT(findings.states, 6u);
    }
}

TEST(CrashCheckTest, FindsASplicedDayAWrongPasswordAndPlaintext) {
    PasswordCipher cipher(u"secret");
    RecordFileBuilder before(cipher);
    // With 600 characters the text is longer than a 512-byte sector, so a torn write in place can
    // leave part of the old record beside part of the new.
    before.addText(makeDayKey(2026, 10), repeated('o', 600) + " old");
    RecordFileBuilder after(cipher);
    after.addText(makeDayKey(2026, 10), repeated('n', 600) + " new");
    const std::string oldBytes(before.bytes().begin(), before.bytes().end());
    const std::string newBytes(after.bytes().begin(), after.bytes().end());
    TraceBuilder b;
    // Rewritten in place, unsynced; a new file's name and bytes, unsynced,
    // and a plaintext note beside them.
    b.file("j.db", 2, oldBytes).write(2, 0, newBytes).create("new.db", 3).write(3, 0, newBytes).create("note", 4)
        .write(4, 0, "a secret note");
    CrashCheck check;
    // The note is not listed here, yet its plaintext must be found: the markers are searched for
    // beyond the files that are judged.
    check.files = {{"j.db", Judged::Days}, {"new.db", Judged::Days}};
    check.passwords = {u"secret"};
    check.markers = {"secret"};
    TempDir scratch;
    const Findings findings = checkCrashStates(b.trace, check, scratch.path());
    EXPECT_GT(findings.count(Finding::Spliced), 0u) << findings.summary("in place");
    EXPECT_GT(findings.count(Finding::WrongPassword), 0u) << "a new file whose first sector did not persist";
    EXPECT_GT(findings.count(Finding::Plaintext), 0u);
    EXPECT_GT(findings.good, 0u);
}

}  // namespace
}  // namespace velk::crashtrace
