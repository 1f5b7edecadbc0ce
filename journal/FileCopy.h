#pragma once

namespace velk {

// Copies the regular file open as `source`, as long as it is when the copy
// begins, into the empty file open as `target`: a reflink where the file
// system shares blocks, else copy_file_range, else reads and writes.
// Returns 0 or the errno (EINVAL for a source that is no regular file).
int copyWholeFile(int source, int target);

}  // namespace velk
