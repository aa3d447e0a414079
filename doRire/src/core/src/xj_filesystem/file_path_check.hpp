// Private helpers of the doRire file layer: check every path against the layer's limits and give
// the form handed to the platform layer.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace XJ::FileSystem::Detail {

// Empty path (or one holding a NUL): invalid_argument. Otherwise `osPath` is the path with '\'
// turned into '/', the form the operating system takes. The limit of a path's length is the
// operating system's: a path too long for it fails where the system is called.
std::error_code toOsPath(std::string_view path, std::string& osPath);

// invalid_argument for a missing or empty mode, filename_too_long for one that does not fit a
// 16-unit UTF-16 buffer with its terminator.
std::error_code checkMode(const char* mode);

inline std::error_code fromErrno(int err) { return std::error_code(err, std::system_category()); }

} // namespace XJ::FileSystem::Detail
