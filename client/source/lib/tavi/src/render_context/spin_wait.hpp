// A hint for threads that busy-wait on the GPU (query results): give the processor a moment.
#pragma once

#include <thread>

namespace Tavi {

inline void spinWaitHint() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

} // namespace Tavi
