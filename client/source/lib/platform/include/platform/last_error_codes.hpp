// Numeric system error codes that the platform layer reports where the system it stands in for
// reports one through its "last error" value. Callers compare against these, never against errno.
#pragma once

#include <cstdint>

namespace platform {
inline constexpr std::uint32_t kErrorSuccess = 0;
inline constexpr std::uint32_t kErrorInvalidParameter = 87;
inline constexpr std::uint32_t kErrorInsufficientBuffer = 122;
// A text (a path) that has no exact form in the other encoding.
inline constexpr std::uint32_t kErrorNoUnicodeTranslation = 1113;

// Codes of the local message pipes and named mutexes (platform/local_pipe.hpp).
inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorBrokenPipe = 109;
inline constexpr std::uint32_t kErrorSemaphoreTimeout = 121; // a wait for a pipe ran out of time
inline constexpr std::uint32_t kErrorBadPathName = 161;
inline constexpr std::uint32_t kErrorAlreadyExists = 183;
inline constexpr std::uint32_t kErrorPipeBusy = 231;
inline constexpr std::uint32_t kErrorPipeNotConnected = 233;
inline constexpr std::uint32_t kErrorMoreData = 234;
inline constexpr std::uint32_t kErrorWaitTimeout = 258;
} // namespace platform
