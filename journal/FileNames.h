#pragma once

// The names that velk and velk-tool make from a journal's name (its backup
// folder, its conflict copies, the files that replace it), and the names by
// which they tell the user of a file.

#include <cstddef>
#include <string>
#include <string_view>

namespace velk {

// Eight hex digits of the SHA-256 of `text`.
std::string shortHash(std::string_view text);

// The longest file name the folder's file system takes.
std::size_t longestName(const std::string& folder);

// `name`, to be followed by `added` bytes of our own, as the start of a new
// file's name in `folder`: as it is when the whole fits the folder's file
// system, else its first bytes (whole UTF-8 characters) and shortenedMark,
// so that any name the file system allows can be given such a suffix; names
// that begin alike still come out apart, and each comes out the same every
// time.
std::string fittingName(const std::string& folder, std::string_view name, std::size_t added);
// "~" and shortHash(name): how a shortened name ends.
std::string shortenedMark(std::string_view name);
// The first bytes of `name`, whole UTF-8 characters, at most `room` of them.
std::string startOf(std::string_view name, std::size_t room);

// The last part of a path: "b.db" for "a/b.db".
std::string baseName(std::string_view path);
// The folder part of a path: "." for a bare name, "/" for a file in the root.
std::string folderOf(const std::string& path);

// `path` made absolute against the working folder and with "." and ".."
// taken out, without resolving links: the name that a command given in any
// folder finds.
std::string absoluteName(std::string_view path);

// Where the open file `fd` is named now, as the kernel knows it
// (/proc/self/fd); empty when it has no name any more or none can be told.
std::string currentNameOf(int fd);

}  // namespace velk
