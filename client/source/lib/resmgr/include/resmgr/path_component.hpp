// The check of a name taken from outside data (a pack index, a directory listing) before it is
// joined into a path: it must be exactly one path component, so that joining it to a directory
// names an entry of that directory and nothing else.
#pragma once

#include <cstddef>
#include <string_view>

namespace resmgr {

// The longest component accepted, in bytes (the usual limit of a file name).
inline constexpr std::size_t MAX_PATH_COMPONENT_LENGTH = 255;

// Why `name` is not one path component ("is empty", "is '.' or '..'", "holds a separator",
// "holds a NUL", "is longer than 255 bytes"), or null when it is one.
const char* pathComponentProblem(std::string_view name) noexcept;

inline bool isPathComponent(std::string_view name) noexcept { return pathComponentProblem(name) == nullptr; }

} // namespace resmgr
