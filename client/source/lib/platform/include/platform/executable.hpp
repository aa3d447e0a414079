// Platform layer: the running executable's full path, in the form of the system call the code base
// was written against: UTF-16 into a caller buffer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace platform {
struct ModuleFileNameResult {
    std::uint32_t length = 0; // units written without the zero; buffer.size() when cut
    std::uint32_t error = 0;  // last-error value: 0, a system error, or kErrorInsufficientBuffer
};

// Writes the executable's path (native '/' separators) zero-terminated into `buffer`.
// - success: length = units written, error 0;
// - path too long: the first buffer.size() - 1 units and a zero, length = buffer.size(),
//   error kErrorInsufficientBuffer;
// - a path whose bytes are not UTF-8 (no UTF-16 form names it): length 0, error
//   kErrorNoUnicodeTranslation;
// - failure: length 0 and the system error (which may be 0).
ModuleFileNameResult getModuleFileName(std::span<char16_t> buffer);

// Tests replace the real path with `path` (UTF-8), or make the query fail with `error` when
// `error` is not 0. An empty path with error 0 makes the query return 0 with no error.
struct ExecutablePathOverride {
    std::string path;
    std::uint32_t error = 0;
};
void setExecutablePathForTesting(std::optional<ExecutablePathOverride> value);
} // namespace platform
