#include "ExportOutput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <streambuf>

#include "RunSignals.h"
#include "ToolError.h"
#include "journal/FileNames.h"
#include "journal/ReplacementFile.h"

namespace velk {

namespace {

// Writes straight through to a descriptor that it does not own. Unbuffered:
// the export comes in large pieces from a buffer of its own, so no copy of
// the plaintext is left here.
class DescriptorBuffer : public std::streambuf {
public:
    explicit DescriptorBuffer(int fd) : fd_(fd) {}
    // The errno of the first failed write; 0 when every write went through.
    int error() const { return error_; }

protected:
    std::streamsize xsputn(const char* bytes, std::streamsize count) override {
        return writeAll(bytes, static_cast<std::size_t>(count)) ? count : 0;
    }
    int_type overflow(int_type byte) override {
        if (traits_type::eq_int_type(byte, traits_type::eof())) return traits_type::not_eof(byte);
        const char one = traits_type::to_char_type(byte);
        return writeAll(&one, 1) ? byte : traits_type::eof();
    }

private:
    bool writeAll(const char* bytes, std::size_t count) {
        while (count > 0 && error_ == 0) {
            const ssize_t put = ::write(fd_, bytes, count);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) {
                error_ = put < 0 ? errno : EIO;
                break;
            }
            bytes += put;
            count -= static_cast<std::size_t>(put);
        }
        return error_ == 0;
    }

    int fd_;
    int error_ = 0;
};

void writeThrough(int fd, const std::function<void(std::ostream&)>& produce) {
    DescriptorBuffer buffer(fd);
    std::ostream out(&buffer);
    produce(out);
    out.flush();
    if (!out) throw ToolError{TOOL_FAILED, writeErrorText(buffer.error() != 0 ? buffer.error() : EIO)};
}

bool sameFile(const std::string& a, const std::string& b) {
    struct stat first {}, second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// Why an export does not go to a thing of this mode; empty when it may.
std::string refusalFor(const std::string& name, mode_t mode) {
    if (S_ISDIR(mode)) return "\"" + name + "\" is a folder; --output names the file to write.";
    if (S_ISBLK(mode)) return "\"" + name + "\" is a block device; an export is never written onto a disk.";
    if (!S_ISREG(mode) && !S_ISFIFO(mode) && !S_ISCHR(mode)) {
        return "\"" + name + "\" is no file, FIFO or character device; an export cannot go there.";
    }
    return "";
}

std::string existsText(const std::string& name) {
    return "\"" + name + "\" exists already; --force replaces it.";
}

}  // namespace

ExportOutput::ExportOutput(const std::string& name, const std::string& journal, bool force)
    : name_(name), force_(force) {
    if (name == "-" || name == "/dev/stdout") {
        kind_ = Kind::StandardOutput;
        return;
    }
    if (sameFile(name, journal)) throw ToolError{TOOL_USAGE, "--output names the journal itself"};
    struct stat link {}, status {};
    if (::lstat(name.c_str(), &link) != 0) return;  // a new file
    if (::stat(name.c_str(), &status) != 0) status = link;  // a link to nowhere: the link itself
    if (const std::string refusal = refusalFor(name, status.st_mode); !refusal.empty()) {
        throw ToolError{TOOL_FAILED, refusal};
    }
    if (S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode)) {
        kind_ = Kind::Device;
    } else if (!force) {
        throw ToolError{TOOL_FAILED, existsText(name)};
    }
}

void ExportOutput::write(const std::function<void(std::ostream&)>& produce) const {
    if (kind_ == Kind::Device) {
        writeToDevice(produce);
    } else {
        writeToNewFile(produce);
    }
}

// Opened without creating or truncating anything; what the name stands for
// is looked at again once it is open, since it may have changed meanwhile.
void ExportOutput::writeToDevice(const std::function<void(std::ostream&)>& produce) const {
    const int fd = ::open(name_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) throw ToolError{TOOL_FAILED, cantOpenText(name_, errno)};
    struct stat status {};
    std::string refusal;
    if (::fstat(fd, &status) != 0) {
        refusal = cantOpenText(name_, errno);
    } else if (!S_ISFIFO(status.st_mode) && !S_ISCHR(status.st_mode)) {
        refusal = refusalFor(name_, status.st_mode);
        if (refusal.empty()) refusal = existsText(name_);
    }
    if (!refusal.empty()) {
        ::close(fd);
        throw ToolError{TOOL_FAILED, refusal};
    }
    try {
        writeThrough(fd, produce);
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (::close(fd) != 0) throw ToolError{TOOL_FAILED, writeErrorText(errno)};
}

// Without --force a file that appeared meanwhile is not replaced either.
void ExportOutput::writeToNewFile(const std::function<void(std::ostream&)>& produce) const {
    ReplacementFile replacement(resolvedPath(name_), FileAccess{0600}, &commandLineSteps());
    writeThrough(replacement.descriptor(), produce);
    replacement.commit(force_);
}

}  // namespace velk
