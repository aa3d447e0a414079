#include "platform/stack_frames.hpp"

#include <execinfo.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>

namespace platform {
namespace {
constexpr std::size_t WRAPPER_FRAMES = 4;
constexpr std::size_t LOCAL_FRAMES = 256 + 8 + WRAPPER_FRAMES;
} // namespace

__attribute__((noinline)) std::size_t captureStackFrames(void** frames, std::size_t maxFrames, std::size_t skip) {
    if (frames == nullptr || maxFrames == 0)
        return 0;
    // Room for this frame, the frames to leave out and a few a wrapping unwinder may add (a
    // sanitizer's interceptor of backtrace adds its own).
    const std::size_t wanted = maxFrames + skip + 1 + WRAPPER_FRAMES;
    if (wanted > static_cast<std::size_t>(INT32_MAX))
        return 0;
    void* local[LOCAL_FRAMES];
    std::unique_ptr<void*[]> large;
    void** buffer = local;
    if (wanted > LOCAL_FRAMES) {
        large.reset(new (std::nothrow) void*[wanted]);
        if (!large)
            return 0;
        buffer = large.get();
    }
    const int captured = ::backtrace(buffer, static_cast<int>(wanted));
    const std::size_t total = captured > 0 ? static_cast<std::size_t>(captured) : 0;
    // The caller's frame is the one holding the return address into it; everything before it
    // belongs to this function and the unwinder.
    const void* const intoCaller = __builtin_return_address(0);
    std::size_t callerFrame = 1;
    for (std::size_t i = 0; i < total && i <= WRAPPER_FRAMES + 1; ++i) {
        if (buffer[i] == intoCaller) {
            callerFrame = i;
            break;
        }
    }
    const std::size_t first = std::min(total, callerFrame + skip);
    const std::size_t count = std::min(total - first, maxFrames);
    std::copy_n(buffer + first, count, frames);
    // Keep this frame a real call frame, so the count of frames to leave out holds.
    asm volatile("" ::: "memory");
    return count;
}
} // namespace platform
