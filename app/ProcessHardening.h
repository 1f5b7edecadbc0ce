#pragma once

namespace velk {

// Keeps the key out of core files: in builds with NDEBUG the process becomes
// non-dumpable (no core file; other processes of the same user can neither
// attach to it nor read its /proc/PID/mem) and its core size limit, soft and
// hard, 0. Debug builds leave both as they are, for debugging. Call it before
// the password is asked for. False when the kernel refused a step; the
// caller may go on, since nothing has been lost.
bool hardenProcess();

}  // namespace velk
