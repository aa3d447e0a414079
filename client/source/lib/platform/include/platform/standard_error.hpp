// Platform layer: unbuffered writes to the process's standard error and to a log file, for reports
// made where the C library's stream locks may already be held (failed checks, the fatal road).
#pragma once

#include <initializer_list>
#include <string_view>

namespace platform {
// Writes the whole text straight to the standard-error descriptor, retrying short and interrupted
// writes; gives up silently when the descriptor refuses.
void writeStandardError(std::string_view text) noexcept;

// Writes the whole text to the descriptor `fd`, retrying short and interrupted writes, with nothing
// but system calls. 0 or the errno value (EIO when the descriptor takes nothing).
int writeAllTo(int fd, std::string_view text) noexcept;

// Appends the texts, in order, to the file at `path` (made when missing) with nothing but system
// calls: no stream, no allocation, no lock another thread may hold. Opened as a stream that adds
// at a file's end is: only a regular file, never waited on. Gives up silently when the file
// cannot be opened or written.
void appendToFile(const char* path, std::initializer_list<std::string_view> texts) noexcept;

// Flushes standard output and standard error, each only when no other thread holds its lock: a
// thread stopped for a crash report keeps a lock it held for good, and the process must still end.
// Never waits.
void flushStandardStreams() noexcept;
} // namespace platform
