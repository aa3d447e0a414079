// Numeric system error codes that the platform layer reports where the system it stands in for
// reports one through its "last error" value. Callers compare against these, never against errno.
#pragma once

#include <cstdint>

namespace platform {
inline constexpr std::uint32_t kErrorSuccess = 0;
inline constexpr std::uint32_t kErrorInvalidParameter = 87;
inline constexpr std::uint32_t kErrorInsufficientBuffer = 122;
} // namespace platform
