// The allocator's entry points: the generic heap, with each block reported to the tracker when
// there is one. The tracker pointer is read once per call; without a tracker nothing else happens.
#include "cstdrq/memory/allocator.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "cstdrq/rq_assert.hpp"
#include "memory/allocator_state.hpp"
#include "xj/memory.hpp"

namespace ZQ::Allocator {
namespace {
// Blocks reported through the hooks, from any thread.
std::atomic<uint64_t> s_allocationCount{0};

void checkNotPoolBlock(uint32_t heapAllocFlags) {
    if ((heapAllocFlags & IF_POOL_ALLOC) != 0)
        lightweightAssertionFailed("!(heapAllocFlags & IF_POOL_ALLOC)", __FILE__, __LINE__);
}

bool reported(uint32_t heapAllocFlags) { return (heapAllocFlags & IF_NOTRACK_ALLOC) == 0; }
} // namespace

void* heapAllocate(std::size_t size, uint32_t heapAllocFlags) {
    checkNotPoolBlock(heapAllocFlags);
    void* pointer = XJ::Memory::malloc(size);
    if (MemoryDebug* tracker = detail::tracker(); tracker != nullptr && reported(heapAllocFlags)) {
        GuardEntry result;
        tracker->allocate(result, pointer, size, heapAllocFlags);
    }
    return pointer;
}

void* heapReallocate(void* pointer, std::size_t size, uint32_t heapAllocFlags) {
    checkNotPoolBlock(heapAllocFlags);
    MemoryDebug* tracker = reported(heapAllocFlags) ? detail::tracker() : nullptr;
    if (tracker == nullptr || pointer == nullptr || size == 0) {
        // Nothing to keep track of across the call: an allocation (the new block is reported
        // after the heap gave it) or a release (reported before the block goes back).
        if (tracker != nullptr)
            tracker->deallocate(pointer);
        void* moved = XJ::Memory::realloc(pointer, size);
        if (tracker != nullptr) {
            GuardEntry result;
            tracker->allocate(result, moved, size, heapAllocFlags);
        }
        return moved;
    }
    // A tracked block is released only once its contents have a new home: when the heap has no
    // room the old block stays the caller's, and stays in the tracker's books. The release is
    // reported before the old block goes back to the heap, so that another thread that gets its
    // address next finds the tracker's record already closed.
    void* moved = XJ::Memory::malloc(size);
    if (moved == nullptr)
        return nullptr;
    std::memcpy(moved, pointer, std::min(size, XJ::Memory::msize(pointer)));
    tracker->deallocate(pointer);
    XJ::Memory::free(pointer);
    GuardEntry result;
    tracker->allocate(result, moved, size, heapAllocFlags);
    return moved;
}

void heapFree(void* pointer, uint32_t heapAllocFlags) {
    checkNotPoolBlock(heapAllocFlags);
    if (MemoryDebug* tracker = detail::tracker(); tracker != nullptr && reported(heapAllocFlags))
        tracker->deallocate(pointer);
    XJ::Memory::free(pointer);
}

void* heapAlignedAllocate(std::size_t size, std::size_t alignment, uint32_t heapAllocFlags) {
    if (!detail::optionsRead())
        readMemoryDebugOptions();
    checkNotPoolBlock(heapAllocFlags);
    return XJ::Memory::alignedMalloc(size, alignment);
}

void heapAlignedFree(void* pointer, uint32_t heapAllocFlags) {
    checkNotPoolBlock(heapAllocFlags);
    XJ::Memory::alignedFree(pointer);
}

void* systemAllocate(std::size_t size) {
    if (!detail::optionsRead())
        readMemoryDebugOptions();
    return XJ::Memory::malloc(size);
}

void recordAllocation(void* pointer, std::size_t size, uint32_t allocFlags, GuardEntry& result) {
    result = GuardEntry{};
    if (MemoryDebug* tracker = detail::tracker())
        tracker->allocate(result, pointer, size, allocFlags);
    s_allocationCount.fetch_add(1, std::memory_order_relaxed);
}

void recordDeallocation(void* pointer) {
    s_allocationCount.fetch_sub(1, std::memory_order_relaxed);
    if (MemoryDebug* tracker = detail::tracker())
        tracker->deallocate(pointer);
}

uint64_t allocationCount() { return s_allocationCount.load(std::memory_order_relaxed); }

void beginIgnoreLeaks() {
    if (detail::tracker() != nullptr)
        MemoryDebug::beginIgnoreLeaks();
}

void endIgnoreLeaks() {
    if (detail::tracker() != nullptr)
        MemoryDebug::endIgnoreLeaks();
}

void addWatchers() {
    if (MemoryDebug* tracker = detail::tracker())
        tracker->addWatchers();
}

void liveTotals(MemoryDebug::LiveTotals& out) {
    out = MemoryDebug::LiveTotals{};
    if (MemoryDebug* tracker = detail::tracker())
        tracker->liveTotals(out);
}
} // namespace ZQ::Allocator
