// The id of the calling process, as the words that hold their owner's process read it: a fork child
// inherits such a word, and reads it as another process's.
#pragma once

#include <cstdint>

#include <unistd.h>

namespace ThisProcess {
inline std::uint32_t id() noexcept { return static_cast<std::uint32_t>(::getpid()); }
} // namespace ThisProcess
