#pragma once

// The names that velk and velk-tool make from a journal's name (its backup
// folder, its conflict copies, the files that replace it), and the names by
// which they tell the user of a file.

#include <cstddef>
#include <string>
#include <string_view>

namespace velk {

// The longest name of one file or folder that Linux file systems take.
inline constexpr std::size_t NAME_MAX_BYTES = 255;

// Eight hex digits of the SHA-256 of `text`.
std::string shortHash(std::string_view text);

// `name` itself when it has at most `room` bytes; else its start, cut at a
// character's boundary, then '~' and shortHash(name), `room` bytes at most
// in all: names that begin alike still come out apart, and each name comes
// out the same every time. A name made of a journal's name and something
// of `extra` bytes fits every journal name the file system takes when the
// journal's part is fittedName(name, NAME_MAX_BYTES - extra).
// REQUIRES: room > 9.
std::string fittedName(std::string_view name, std::size_t room);

// The last part of a path: "b.db" for "a/b.db".
std::string baseName(std::string_view path);

// `path` made absolute against the working folder and with "." and ".."
// taken out, without resolving links: the name that a command given in any
// folder finds.
std::string absoluteName(std::string_view path);

// Where the open file `fd` is named now, as the kernel knows it
// (/proc/self/fd); empty when it has no name any more or none can be told.
std::string currentNameOf(int fd);

}  // namespace velk
