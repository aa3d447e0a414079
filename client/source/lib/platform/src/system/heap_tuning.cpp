#include "platform/heap_tuning.hpp"

#include <cstdint>
#include <cstdlib>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace platform {
namespace {
// The largest threshold glibc accepts for serving blocks from the heap (on 64-bit systems);
// blocks from this size on are mapped on their own.
constexpr int LARGEST_HEAP_BLOCK = 32 << 20;
// Freed memory is given back only above this much at the top of the heap.
constexpr int KEEP_FREED_UP_TO = 1 << 30;
constexpr std::uintptr_t HUGE_PAGE_SIZE = std::uintptr_t(2) << 20;
} // namespace

bool prepareHeapForLargeBuffers(std::size_t reserveBytes) {
    const int pad = reserveBytes > std::size_t(KEEP_FREED_UP_TO) ? KEEP_FREED_UP_TO : static_cast<int>(reserveBytes);
    bool ok = mallopt(M_MMAP_THRESHOLD, LARGEST_HEAP_BLOCK) == 1;
    ok = mallopt(M_TRIM_THRESHOLD, KEEP_FREED_UP_TO) == 1 && ok;
    ok = mallopt(M_TOP_PAD, pad) == 1 && ok;

    // A block larger than what the young heap has left makes it grow by the block and the whole
    // pad now, so the span can be advised while none of it is in use. The volatile pointer keeps
    // the compiler from dropping the pair.
    const auto start = reinterpret_cast<std::uintptr_t>(sbrk(0));
    void* volatile block = std::malloc(LARGEST_HEAP_BLOCK / 2);
    std::free(block);
    const auto end = reinterpret_cast<std::uintptr_t>(sbrk(0));
    const std::uintptr_t from = (start + HUGE_PAGE_SIZE - 1) & ~(HUGE_PAGE_SIZE - 1);
    const std::uintptr_t to = end & ~(HUGE_PAGE_SIZE - 1);
    if (to <= from)
        return false; // the heap did not grow (another allocator, or a pad below one huge page)
    return madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE) == 0 && ok;
}
} // namespace platform
