// How a path reaches the system: as a C string, which ends at its first zero byte. A path that
// holds a zero byte would name another file there (the part before the zero), so every entry of
// the file layer that takes a counted path refuses one (EINVAL) before any system call.
#pragma once

#include <string_view>

namespace platform::detail {
// Whether the system takes `path` whole: it holds no zero byte.
inline bool takenWhole(std::string_view path) noexcept { return path.find('\0') == std::string_view::npos; }
} // namespace platform::detail
