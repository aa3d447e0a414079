// The one opening of a file itself (not through a pending output): for reading, or for adding at
// its end, shared by the stream opening and the appending of diagnostics.
#pragma once

namespace platform::fs {

// Opens the file at `path` itself with `flags` (O_RDONLY, or a write access with O_CREAT and
// O_APPEND): a named pipe or a device is never waited on, and anything but a regular file is
// refused (EISDIR for a directory, EINVAL for the others), so nothing there is removed or
// overwritten and no open blocks. System calls only. The descriptor (blocking again), or -1 with
// the errno value in `error`.
int openFileItself(const char* path, int flags, int& error) noexcept;

} // namespace platform::fs
