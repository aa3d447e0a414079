// Platform layer: unbuffered writes to the process's standard error, for reports made where the C
// library's stream locks may already be held (failed checks, the fatal road).
#pragma once

#include <string_view>

namespace platform {
// Writes the whole text straight to the standard-error descriptor, retrying short and interrupted
// writes; gives up silently when the descriptor refuses.
void writeStandardError(std::string_view text) noexcept;
} // namespace platform
