/*
 * Makes file names that fit a folder's limit, and takes paths apart or completes them. fittingName
 * joins the pieces: longestName gives the limit, startOf cuts at a character's edge, and
 * shortenedMark adds a hash of the whole name, so names cut to the same start still differ.
 */
#include "FileNames.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <system_error>

namespace velk {

namespace {

constexpr std::size_t HASH_HEX_DIGITS = 8;
constexpr char HASH_MARK = '~';
constexpr std::string_view GONE_MARK = " (deleted)";

// In UTF-8 the second and later bytes of a character have the top bits 10.
bool continuesCharacter(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string shortHash(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
    static const char HEX[] = "0123456789abcdef";
    std::string hex;
    // Each digest byte gives two digits, high half first, so four bytes make the eight.
    for (std::size_t i = 0; i < HASH_HEX_DIGITS / 2; ++i) {
        hex += HEX[digest[i] >> 4];
        hex += HEX[digest[i] & 0xF];
    }
    return hex;
}

std::size_t longestName(const std::string& folder) {
    const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    // pathconf gives -1 for an error or for no fixed limit; NAME_MAX stands in for both.
    return limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
}

std::string shortenedMark(std::string_view name) { return HASH_MARK + shortHash(name); }

std::string startOf(std::string_view name, std::size_t room) {
    if (name.size() <= room) return std::string(name);
    // name[cut] is the first byte dropped; while it continues a character, the cut moves back.
    // With "a\xC3\xA9" and room 2, name[2] is a continuation byte, so the cut falls to 1 and "a"
    // is left.
    std::size_t cut = room;
    while (cut > 0 && continuesCharacter(name[cut])) --cut;
    return std::string(name.substr(0, cut));
}

std::string fittingName(const std::string& folder, std::string_view name, std::size_t added) {
    const std::size_t limit = longestName(folder);
    if (name.size() + added <= limit) return std::string(name);
    const std::string mark = shortenedMark(name);
    // With a limit of 255, 20 bytes added and a 9-byte mark, 226 are left for the name. The
    // comparison keeps the unsigned subtraction from wrapping; at 0 only the mark remains.
    const std::size_t room = limit > added + mark.size() ? limit - added - mark.size() : 0;
    return startOf(name, room) + mark;
}

std::string baseName(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string absoluteName(std::string_view path) {
    std::error_code error;
    const std::filesystem::path whole = std::filesystem::absolute(std::filesystem::path(path), error);
    return error ? std::string(path) : whole.lexically_normal().string();
}

std::string currentNameOf(int fd) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    char target[PATH_MAX];
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    // A pipe or socket has a link text such as "pipe:[123]", which is no path. readlink writes no
    // ending zero, so the length bounds the string below.
    if (length <= 0 || target[0] != '/') return "";
    const std::string name(target, static_cast<std::size_t>(length));
    // The kernel's mark of a file whose last name is gone.
    if (name.size() > GONE_MARK.size() && name.ends_with(GONE_MARK)) return "";
    return name;
}

}  // namespace velk
