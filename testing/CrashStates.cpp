/*
 * Replays traced calls into numbered nodes for files and folders, each with a live side, a durable
 * side and a list of what is pending between them. advance() changes the live side at once; a sync
 * copies live to durable and empties the list. forEachCrashState() picks how many pending name
 * changes each folder keeps, walks from the root to see which files still have a name, then
 * combines the data variants of those files. Nodes refer to each other by index into nodes_,
 * because that vector grows during the replay.
 */
#include "CrashStates.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <stdio.h>

#include <algorithm>
#include <stdexcept>

namespace velk::crashtrace {

namespace {

// A byte range of a file, [begin, end).
struct Range {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
};

// How a write tore: the parts of it that persisted.
struct Tear {
    // File offsets, not offsets into the write, but each within the write, so that torn() finds
    // the bytes by subtracting the write's offset.
    std::vector<Range> persisted;
    std::string label;
};

std::string callLabel(const TracedCall& call, std::size_t index) {
    return "call " + std::to_string(index + 1) + " (" + call.name + " " + std::to_string(call.length) + " B at " +
           std::to_string(call.offset) + ")";
}

// Every way the write [offset, offset + length) can tear.
std::vector<Tear> tearsOf(std::uint64_t offset, std::uint64_t length, const Limits& limits, bool& complete) {
    std::vector<Tear> tears;
    const std::uint64_t end = offset + length;
    const std::uint64_t firstSector = offset / SECTOR_SIZE;
    const std::uint64_t sectors = (end + SECTOR_SIZE - 1) / SECTOR_SIZE - firstSector;
    // Cuts only at sector boundaries strictly inside the write. Offset 500 and length 600 end at
    // 1100 and touch 3 sectors, so b takes 512 and 1024 and the tears keep [500, 512) and [500,
    // 1024).
    for (std::uint64_t b = (firstSector + 1) * SECTOR_SIZE; b < end; b += SECTOR_SIZE) {
        tears.push_back({{{offset, b}},
                         "first " + std::to_string(b / SECTOR_SIZE - firstSector) + " of " + std::to_string(sectors) +
                             " sectors"});
    }

    const std::uint64_t firstPage = offset / PAGE_SIZE;
    const std::uint64_t pages = (end - 1) / PAGE_SIZE - firstPage + 1;
    // Clipped to the write at both ends: offset 4000 and length 5000 give the three pages [4000,
    // 4096), [4096, 8192) and [8192, 9000). `page` counts from the first page touched.
    const auto pageRange = [&](std::uint64_t page) {
        return Range{std::max(offset, (firstPage + page) * PAGE_SIZE), std::min(end, (firstPage + page + 1) * PAGE_SIZE)};
    };
    if (pages >= 2 && pages <= limits.pageSubsetsUpTo) {
        // A set bit is a page that persisted. Starting at 1 and stopping before the full mask
        // leaves out the tears that keep nothing or everything: 3 pages give masks 1 to 6, and
        // mask 5 keeps pages 1 and 3.
        for (std::uint64_t mask = 1; mask + 1 < (std::uint64_t{1} << pages); ++mask) {
            Tear tear;
            std::string which;
            for (std::uint64_t page = 0; page < pages; ++page) {
                if ((mask & (std::uint64_t{1} << page)) == 0) continue;
                tear.persisted.push_back(pageRange(page));
                which += (which.empty() ? "" : ",") + std::to_string(page + 1);
            }
            tear.label = "pages {" + which + "} of " + std::to_string(pages);
            tears.push_back(std::move(tear));
        }
    } else if (pages >= 2) {
        complete = false;
        for (std::uint64_t page = 0; page < pages; ++page) {
            tears.push_back({{pageRange(page)}, "only page " + std::to_string(page + 1) + " of " + std::to_string(pages)});
            Tear missing{{}, "all pages but " + std::to_string(page + 1) + " of " + std::to_string(pages)};
            if (page > 0) missing.persisted.push_back({offset, pageRange(page).begin});
            if (page + 1 < pages) missing.persisted.push_back({pageRange(page).end, end});
            tears.push_back(std::move(missing));
        }
    }

    // Starts at the first multiple of 16 above the offset, 512 for offset 500, so neither half is
    // empty. At sector boundaries the prefix repeats a tear listed above.
    for (std::uint64_t b = (offset / TEAR_STEP + 1) * TEAR_STEP; b < end; b += TEAR_STEP) {
        tears.push_back({{{offset, b}}, "up to byte " + std::to_string(b - offset) + " of " + std::to_string(length)});
        tears.push_back({{{b, end}}, "from byte " + std::to_string(b - offset) + " of " + std::to_string(length)});
    }
    return tears;
}

// The write's bytes in `persisted` on top of `before`; the size grows to the
// write's end, or only as far as what persisted.
std::string torn(const std::string& before, const TracedCall& call, const std::vector<Range>& persisted,
                 bool sizeGrows) {
    std::string after = before;
    std::uint64_t size = before.size();
    // The size is settled before the copying, because replace() raises for a start past the end,
    // and resizing fills gaps with zeros. Take a 100-byte file and a write of [4096, 12288) of
    // which only the first page persisted: the size becomes 8192, or 12288 with sizeGrows.
    for (const Range& range : persisted) size = std::max(size, range.end);
    if (sizeGrows) size = std::max<std::uint64_t>(size, call.offset + call.length);
    after.resize(size, '\0');
    for (const Range& range : persisted) {
        after.replace(range.begin, range.end - range.begin, call.data, range.begin - call.offset,
                      range.end - range.begin);
    }
    return after;
}

bool overlap(const TracedCall& a, const TracedCall& b) {
    if (a.kind != CallKind::Write || b.kind != CallKind::Write) return true;  // sizes, clones: order matters
    return a.offset < b.offset + b.length && b.offset < a.offset + a.length;
}

// The chosen prefix or member counts, one per position, each up to its bound.
bool nextCombination(std::vector<std::size_t>& choice, const std::vector<std::size_t>& bounds) {
    // Counts like an odometer whose first position turns fastest: bounds {2, 3} go 00, 10, 01, 11,
    // 02, 12. After the last one every position is back at 0 and the result is false.
    for (std::size_t i = 0; i < choice.size(); ++i) {
        if (++choice[i] < bounds[i]) return true;
        choice[i] = 0;
    }
    return false;
}

// Of the combinations of `bounds` (choices 0 .. bound-1 each): all of them
// when there are at most `cap`; else each position alone, the others at
// `low` and at `high` (their bound less one).
std::vector<std::vector<std::size_t>> combinations(const std::vector<std::size_t>& bounds, std::size_t cap,
                                                   std::size_t low, bool& complete) {
    std::vector<std::vector<std::size_t>> all;
    std::size_t product = 1;
    // Held at cap + 1, so that a long list of bounds cannot overflow the product and slip under
    // the cap. This needs bounds of at least 1; the callers pass at least 2 for each folder or
    // file.
    for (const std::size_t bound : bounds) product = std::min(product * bound, cap + 1);
    if (product <= cap) {
        std::vector<std::size_t> choice(bounds.size(), 0);
        // The all-zero choice comes first and counts even without bounds: an empty list gives one
        // empty choice, so forEachCrashState() still visits a state when nothing is pending.
        do {
            all.push_back(choice);
        } while (nextCombination(choice, bounds));
        return all;
    }
    complete = false;
    // Linear instead of exponential: bounds {17, 17} with a cap of 256 give 2 * (17 + 17) = 68
    // choices, not 289. A choice can repeat, such as the one with every position at `low`.
    for (const bool othersHigh : {false, true}) {
        for (std::size_t i = 0; i < bounds.size(); ++i) {
            for (std::size_t value = 0; value < bounds[i]; ++value) {
                std::vector<std::size_t> choice(bounds.size());
                for (std::size_t j = 0; j < bounds.size(); ++j) choice[j] = othersHigh ? bounds[j] - 1 : std::min(low, bounds[j] - 1);
                choice[i] = value;
                all.push_back(std::move(choice));
            }
        }
    }
    return all;
}

std::vector<std::string> parts(const std::string& path) {
    std::vector<std::string> names;
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        // Empty names are dropped, so "/a//b/" gives a and b, and an empty path gives no names,
        // which the callers test for.
        if (slash > start) names.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return names;
}

}  // namespace

void applyDataCall(std::string& bytes, const TracedCall& call) {
    switch (call.kind) {
    case CallKind::Write:
        if (bytes.size() < call.offset + call.length) bytes.resize(call.offset + call.length, '\0');
        bytes.replace(call.offset, call.length, call.data);
        return;
    case CallKind::Clone: bytes = call.data; return;
    case CallKind::SetSize: bytes.resize(call.length, '\0'); return;
    case CallKind::Allocate: {
        const std::uint64_t end = call.offset + call.length;
        // These two modes clear only bytes the file already has; growth is decided below. On a
        // 100-byte file, offset 80 and length 40 with FALLOC_FL_ZERO_RANGE clear bytes 80 to 99
        // and then grow the file to 120, while FALLOC_FL_PUNCH_HOLE leaves the size at 100.
        if ((call.flags & (FALLOC_FL_PUNCH_HOLE | FALLOC_FL_ZERO_RANGE)) != 0) {
            const std::uint64_t last = std::min<std::uint64_t>(end, bytes.size());
            if (call.offset < last) std::fill(bytes.begin() + call.offset, bytes.begin() + last, '\0');
        } else if ((call.flags & ~FALLOC_FL_KEEP_SIZE) != 0) {
            throw std::runtime_error("the crash model knows no fallocate mode " + std::to_string(call.flags));
        }
        if ((call.flags & (FALLOC_FL_KEEP_SIZE | FALLOC_FL_PUNCH_HOLE)) == 0 && bytes.size() < end) {
            bytes.resize(end, '\0');
        }
        return;
    }
    default: throw std::runtime_error("not a data call: " + call.name);
    }
}

CrashModel::CrashModel(const Trace& trace) : trace_(trace) {
    root_ = newNodeAt(trace.rootId, true);
    for (const StartEntry& entry : trace.start) {
        const std::vector<std::string> names = parts(entry.path);
        int folder = root_;
        // Looks up one folder after another, so the trace must list a folder before what lies in
        // it; -1 marks a name not found.
        for (std::size_t i = 0; i + 1 < names.size() && folder >= 0; ++i) {
            const auto found = nodes_[folder].entries.find(names[i]);
            folder = found == nodes_[folder].entries.end() ? -1 : found->second;
        }
        if (folder < 0 || names.empty()) throw std::runtime_error("the trace's start names " + entry.path + " before its folder");
        const int node = newNodeAt(entry.id, entry.folder);
        nodes_[node].data = nodes_[node].durable = entry.data;
        nodes_[folder].entries[names.back()] = node;
        nodes_[folder].durableEntries[names.back()] = node;
    }
}

int CrashModel::newNode(bool folder) {
    nodes_.emplace_back();
    nodes_.back().folder = folder;
    return static_cast<int>(nodes_.size()) - 1;
}

// A file that takes an identity anew (a reused inode number is another file).
int CrashModel::newNodeAt(const FileId& id, bool folder) {
    // The earlier node stays in nodes_, so entries and pending changes that hold its number still
    // reach the old file, while byId_ now leads to the new one.
    const int node = newNode(folder);
    byId_[id] = node;
    return node;
}

int CrashModel::nodeOf(const FileId& id, bool folder) {
    const auto found = byId_.find(id);
    return found != byId_.end() ? found->second : newNodeAt(id, folder);
}

// What a name change does to one folder's entries.
void CrashModel::applyTo(const NameChange& change, int folder, Entries& entries) {
    if (change.kind == CallKind::Rename) {
        if (change.parent == change.toParent && change.leaf == change.toLeaf) return;
        if (change.exchange) {
            if (folder == change.parent) entries[change.leaf] = change.other;
            if (folder == change.toParent) entries[change.toLeaf] = change.node;
            return;
        }
        // Each folder takes only its own half. Setting the new name replaces whatever node had it,
        // as a rename over an existing file does.
        if (folder == change.parent) entries.erase(change.leaf);
        if (folder == change.toParent) entries[change.toLeaf] = change.node;
    } else if (change.kind == CallKind::Unlink) {
        if (folder == change.parent) entries.erase(change.leaf);
    } else if (folder == change.parent) {
        entries[change.leaf] = change.node;
    }
}

// Applied at once to the folders it touches, and pending in each until it syncs.
void CrashModel::nameChange(NameChange change) {
    applyTo(change, change.parent, nodes_[change.parent].entries);
    nodes_[change.parent].pendingNames.push_back(change);
    // A move between folders is pending in both, and each keeps its own prefix, so a crash state
    // can show the file under both names or under neither. A rename within one folder is pending
    // once, and its halves persist together.
    if (change.toParent >= 0 && change.toParent != change.parent) {
        applyTo(change, change.toParent, nodes_[change.toParent].entries);
        nodes_[change.toParent].pendingNames.push_back(change);
    }
}

// A file first seen through a write was created by a call this library does
// not see (mkstemp's): at the name /proc gave it then, if that is free.
void CrashModel::inferName(int node, const std::string& path) {
    // Only paths below the root pass. The slash test matters: with root /t/a, the path /t/ab/c has
    // the same beginning but lies outside. /proc adds " (deleted)" to the path of an unlinked
    // file.
    if (path.size() <= trace_.root.size() || path.compare(0, trace_.root.size(), trace_.root) != 0 ||
        path[trace_.root.size()] != '/' || path.ends_with(" (deleted)")) {
        return;
    }
    const std::vector<std::string> names = parts(path.substr(trace_.root.size() + 1));
    int folder = root_;
    for (std::size_t i = 0; i + 1 < names.size() && folder >= 0; ++i) {
        const auto found = nodes_[folder].entries.find(names[i]);
        folder = found == nodes_[folder].entries.end() ? -1 : found->second;
    }
    // With its folder unknown or the name taken, the file stays unnamed and is in no state until a
    // later call names it.
    if (folder < 0 || names.empty() || nodes_[folder].entries.count(names.back()) != 0) return;
    NameChange change;
    change.kind = CallKind::Create;
    change.parent = folder;
    change.leaf = names.back();
    change.node = node;
    // advance() has not raised point_ yet, so this is the index of the write being applied. Until
    // the folder syncs, a crash can lose this name too.
    change.call = point_;
    nameChange(std::move(change));
}

bool CrashModel::advance() {
    if (point_ == trace_.calls.size()) return false;
    const std::size_t index = point_;
    const TracedCall& call = trace_.calls[index];
    if (call.changesData()) {
        // Asked before nodeOf(), which registers an unknown identity and would make the file look
        // known.
        const bool known = byId_.count(call.file) != 0;
        const int node = nodeOf(call.file, false);
        if (!known) inferName(node, call.path);
        applyDataCall(nodes_[node].data, call);
        nodes_[node].pending.push_back(index);
    } else if (call.kind == CallKind::Sync) {
        // The reference is taken after nodeOf(), which can grow nodes_ and move the nodes. A
        // file's sync leaves its name pending in the folder, and a folder's sync leaves its files'
        // data pending.
        Node& node = nodes_[nodeOf(call.file, call.folder)];
        if (node.folder) {
            node.durableEntries = node.entries;
            node.pendingNames.clear();
        } else {
            node.durable = node.data;
            node.pending.clear();
        }
    } else if (call.kind == CallKind::CreateUnnamed) {
        newNodeAt(call.file, false);
    } else {
        NameChange change;
        change.kind = call.kind;
        change.call = index;
        change.parent = nodeOf(call.parent, true);
        change.leaf = call.leaf;
        switch (call.kind) {
        case CallKind::Create: change.node = newNodeAt(call.file, call.folder); break;
        case CallKind::Link:
        case CallKind::Unlink: change.node = nodeOf(call.file, call.folder); break;
        case CallKind::Rename:
            change.node = nodeOf(call.file, call.folder);
            change.toParent = nodeOf(call.toParent, true);
            change.toLeaf = call.toLeaf;
            change.exchange = (call.flags & RENAME_EXCHANGE) != 0;
            if (change.exchange) change.other = nodeOf(call.other, false);
            break;
        default: throw std::runtime_error("the crash model knows no call " + call.name);
        }
        nameChange(std::move(change));
    }
    ++point_;
    return true;
}

CrashModel::Walk CrashModel::walk(const std::function<const Entries&(int folder)>& entriesOf) const {
    Walk found;
    std::vector<std::pair<std::string, int>> folders = {{"", root_}};
    while (!folders.empty()) {
        const auto [path, folder] = folders.back();
        folders.pop_back();
        for (const auto& [name, node] : entriesOf(folder)) {
            const std::string child = path.empty() ? name : path + "/" + name;
            found[child] = node;
            // The bound makes the walk end even where folders contain each other, which can happen
            // when folders keep different parts of their name changes. From 100000 paths on, names
            // are still recorded but no further folder is queued.
            if (nodes_[node].folder && found.size() < 100000) folders.emplace_back(child, node);
        }
    }
    return found;
}

Tree CrashModel::treeOf(const Walk& found, const std::function<const std::string&(int node)>& dataOf) const {
    Tree tree;
    for (const auto& [path, node] : found) {
        if (nodes_[node].folder) {
            tree.folders.insert(path);
        } else {
            tree.files[path] = dataOf(node);
        }
    }
    return tree;
}

Tree CrashModel::killState() const {
    return treeOf(walk([&](int folder) -> const Entries& { return nodes_[folder].entries; }),
                  [&](int node) -> const std::string& { return nodes_[node].data; });
}

Tree CrashModel::durableState() const {
    return treeOf(walk([&](int folder) -> const Entries& { return nodes_[folder].durableEntries; }),
                  [&](int node) -> const std::string& { return nodes_[node].durable; });
}

std::string CrashModel::pathOf(int node) const {
    if (node == root_) return ".";
    // Live names come first; the durable ones still find a folder that was removed since its
    // parent's last sync. Among several paths the first in sorted order wins.
    for (Entries Node::*which : {&Node::entries, &Node::durableEntries}) {
        const Walk found = walk([&](int folder) -> const Entries& { return nodes_[folder].*which; });
        for (const auto& [path, at] : found) {
            if (at == node) return path;
        }
    }
    return "an unnamed folder";
}

// The first variant is the file as synced, the second with every call whole.
std::vector<CrashModel::Variant> CrashModel::dataVariants(int node, const Limits& limits, bool& complete) const {
    const Node& file = nodes_[node];
    const std::vector<std::size_t>& pending = file.pending;
    const std::size_t count = pending.size();
    // The positions matter: forEachCrashState() passes 0 as the low choice and leaves choice 1 out
    // of the label, so further variants go after these two.
    std::vector<Variant> variants = {{file.durable, "nothing unsynced"}, {file.data, "every call whole"}};
    const auto applied = [&](const std::vector<std::size_t>& which) {
        std::string bytes = file.durable;
        for (const std::size_t i : which) applyDataCall(bytes, trace_.calls[pending[i]]);
        return bytes;
    };
    const auto listed = [&](const std::vector<std::size_t>& which) {
        std::string text;
        for (const std::size_t i : which) text += (text.empty() ? "" : ", ") + std::to_string(pending[i] + 1);
        return text;
    };
    const auto anyOverlap = [&](const std::vector<std::size_t>& which) {
        for (std::size_t a = 0; a < which.size(); ++a) {
            for (std::size_t b = a + 1; b < which.size(); ++b) {
                if (overlap(trace_.calls[pending[which[a]]], trace_.calls[pending[which[b]]])) return true;
            }
        }
        return false;
    };
    const auto addSubset = [&](std::vector<std::size_t> which, const std::string& label) {
        // The full set in order is already the second variant, so only its reversal is added. Two
        // overlapping writes thus give synced, whole, the first alone, the second alone, and both
        // in reverse.
        const bool whole = which.size() == count;
        if (!whole) variants.push_back({applied(which), label});
        if (anyOverlap(which)) {
            std::reverse(which.begin(), which.end());
            variants.push_back({applied(which), label + ", in reverse order"});
        }
    };
    if (count <= limits.allSubsetsUpTo) {
        for (std::uint64_t mask = 1; mask < (std::uint64_t{1} << count); ++mask) {
            std::vector<std::size_t> which;
            for (std::size_t i = 0; i < count; ++i) {
                if ((mask & (std::uint64_t{1} << i)) != 0) which.push_back(i);
            }
            addSubset(which, "calls " + listed(which) + " of " + std::to_string(count) + " unsynced");
        }
    } else {
        complete = false;
        // Two sets for each call, plus a reversal where calls of a prefix overlap: 20 calls give
        // 40 sets, where all subsets would be about a million.
        for (std::size_t n = 1; n <= count; ++n) {
            std::vector<std::size_t> which(n);
            for (std::size_t i = 0; i < n; ++i) which[i] = i;
            addSubset(which, "the first " + std::to_string(n) + " of " + std::to_string(count) + " unsynced calls");
            std::vector<std::size_t> allBut;
            for (std::size_t i = 0; i < count; ++i) {
                if (i != n - 1) allBut.push_back(i);
            }
            variants.push_back({applied(allBut), "all unsynced calls but " + std::to_string(pending[n - 1] + 1)});
        }
    }

    // Each write torn, the calls before it whole and those after it lost.
    std::string before = file.durable;
    for (std::size_t i = 0; i < count; ++i) {
        const TracedCall& call = trace_.calls[pending[i]];
        if (call.kind == CallKind::Write) {
            // Measured against the bytes just before this call, not the synced size: on a 100-byte
            // file an append of 50 bytes grows it, and a later rewrite of those 50 does not.
            const bool grows = call.offset + call.length > before.size();
            for (const Tear& tear : tearsOf(call.offset, call.length, limits, complete)) {
                const std::string label = callLabel(call, pending[i]) + " torn: " + tear.label;
                variants.push_back({torn(before, call, tear.persisted, true), label + (grows ? ", size grown" : "")});
                if (grows) variants.push_back({torn(before, call, tear.persisted, false), label + ", size not grown"});
            }
        }
        applyDataCall(before, call);
    }
    return variants;
}

bool CrashModel::forEachCrashState(const Limits& limits, const std::function<bool(const std::string& path)>& varied,
                                   const std::function<void(const CrashState& state)>& visit) const {
    bool complete = true;
    std::vector<int> changing;
    std::vector<std::size_t> prefixes;
    for (int folder = 0; folder < static_cast<int>(nodes_.size()); ++folder) {
        if (nodes_[folder].folder && !nodes_[folder].pendingNames.empty()) {
            changing.push_back(folder);
            // A prefix of n changes has a length from 0 to n, hence one more choice: folders with
            // 3 and 1 pending changes give 4 * 2 = 8 combinations.
            prefixes.push_back(nodes_[folder].pendingNames.size() + 1);
        }
    }
    // Filled on first need and kept across the name combinations, since a file's variants depend
    // on its data calls and not on its names. `complete` is never set back to true.
    std::map<int, std::vector<Variant>> variantsOf;
    for (const std::vector<std::size_t>& prefix : combinations(prefixes, limits.namesProduct, 0, complete)) {
        std::map<int, Entries> crashed;
        std::string names;
        std::string lost;  // folders whose unsynced name changes are all lost
        for (std::size_t i = 0; i < changing.size(); ++i) {
            const Node& folder = nodes_[changing[i]];
            Entries entries = folder.durableEntries;
            // Replayed from the durable entries in call order, so a later change never persists
            // without the earlier ones of the same folder.
            for (std::size_t n = 0; n < prefix[i]; ++n) applyTo(folder.pendingNames[n], changing[i], entries);
            if (prefix[i] == 0) {
                lost += (lost.empty() ? "" : ", ") + pathOf(changing[i]);
            } else if (prefix[i] + 1 < prefixes[i]) {
                names += (names.empty() ? "" : "; ") + pathOf(changing[i]) + " keeps " + std::to_string(prefix[i]) +
                         " of its " + std::to_string(prefixes[i] - 1) + " unsynced name changes";
            }
            crashed[changing[i]] = std::move(entries);
        }
        if (!lost.empty()) names = "no unsynced name in " + lost + (names.empty() ? "" : "; " + names);
        const Walk found = walk([&](int folder) -> const Entries& {
            const auto c = crashed.find(folder);
            return c != crashed.end() ? c->second : nodes_[folder].durableEntries;
        });

        // The files whose data vary here, each once whatever its names.
        std::map<int, std::string> variedAt;
        for (const auto& [path, node] : found) {
            // emplace() keeps the first accepted path, so a file with two names varies as one and
            // shows the same bytes at both. A file with no name in this combination adds no
            // choices.
            if (!nodes_[node].folder && !nodes_[node].pending.empty() && varied(path)) variedAt.emplace(node, path);
        }
        std::vector<int> variedNodes;
        std::vector<std::size_t> counts;
        for (const auto& [node, path] : variedAt) {
            if (variantsOf.count(node) == 0) variantsOf[node] = dataVariants(node, limits, complete);
            variedNodes.push_back(node);
            counts.push_back(variantsOf[node].size());
        }
        for (const std::vector<std::size_t>& choice : combinations(counts, limits.dataProduct, 0, complete)) {
            std::map<int, std::size_t> chosen;
            std::string label = names;
            for (std::size_t i = 0; i < variedNodes.size(); ++i) {
                chosen[variedNodes[i]] = choice[i];
                if (choice[i] == 1) continue;
                label += (label.empty() ? "" : "; ") + variedAt[variedNodes[i]] + ": " +
                         variantsOf[variedNodes[i]][choice[i]].label;
            }
            CrashState state;
            state.tree = treeOf(found, [&](int node) -> const std::string& {
                const auto c = chosen.find(node);
                return c != chosen.end() ? variantsOf.at(node)[c->second].bytes : nodes_[node].data;
            });
            state.variant = label.empty() ? "every call whole" : label;
            // The state lives only for this call, so a visitor must copy what it keeps. Equal
            // trees can come up again under other labels.
            visit(state);
        }
    }
    return complete;
}

}  // namespace velk::crashtrace
