// Render API linear allocator: the bump allocator behind a command list. Memory comes in pools;
// every block is 16-byte aligned and nothing is freed one by one. When the current pool is full a
// larger one is appended, and a reset keeps at most the base-capacity pool and the largest one, so
// a list refilled every frame settles on enough memory. Used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace ari {

class LinearAllocator {
public:
    static constexpr uint64_t ALIGNMENT = 16;
    static constexpr uint64_t ALIGNMENT_MASK = ALIGNMENT - 1;
    // The largest pool and the largest single request (1 GiB).
    static constexpr uint64_t MAX_LINEAR_ALLOCATOR_POOL_REQUESTED_SIZE = 0x40000000;

    class Pool {
    public:
        // A pool of `size` bytes (0 or a power of two up to 1 GiB). A size-0 pool owns no memory;
        // it hands out the fixed, never dereferenced address 16 for requests of 0 bytes.
        explicit Pool(uint64_t size);
        Pool() = default;
        Pool(Pool&& other) noexcept;
        Pool& operator=(Pool&& other) noexcept;
        Pool(const Pool&) = delete;
        Pool& operator=(const Pool&) = delete;

        void swap(Pool& other) noexcept;
        // Rewinds to the start; the bytes are not cleared.
        void reset();
        // `size` bytes at the next 16-byte boundary; the pool must have the room.
        void* allocate(uint64_t size);

        uint64_t getPoolSize() const { return poolSize_; }
        uint64_t getAllocatedBytes() const { return allocatedBytes_; }
        uint64_t getBytesRemaining() const { return poolSize_ - allocatedBytes_; }
        const uint8_t* getMemory() const { return poolMem_; }

    private:
        std::unique_ptr<uint8_t[]> poolMemAlloc_;
        uint8_t* poolMem_ = nullptr;
        uint64_t poolSize_ = 0;
        uint8_t* nextAlloc_ = nullptr;
        uint64_t allocatedBytes_ = 0;
    };

    // One pool of `baseCapacity` bytes: 0 or a power of two up to 1 GiB. A pool holds whole
    // 16-byte blocks, so capacities 1 to 8 make a base pool, and a base capacity, of 16.
    explicit LinearAllocator(uint64_t baseCapacity);
    // A moved-from allocator has no pools and may only be destroyed or assigned to.
    LinearAllocator(LinearAllocator&&) noexcept = default;
    LinearAllocator& operator=(LinearAllocator&&) noexcept = default;
    LinearAllocator(const LinearAllocator&) = delete;
    LinearAllocator& operator=(const LinearAllocator&) = delete;

    // `size` bytes, 16-byte aligned, from the current pool; a new, larger pool is appended first
    // when the current one lacks the room.
    void* allocate(uint64_t size);
    // Forgets every allocation and keeps the base-capacity pool, plus the last (largest) pool when
    // the cycle just ended needed more than the base capacity.
    void reset();
    // At most two pools and none of them holding data.
    bool empty() const;
    // Back to one empty pool of the base capacity.
    void shrinkToBaseCapacity();

    uint64_t getAllocatedBytes() const;
    uint64_t getBaseCapacity() const;
    uint64_t getCurrentCapacity() const;
    uint64_t getTotalCapacity() const;
    uint32_t getGrowCount() const { return growCount_; }
    size_t getPoolCount() const { return pools_.size(); }
    const Pool& getPool(size_t index) const { return pools_.at(index); }

    // Exchanges everything: pools, grow count and base capacity.
    void swap(LinearAllocator& other) noexcept;
    // Exchanges the pools only; each keeps its grow count and base capacity. This allocator must
    // be empty; the capacities may differ.
    void swapContents(LinearAllocator& other);
    // Takes over the memory behind everything `other` has handed out: each of its pools that holds
    // data moves here whole, so the blocks stay valid and no later allocation of either allocator
    // writes over them; `other` is left empty with one rewound pool of its base capacity.
    void takeAllocatedMemory(LinearAllocator& other);

    // The size of the pool that follows one of `lastAllocatedSized` bytes (a power of two): twice
    // that, up to 1 GiB.
    static uint64_t getNextPoolSize(uint64_t lastAllocatedSized);

private:
    void appendNewPool(uint64_t size);
    bool moveBaseCapacityPoolToBegin();
    std::vector<Pool>::iterator findPool(uint64_t size);
    Pool& currentPool();
    const Pool& currentPool() const;

    std::vector<Pool> pools_;
    uint32_t growCount_ = 0;
    uint64_t baseCapacity_ = 0;
};

} // namespace ari
