// Platform layer: C run-time file operations by UTF-8 path, for the core's file helpers. Paths may
// use '\' or '/' as separators; '/' is used at the system calls. Failures leave the cause in errno.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace platform {
// The path as the system calls take it: every '\' made '/'.
std::string nativePath(std::string_view path);

inline constexpr std::uint32_t kErrorAlreadyExistsCode = 183; // the system's "already exists"

// Opens a stream that other threads and processes may open too (every Linux open is shared).
// A directory is refused (EISDIR), as on the systems where it never opens as a file; so is any
// other file that is not a regular one (EINVAL), without waiting on it.
std::FILE* openFileShared(std::string_view path, const char* mode);
// Renames a file or directory: 0, or -1 with errno set. An existing new name is never replaced
// (EEXIST).
int renameFile(std::string_view oldPath, std::string_view newPath);
int unlinkFile(std::string_view path);

// Creates one directory: 0 on success, kErrorAlreadyExistsCode when something of that name
// exists, otherwise the errno of the failure.
std::uint32_t createDirectory(std::string_view path);

// The C run-time library's text for an errno value.
std::string errnoText(int error);

// The user's temporary folder ($TMPDIR, else /tmp) with a trailing '/'.
std::string tempDirectory();
// Creates a new, empty, uniquely named file "<dir><prefix>XXXXXX.tmp" (readable and writable by
// the user alone) and returns its path; an empty text on failure. The file takes its free name in
// one step, as every output does, and the caller owns it from then on.
std::string createUniqueTempFile(std::string_view directory, std::string_view prefix);
} // namespace platform
