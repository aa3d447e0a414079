// Platform layer: unbuffered writes to the process's standard error, for reports made where the C
// library's stream locks may already be held (failed checks, the fatal road).
#pragma once

#include <string_view>

namespace platform {
// Writes the whole text straight to the standard-error descriptor, retrying short and interrupted
// writes; gives up silently when the descriptor refuses.
void writeStandardError(std::string_view text) noexcept;

// Flushes standard output and standard error, each only when no other thread holds its lock: a
// thread stopped for a crash report keeps a lock it held for good, and the process must still end.
// Never waits.
void flushStandardStreams() noexcept;
} // namespace platform
