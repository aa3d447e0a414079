// Platform layer: ending the process at once with an exit code, standing in for the system's
// process exit. Linux keeps the low 8 bits of the code, so the code 0xFFFFFFFF (-1) ends the
// process with status 255. Tests replace the ending with a hook that records the code; the call
// then returns, and the caller carries on as its own text says it does after a refused exit.
#pragma once

#include <cstdint>
#include <functional>

namespace platform {
void exitProcess(std::uint32_t code);
// A hook that is called instead of ending the process; an empty one gives the real exit back.
void setExitProcessHookForTesting(std::function<void(std::uint32_t)> hook);
} // namespace platform
