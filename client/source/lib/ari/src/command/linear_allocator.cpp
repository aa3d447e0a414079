#include "ari/linear_allocator.hpp"

#include <algorithm>
#include <bit>
#include <iterator>
#include <utility>

#include "cstdrq/flags.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"

namespace ari {

namespace {

constexpr uint64_t roundUpToAlignment(uint64_t size) {
    return (size + LinearAllocator::ALIGNMENT_MASK) & ~LinearAllocator::ALIGNMENT_MASK;
}

// The smallest power of two not below `size`; 2^63 for anything above it.
constexpr uint64_t nextPowerOfTwo(uint64_t size) {
    constexpr uint64_t HIGHEST = uint64_t{1} << 63;
    return size > HIGHEST ? HIGHEST : std::bit_ceil(size);
}

// The non-null, aligned address a size-0 pool hands out; it is never dereferenced.
uint8_t* emptyPoolAddress() { return reinterpret_cast<uint8_t*>(uintptr_t{LinearAllocator::ALIGNMENT}); }

} // namespace

LinearAllocator::Pool::Pool(uint64_t size) {
    ZQ_GUARD;
    RQ_ASSERT(size <= MAX_LINEAR_ALLOCATOR_POOL_REQUESTED_SIZE);
    RQ_ASSERT_TEXT((size == 0) || ZQ::isPow2(size), "( size == 0) || ZQ::isPow2(size)");
    if (size == 0) {
        nextAlloc_ = emptyPoolAddress();
        return;
    }
    poolSize_ = roundUpToAlignment(size);
    poolMemAlloc_ = std::make_unique_for_overwrite<uint8_t[]>(poolSize_ + ALIGNMENT_MASK);
    const uintptr_t start = reinterpret_cast<uintptr_t>(poolMemAlloc_.get());
    poolMem_ = poolMemAlloc_.get() + ((ALIGNMENT - (start & ALIGNMENT_MASK)) & ALIGNMENT_MASK);
    RQ_ASSERT_TEXT(static_cast<uint64_t>(poolMem_ - poolMemAlloc_.get()) < ALIGNMENT,
                   "( poolMem_ - poolMemAlloc_.get() ) < ALIGNMENT");
    reset();
}

LinearAllocator::Pool::Pool(Pool&& other) noexcept { swap(other); }

LinearAllocator::Pool& LinearAllocator::Pool::operator=(Pool&& other) noexcept {
    if (this != &other) {
        poolMemAlloc_.reset();
        poolMem_ = nullptr;
        poolSize_ = 0;
        nextAlloc_ = nullptr;
        allocatedBytes_ = 0;
        swap(other);
    }
    return *this;
}

void LinearAllocator::Pool::swap(Pool& other) noexcept {
    std::swap(poolMemAlloc_, other.poolMemAlloc_);
    std::swap(poolMem_, other.poolMem_);
    std::swap(poolSize_, other.poolSize_);
    std::swap(nextAlloc_, other.nextAlloc_);
    std::swap(allocatedBytes_, other.allocatedBytes_);
}

void LinearAllocator::Pool::reset() {
    ZQ_GUARD;
    if (poolSize_ == 0) {
        return;
    }
    RQ_ASSERT(poolMem_);
    RQ_ASSERT(poolSize_ >= ALIGNMENT);
    nextAlloc_ = poolMem_;
    allocatedBytes_ = 0;
}

void* LinearAllocator::Pool::allocate(uint64_t size) {
    ZQ_GUARD;
    RQ_ASSERT(getBytesRemaining() <= poolSize_);
    RQ_ASSERT(getBytesRemaining() >= size);
    if (poolSize_ == 0) {
        return nextAlloc_;
    }
    RQ_ASSERT(poolMem_);
    uint8_t* result = nextAlloc_;
    RQ_ASSERT_TEXT((reinterpret_cast<uintptr_t>(result) & ALIGNMENT_MASK) == 0,
                   "( reinterpret_cast<uintptr_t>(result) & ALIGNMENT_MASK ) == 0");
    // The pool's size and every block are whole multiples of 16, so the rounded block still fits.
    const uint64_t blockSize = roundUpToAlignment(size);
    nextAlloc_ += blockSize;
    allocatedBytes_ += blockSize;
    RQ_ASSERT_TEXT((reinterpret_cast<uintptr_t>(nextAlloc_) & ALIGNMENT_MASK) == 0,
                   "( reinterpret_cast<uintptr_t>(nextAlloc_) & ALIGNMENT_MASK ) == 0");
    return result;
}

LinearAllocator::LinearAllocator(uint64_t baseCapacity) {
    ZQ_GUARD;
    RQ_ASSERT(baseCapacity <= MAX_LINEAR_ALLOCATOR_POOL_REQUESTED_SIZE);
    RQ_ASSERT_TEXT((baseCapacity == 0) || ZQ::isPow2(baseCapacity), "( baseCapacity == 0) || ZQ::isPow2(baseCapacity)");
    appendNewPool(baseCapacity);
    growCount_ = 0;
    // A pool holds whole 16-byte blocks, so a capacity below 16 makes a pool of 16: the base
    // capacity is the size of the pool it made, so that reset, shrink and swapContents find it.
    baseCapacity_ = pools_.front().getPoolSize();
}

void LinearAllocator::appendNewPool(uint64_t size) {
    pools_.emplace_back(size);
    ++growCount_;
}

uint64_t LinearAllocator::getNextPoolSize(uint64_t lastAllocatedSized) {
    ZQ_GUARD;
    RQ_ASSERT(lastAllocatedSized > 0);
    RQ_ASSERT_TEXT(ZQ::isPow2(lastAllocatedSized), "ZQ::isPow2(lastAllocatedSized )");
    return lastAllocatedSized < MAX_LINEAR_ALLOCATOR_POOL_REQUESTED_SIZE / 2 ? lastAllocatedSized * 2
                                                                             : MAX_LINEAR_ALLOCATOR_POOL_REQUESTED_SIZE;
}

void* LinearAllocator::allocate(uint64_t size) {
    ZQ_GUARD;
    if (currentPool().getBytesRemaining() < size) {
        uint64_t lastAllocatedSized = currentPool().getPoolSize();
        if (lastAllocatedSized < size) {
            lastAllocatedSized = nextPowerOfTwo(size);
        }
        const uint64_t newSize = getNextPoolSize(lastAllocatedSized);
        RQ_ASSERT(newSize >= size);
        appendNewPool(newSize);
    }
    return currentPool().allocate(size);
}

void LinearAllocator::reset() {
    ZQ_GUARD;
    if (pools_.size() == 1) {
        pools_.front().reset();
        return;
    }
    const uint64_t lastSize = currentPool().getPoolSize();
    const bool moved = moveBaseCapacityPoolToBegin();
    const uint64_t allocated = getAllocatedBytes();
    if (moved && lastSize > baseCapacity_ && allocated > baseCapacity_) {
        // The base pool and the largest one, which serves the next cycle.
        pools_.front().reset();
        if (pools_.size() >= 3) {
            pools_[1].swap(pools_.back());
        }
        pools_.erase(pools_.begin() + 2, pools_.end());
    } else {
        if (!moved) {
            pools_.front().swap(pools_.back());
        }
        pools_.erase(pools_.begin() + 1, pools_.end());
    }
    currentPool().reset();
}

bool LinearAllocator::empty() const {
    ZQ_GUARD;
    RQ_ASSERT(!pools_.empty());
    return pools_.size() <= 2 && pools_.front().getAllocatedBytes() == 0 && pools_.back().getAllocatedBytes() == 0;
}

void LinearAllocator::shrinkToBaseCapacity() {
    ZQ_GUARD;
    if (moveBaseCapacityPoolToBegin()) {
        pools_.erase(pools_.begin() + 1, pools_.end());
        pools_.front().reset();
    } else {
        pools_.clear();
        appendNewPool(baseCapacity_);
    }
}

bool LinearAllocator::moveBaseCapacityPoolToBegin() {
    ZQ_GUARD;
    RQ_ASSERT(!pools_.empty());
    if (pools_.front().getPoolSize() == baseCapacity_) {
        return true;
    }
    const auto found = findPool(baseCapacity_);
    if (found == pools_.end()) {
        return false;
    }
    found->swap(pools_.front());
    return true;
}

std::vector<LinearAllocator::Pool>::iterator LinearAllocator::findPool(uint64_t size) {
    return std::find_if(pools_.begin(), pools_.end(), [size](const Pool& pool) { return pool.getPoolSize() == size; });
}

LinearAllocator::Pool& LinearAllocator::currentPool() {
    RQ_ASSERT(!pools_.empty());
    return pools_.back();
}

const LinearAllocator::Pool& LinearAllocator::currentPool() const {
    RQ_ASSERT(!pools_.empty());
    return pools_.back();
}

uint64_t LinearAllocator::getAllocatedBytes() const {
    uint64_t total = 0;
    for (const Pool& pool : pools_) {
        total += pool.getAllocatedBytes();
    }
    return total;
}

uint64_t LinearAllocator::getBaseCapacity() const {
    ZQ_GUARD;
    RQ_ASSERT(!pools_.empty());
    return baseCapacity_;
}

uint64_t LinearAllocator::getCurrentCapacity() const { return currentPool().getPoolSize(); }

uint64_t LinearAllocator::getTotalCapacity() const {
    uint64_t total = 0;
    for (const Pool& pool : pools_) {
        total += pool.getPoolSize();
    }
    return total;
}

void LinearAllocator::swap(LinearAllocator& other) noexcept {
    if (this != &other) {
        pools_.swap(other.pools_);
    }
    std::swap(growCount_, other.growCount_);
    std::swap(baseCapacity_, other.baseCapacity_);
}

void LinearAllocator::swapContents(LinearAllocator& other) {
    ZQ_GUARD;
    RQ_ASSERT(empty());
    // Each keeps its base capacity whatever pools it now holds: reset keeps the current pool when
    // none has the base capacity, and a shrink makes one.
    pools_.swap(other.pools_);
}

void LinearAllocator::takeAllocatedMemory(LinearAllocator& other) {
    ZQ_GUARD;
    RQ_ASSERT(&other != this);
    if (other.empty()) {
        return;
    }
    const uint64_t otherBase = other.getBaseCapacity();
    RQ_ASSERT(!pools_.empty());

    // Every pool of the other allocator that holds data comes over whole, with its allocation
    // position: the blocks it handed out are now this allocator's, valid until this allocator
    // rewinds them. Handing them over rewound would let the next allocations here overwrite them,
    // and leaving them with the other allocator would let its next reset do the same.
    // The other allocator is left empty with fresh memory: one rewound pool of its base capacity
    // (an empty one it had, or a new one).
    std::vector<Pool> taken;
    std::vector<Pool> fresh;
    for (Pool& pool : other.pools_) {
        if (pool.getAllocatedBytes() > 0) {
            taken.push_back(std::move(pool));
        } else if (fresh.empty() && pool.getPoolSize() == otherBase) {
            fresh.push_back(std::move(pool));
        }
    }
    other.pools_ = std::move(fresh);

    if (!taken.empty()) {
        // The taken pools go in before the current pool, which keeps serving requests, unless the
        // last taken pool is the larger: then it becomes the current pool and serves the next
        // requests after its own data.
        const bool takenIsLarger = taken.back().getPoolSize() > currentPool().getPoolSize();
        pools_.insert(pools_.end() - 1, std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end()));
        if (takenIsLarger) {
            pools_[pools_.size() - 2].swap(pools_.back());
        }
    }
    if (other.pools_.empty()) {
        other.appendNewPool(otherBase);
    }
    other.currentPool().reset();
}

} // namespace ari
