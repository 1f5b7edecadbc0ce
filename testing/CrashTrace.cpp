/*
 * Reads a recorded trace back into memory and compares folder trees on disk. readTrace checks the
 * magic bytes, then walks the file record by record through one Input, whose position moves
 * forward as fields and strings are taken; the snapshot records fill the root and the start list,
 * the others become calls in the order they were written. readTree and differences work apart from
 * the trace: one loads a folder as it stands, the other lists where two such trees part. Errors in
 * a trace surface as std::runtime_error, while describe and differences produce text for reports.
 */
#include "CrashTrace.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "CrashTraceRecorder.h"

namespace velk::crashtrace {

namespace {

class Input {
public:
    explicit Input(const std::string& file) : file_(file) {
        std::ifstream in(file, std::ios::binary);
        if (!in) throw std::runtime_error("cannot read the trace " + file);
        bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    bool atEnd() const { return at_ == bytes_.size(); }

    std::string take(std::uint64_t count) {
        // Compares with what is left instead of adding count to at_, since a huge count from a
        // damaged file could wrap the sum. With 10 bytes and at_ at 8, a count of 5 exceeds the 2
        // left and raises.
        if (count > bytes_.size() - at_) throw std::runtime_error("the trace " + file_ + " is cut off");
        std::string part = bytes_.substr(at_, count);
        at_ += count;
        return part;
    }

    std::uint64_t number() {
        const std::string raw = take(sizeof(std::uint64_t));
        std::uint64_t value = 0;
        // The bytes are copied out because the string gives no alignment for a 64-bit read. They
        // are in the writer's native byte order, so a trace has to be read on a machine with the
        // same one.
        std::memcpy(&value, raw.data(), sizeof value);
        return value;
    }

private:
    std::string file_;
    std::string bytes_;
    std::size_t at_ = 0;
};

std::string relativeTo(const std::string& root, const std::string& path) {
    if (path == root) return ".";
    // The slash test keeps a sibling with the same beginning out: below "/r/t", "/r/t/a" becomes
    // "a", but "/r/tx" stays whole. The size test comes first so that the index is inside the
    // path.
    if (path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/') {
        return path.substr(root.size() + 1);
    }
    return path;
}

}  // namespace

std::string TracedCall::describe(const std::string& root) const {
    const std::string where = relativeTo(root, path);
    const std::string at = " of " + (where.empty() ? std::string("?") : where);
    switch (kind) {
    case CallKind::Write:
        return name + " " + std::to_string(length) + " B at " + std::to_string(offset) + at;
    case CallKind::Clone: return name + " (a clone of " + std::to_string(length) + " B)" + at;
    case CallKind::SetSize: return name + " to " + std::to_string(length) + " B" + at;
    case CallKind::Allocate:
        return name + " " + std::to_string(length) + " B at " + std::to_string(offset) + at;
    case CallKind::Sync: return name + at;
    case CallKind::Create: return name + " creating " + where + (folder ? "/" : "");
    case CallKind::CreateUnnamed: return name + " making an unnamed file" + at;
    case CallKind::Link: return name + " naming " + where;
    case CallKind::Rename: return name + " of " + where + " to " + toLeaf;
    case CallKind::Unlink: return name + " of " + where;
    default: break;
    }
    return name;
}

Trace readTrace(const std::string& file) {
    Input in(file);
    // The magic has no closing zero byte, so its length is passed along. A file shorter than the
    // magic raises from take, as cut off.
    if (in.take(sizeof TRACE_MAGIC) != std::string(TRACE_MAGIC, sizeof TRACE_MAGIC)) {
        throw std::runtime_error(file + " is no trace");
    }
    Trace trace;
    while (!in.atEnd()) {
        std::uint64_t fields[W_FIELDS];
        for (std::uint64_t& field : fields) field = in.number();
        TracedCall call;
        call.kind = static_cast<CallKind>(fields[W_KIND]);
        call.counted = static_cast<int>(fields[W_COUNTED]);
        call.file = {fields[W_DEVICE], fields[W_INODE]};
        call.other = {fields[W_OTHER_DEVICE], fields[W_OTHER_INODE]};
        call.folder = fields[W_FOLDER] != 0;
        call.parent = {fields[W_PARENT_DEVICE], fields[W_PARENT_INODE]};
        call.toParent = {fields[W_TO_PARENT_DEVICE], fields[W_TO_PARENT_INODE]};
        call.offset = fields[W_OFFSET];
        call.length = fields[W_LENGTH];
        call.flags = static_cast<std::uint32_t>(fields[W_FLAGS]);
        // The strings have no separators: their order here must match the one Record::writeHead
        // uses, with the data last, and each length comes from the fields just read.
        call.name = in.take(fields[W_NAME_LENGTH]);
        call.leaf = in.take(fields[W_LEAF_LENGTH]);
        call.toLeaf = in.take(fields[W_TO_LEAF_LENGTH]);
        call.path = in.take(fields[W_PATH_LENGTH]);
        call.data = in.take(fields[W_DATA_LENGTH]);
        switch (call.kind) {
        case CallKind::StartRoot:
            trace.root = call.path;
            trace.rootId = call.file;
            break;
        case CallKind::StartFolder:
        case CallKind::StartFile:
            // The data is moved out of the call, which is dropped after this; the path is copied.
            trace.start.push_back({call.path, call.file, call.kind == CallKind::StartFolder, std::move(call.data)});
            break;
        default: trace.calls.push_back(std::move(call));
        }
    }
    return trace;
}

Tree readTree(const std::string& root) {
    namespace fs = std::filesystem;
    Tree tree;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        const std::string path = fs::relative(entry.path(), root).string();
        // Tested first because is_directory and is_regular_file follow links, so a link would
        // otherwise count as what it points to.
        if (entry.is_symlink()) continue;
        if (entry.is_directory()) {
            tree.folders.insert(path);
        } else if (entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            tree.files[path].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    return tree;
}

std::vector<std::string> differences(const Tree& a, const Tree& b) {
    std::vector<std::string> paths;
    for (const auto& [path, bytes] : a.files) {
        const auto other = b.files.find(path);
        if (other == b.files.end()) {
            paths.push_back(path + " (only in the first)");
        } else if (other->second != bytes) {
            // Sizes are shown but contents are compared, so a file changed in place can read "10 B
            // against 10 B".
            paths.push_back(path + " (" + std::to_string(bytes.size()) + " B against " +
                            std::to_string(other->second.size()) + " B)");
        }
    }
    for (const auto& [path, bytes] : b.files) {
        if (a.files.count(path) == 0) paths.push_back(path + " (only in the second)");
    }
    for (const std::string& folder : a.folders) {
        if (b.folders.count(folder) == 0) paths.push_back(folder + "/ (only in the first)");
    }
    for (const std::string& folder : b.folders) {
        if (a.folders.count(folder) == 0) paths.push_back(folder + "/ (only in the second)");
    }
    return paths;
}

}  // namespace velk::crashtrace
