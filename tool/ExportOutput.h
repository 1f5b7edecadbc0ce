#pragma once

#include <functional>
#include <ostream>
#include <string>

namespace velk {

// Where `export --output` sends the export. The export is the journal's
// plain text: it never lands in a file that the user did not mean to
// replace, and a FIFO or a device keeps being what it is.
class ExportOutput {
public:
    // Looks at what `name` is before any password is asked. Raises ToolError:
    // TOOL_USAGE when it is the journal itself (also with `force`);
    // TOOL_FAILED for an existing file without `force`, a folder, a block
    // device or anything else that no export goes to.
    ExportOutput(const std::string& name, const std::string& journal, bool force);

    // "-" and /dev/stdout: the caller writes to its own standard output.
    bool isStandardOutput() const { return kind_ == Kind::StandardOutput; }

    // Hands `produce` a stream into the output: a FIFO or a character device
    // is opened and written as it is; anything else gets a new file, readable
    // by its owner alone, that takes the name only when it is whole. Raises
    // ToolError (TOOL_FAILED) when it cannot be written.
    void write(const std::function<void(std::ostream&)>& produce) const;

private:
    enum class Kind { StandardOutput, Device, NewFile };

    void writeToDevice(const std::function<void(std::ostream&)>& produce) const;
    void writeToNewFile(const std::function<void(std::ostream&)>& produce) const;

    std::string name_;
    Kind kind_ = Kind::NewFile;
    bool force_ = false;
};

}  // namespace velk
