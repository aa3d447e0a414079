// XJ::FixedSizedAllocator: serves many small allocations of a few sizes from large chunks. One
// pool per size class (up to 16), each a doubly linked list of chunks; a chunk is a PoolHeader
// followed by equal items linked in a free list. Requests without a pool, and all chunk and
// chunk-table memory, go through four backing callbacks that the owner installs. One mutex
// guards everything; callbacks for passed-on requests run after it is released.
//
// XJ::FixedSizedStdAllocator<T> adapts a shared FixedSizedAllocator to the standard allocator
// interface, so that hash-map and list nodes come from it.
#pragma once

#include "xj/hooks.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <new>

namespace XJ {
class FixedSizedAllocator {
public:
    static constexpr std::size_t MaxPools = 16;

    // What a callback's memory is for.
    enum Kind : int {
        KIND_CHUNK_TABLE = 0,
        KIND_CHUNK = 1,
        KIND_PASSED_ON = 2, // a request the allocator passes on unchanged
    };

    using AllocateCallback = std::function<void*(std::size_t size, int kind)>;
    using FreeCallback = std::function<void(void* pointer, int kind)>;
    using ReallocateCallback = std::function<void*(void* pointer, std::size_t size, int kind)>;
    using SizeCallback = std::function<std::size_t(void* pointer)>;

    struct PoolHeader {
        PoolHeader* prev;
        PoolHeader* next;
        void* freeList;
        std::size_t numFree;
        std::size_t numItems_;
        std::size_t allocWithBoundSize; // the item size
    };
    static_assert(sizeof(PoolHeader) == 48);

    // Pools created on demand for requests up to `maxOnDemandSize`; the name is not kept.
    FixedSizedAllocator(std::size_t maxOnDemandSize, std::size_t poolSize, const char* /*name*/)
        : poolSize_(poolSize), createPoolsOnDemand_(true), maxOnDemandSize_(maxOnDemandSize) {}

    // Fixed pools of the given item sizes (ascending), none created on demand.
    FixedSizedAllocator(const std::size_t* sizes, std::size_t count, std::size_t poolSize)
        : poolSize_(poolSize), numPools_(count) {
        if (static_cast<int64_t>(poolSize_) <= 0)
            inlineAssertionFailed("poolSize_ > 0", __FILE__, __LINE__);
        // The assertion texts are the conditions as written here, spaces included.
        // clang-format off
        XJ_INLINE_ASSERT(numPools_ > 0 && numPools_ < static_cast< size_t >(MaxPools));
        for (std::size_t i = 0; i < count; ++i) {
            XJ_INLINE_ASSERT(sizes[i] >= sizeof(void *));
            // clang-format on
            poolItemSizes_[i] = sizes[i];
        }
    }

    FixedSizedAllocator(const FixedSizedAllocator&) = delete;
    FixedSizedAllocator& operator=(const FixedSizedAllocator&) = delete;

    // Frees every chunk of every pool (items still in use go with them), then the chunk table.
    ~FixedSizedAllocator() {
        for (std::size_t pool = 0; pool < numPools_; ++pool) {
            PoolHeader* chunk = pools_[pool];
            while (chunk != nullptr) {
                PoolHeader* next = chunk->next;
                free_(chunk, KIND_CHUNK);
                chunk = next;
            }
        }
        if (chunkTable_ != nullptr)
            free_(chunkTable_, KIND_CHUNK_TABLE);
    }

    void setCallbacks(AllocateCallback allocate, FreeCallback free, ReallocateCallback reallocate, SizeCallback size) {
        allocate_ = std::move(allocate);
        free_ = std::move(free);
        reallocate_ = std::move(reallocate);
        size_ = std::move(size);
    }

    // Memory of at least `size` bytes; null when the backing callback gives none.
    void* allocate(std::size_t size) {
        std::unique_lock<std::mutex> lock(mutex_);
        const int pool = choosePool(size);
        if (pool < 0) {
            lock.unlock();
            return allocate_(size, KIND_PASSED_ON);
        }
        return allocateFromPool(pool);
    }

    void deallocate(void* pointer) {
        if (pointer == nullptr)
            return;
        std::unique_lock<std::mutex> lock(mutex_);
        const std::ptrdiff_t entry = findChunkEntry(pointer);
        if (entry < 0) {
            lock.unlock();
            free_(pointer, KIND_PASSED_ON);
            return;
        }
        releaseItem(entry, pointer);
    }

    // Memory of at least `size` bytes holding the old contents; the old block is given back. On
    // failure (no memory) the old block stays valid and null is returned.
    void* reallocate(void* pointer, std::size_t size) {
        if (pointer == nullptr)
            return allocate(size);

        std::unique_lock<std::mutex> lock(mutex_);
        const std::ptrdiff_t entry = findChunkEntry(pointer);
        const int newPool = choosePool(size);
        std::size_t bytesToCopy = 0;
        if (entry >= 0) {
            const std::size_t oldItemSize = chunkOfEntry(entry)->allocWithBoundSize;
            if (newPool >= 0 && poolItemSizes_[newPool] == oldItemSize)
                return pointer;
            bytesToCopy = std::min(size, oldItemSize);
        } else {
            if (newPool < 0) {
                lock.unlock();
                return reallocate_(pointer, size, KIND_PASSED_ON);
            }
            // A block from the callbacks moving into a pool: copy no more than the new item holds
            // and, when the backing allocator can tell, no more than the old block holds.
            bytesToCopy = std::min(size, poolItemSizes_[newPool]);
            if (size_)
                bytesToCopy = std::min(bytesToCopy, size_(pointer));
        }
        lock.unlock();

        void* moved = allocate(size);
        if (moved == nullptr)
            return nullptr;
        std::memcpy(moved, pointer, bytesToCopy);
        deallocate(pointer);
        return moved;
    }

    // The usable size of a block: its chunk's item size, else what the size callback says.
    std::size_t getAllocationSize(void* pointer) {
        bool fromPool = false;
        return getAllocationSize(pointer, fromPool);
    }

    std::size_t getAllocationSize(void* pointer, bool& fromPool) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const std::ptrdiff_t entry = findChunkEntry(pointer);
            fromPool = entry >= 0;
            if (fromPool)
                return chunkOfEntry(entry)->allocWithBoundSize;
        }
        return size_ ? size_(pointer) : 0;
    }

    // Whether a pool exists already whose items hold `size` bytes.
    bool hasPoolForSize(std::size_t size) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return findPool(size) >= 0;
    }

    // Whether the pool for `size` has no chunk (true when there is no such pool).
    bool isPoolEmpty(std::size_t size) const {
        std::lock_guard<std::mutex> lock(mutex_);
        const int pool = findPool(size);
        return pool < 0 || pools_[pool] == nullptr;
    }

    // Whether none of the chunks of the pool for `size` has a free item.
    bool isPoolFull(std::size_t size) const {
        std::lock_guard<std::mutex> lock(mutex_);
        const int pool = findPool(size);
        if (pool < 0)
            return true;
        for (const PoolHeader* chunk = pools_[pool]; chunk != nullptr; chunk = chunk->next)
            if (chunk->numFree != 0)
                return false;
        return true;
    }

    // The free items of the first chunk of the pool for `size` (0 without one).
    std::size_t getNumFreeItemsInFirstChunk(std::size_t size) const {
        std::lock_guard<std::mutex> lock(mutex_);
        const int pool = findPool(size);
        return pool < 0 || pools_[pool] == nullptr ? 0 : pools_[pool]->numFree;
    }

    // Items per chunk for items of `itemSize` bytes.
    std::size_t getItemsPerChunk(std::size_t itemSize) const { return itemSize == 0 ? 0 : poolSize_ / itemSize; }

    std::size_t getPoolSize() const { return poolSize_; }

    // The number of chunks recorded in the chunk table.
    std::size_t getChunkCount() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return chunkTableUsed_;
    }

    static std::size_t nextPowerOfTwo(std::size_t value) {
        std::size_t result = 1;
        while (result < value)
            result <<= 1;
        return result;
    }

private:
    struct ChunkRange {
        uintptr_t start; // null for an empty entry
        uintptr_t end;   // the end of the chunk's items
    };

    static constexpr std::size_t INITIAL_TABLE_ENTRIES = 64;

    int findPool(std::size_t size) const {
        for (std::size_t i = 0; i < numPools_; ++i)
            if (poolItemSizes_[i] >= size)
                return static_cast<int>(i);
        return -1;
    }

    // The first pool that fits, or a new on-demand pool, or -1.
    int choosePool(std::size_t size) {
        const int existing = findPool(size);
        if (existing >= 0)
            return existing;
        if (!createPoolsOnDemand_ || size > maxOnDemandSize_)
            return -1;
        XJ_INLINE_ASSERT(numPools_ < static_cast<size_t>(MaxPools));
        // Every existing pool is smaller than `size`, so the new one is the largest.
        poolItemSizes_[numPools_] = nextPowerOfTwo(std::max<std::size_t>(size, 8));
        pools_[numPools_] = nullptr;
        return static_cast<int>(numPools_++);
    }

    void* allocateFromPool(int pool) {
        XJ_INLINE_ASSERT(pool < static_cast<int>(numPools_));
        for (PoolHeader* chunk = pools_[pool]; chunk != nullptr; chunk = chunk->next) {
            if (chunk->numFree == 0)
                continue;
            void* item = takeItem(chunk);
            if (chunk->numFree != 0 && chunk != pools_[pool]) {
                unlink(pool, chunk);
                pushFront(pool, chunk);
            }
            return item;
        }
        PoolHeader* chunk = makeChunk(pool);
        if (chunk == nullptr)
            return nullptr;
        return takeItem(chunk);
    }

    PoolHeader* makeChunk(int pool) {
        const std::size_t itemSize = poolItemSizes_[pool];
        const std::size_t numPoolItems = poolSize_ / itemSize;
        XJ_INLINE_ASSERT(numPoolItems > 0);
        auto* chunk = static_cast<PoolHeader*>(allocate_(sizeof(PoolHeader) + numPoolItems * itemSize, KIND_CHUNK));
        if (chunk == nullptr)
            return nullptr;
        auto* items = reinterpret_cast<unsigned char*>(chunk + 1);
        for (std::size_t i = 0; i < numPoolItems; ++i) {
            void* next = i + 1 < numPoolItems ? items + (i + 1) * itemSize : nullptr;
            std::memcpy(items + i * itemSize, &next, sizeof(next));
        }
        chunk->prev = nullptr;
        chunk->next = nullptr;
        chunk->freeList = items;
        chunk->numFree = numPoolItems;
        chunk->numItems_ = numPoolItems;
        chunk->allocWithBoundSize = itemSize;
        if (!recordChunk(chunk)) {
            free_(chunk, KIND_CHUNK);
            return nullptr;
        }
        pushFront(pool, chunk);
        return chunk;
    }

    void* takeItem(PoolHeader* chunk) {
        void* item = chunk->freeList;
        checkItemPointer(chunk, item);
        void* next = nullptr;
        std::memcpy(&next, item, sizeof(next));
        if (next != nullptr)
            checkItemPointer(chunk, next);
        chunk->freeList = next;
        --chunk->numFree;
        return item;
    }

    // Fatal unless `item` is an item boundary inside `chunk`.
    static void checkItemPointer(const PoolHeader* pool, const void* item) {
        const uintptr_t cPtr = reinterpret_cast<uintptr_t>(item);
        const uintptr_t cPool = reinterpret_cast<uintptr_t>(pool);
        const std::size_t allocWithBoundSize = pool->allocWithBoundSize;
        XJ_INLINE_ASSERT(cPtr >= (cPool + sizeof(PoolHeader)));
        XJ_INLINE_ASSERT(cPtr < (cPool + sizeof(PoolHeader) + pool->numItems_ * allocWithBoundSize));
        const uintptr_t offset = cPtr - cPool - sizeof(PoolHeader);
        XJ_INLINE_ASSERT((offset % allocWithBoundSize) == 0);
    }

    void releaseItem(std::ptrdiff_t entry, void* pointer) {
        PoolHeader* chunk = chunkOfEntry(entry);
        checkItemPointer(chunk, pointer);
        std::memcpy(pointer, &chunk->freeList, sizeof(void*));
        chunk->freeList = pointer;
        ++chunk->numFree;
        if (chunk->numFree != chunk->numItems_)
            return;

        const int index = poolOfChunk(chunk);
        XJ_INLINE_ASSERT(index != -1);
        unlink(index, chunk);
        free_(chunk, KIND_CHUNK);
        chunkTable_[entry].start = 0;
        chunkTable_[entry].end = 0;
        if (--chunkTableUsed_ == 0) {
            // The last chunk went: free the table and forget it, so that the next chunk makes a
            // new one instead of writing into freed memory.
            free_(chunkTable_, KIND_CHUNK_TABLE);
            chunkTable_ = nullptr;
            chunkTableCapacity_ = 0;
        }
    }

    // The pool whose list holds `chunk`. Fixed pools may share an item size, so the size alone
    // does not tell; the lists of the pools of that size are searched.
    int poolOfChunk(const PoolHeader* chunk) const {
        for (std::size_t i = 0; i < numPools_; ++i) {
            if (poolItemSizes_[i] != chunk->allocWithBoundSize)
                continue;
            for (const PoolHeader* linked = pools_[i]; linked != nullptr; linked = linked->next)
                if (linked == chunk)
                    return static_cast<int>(i);
        }
        return -1;
    }

    void pushFront(int pool, PoolHeader* chunk) {
        chunk->prev = nullptr;
        chunk->next = pools_[pool];
        if (chunk->next != nullptr)
            chunk->next->prev = chunk;
        pools_[pool] = chunk;
    }

    void unlink(int pool, PoolHeader* chunk) {
        if (chunk->prev != nullptr)
            chunk->prev->next = chunk->next;
        else
            pools_[pool] = chunk->next;
        if (chunk->next != nullptr)
            chunk->next->prev = chunk->prev;
        chunk->prev = nullptr;
        chunk->next = nullptr;
    }

    // Records a new chunk's range in the first empty table entry, making or doubling the table.
    bool recordChunk(PoolHeader* chunk) {
        if (chunkTableUsed_ == chunkTableCapacity_) {
            const std::size_t capacity = chunkTableCapacity_ == 0 ? INITIAL_TABLE_ENTRIES : chunkTableCapacity_ * 2;
            auto* table = static_cast<ChunkRange*>(allocate_(capacity * sizeof(ChunkRange), KIND_CHUNK_TABLE));
            if (table == nullptr)
                return false;
            if (chunkTableCapacity_ != 0)
                std::memcpy(table, chunkTable_, chunkTableCapacity_ * sizeof(ChunkRange));
            std::memset(table + chunkTableCapacity_, 0, (capacity - chunkTableCapacity_) * sizeof(ChunkRange));
            if (chunkTable_ != nullptr)
                free_(chunkTable_, KIND_CHUNK_TABLE);
            chunkTable_ = table;
            chunkTableCapacity_ = capacity;
        }
        for (std::size_t i = 0; i < chunkTableCapacity_; ++i) {
            if (chunkTable_[i].start != 0)
                continue;
            chunkTable_[i].start = reinterpret_cast<uintptr_t>(chunk);
            chunkTable_[i].end = reinterpret_cast<uintptr_t>(chunk + 1) + chunk->numItems_ * chunk->allocWithBoundSize;
            ++chunkTableUsed_;
            return true;
        }
        return false; // not reached: the table had room
    }

    // The table entry whose chunk holds `pointer` (strictly inside its range), or -1.
    std::ptrdiff_t findChunkEntry(const void* pointer) const {
        const uintptr_t p = reinterpret_cast<uintptr_t>(pointer);
        for (std::size_t i = 0; i < chunkTableCapacity_; ++i)
            if (chunkTable_[i].start != 0 && p > chunkTable_[i].start && p < chunkTable_[i].end)
                return static_cast<std::ptrdiff_t>(i);
        return -1;
    }

    PoolHeader* chunkOfEntry(std::ptrdiff_t entry) const {
        return reinterpret_cast<PoolHeader*>(chunkTable_[entry].start);
    }

    std::size_t poolSize_ = 0;
    std::size_t poolItemSizes_[MaxPools] = {};
    PoolHeader* pools_[MaxPools] = {};
    std::size_t numPools_ = 0;
    mutable std::mutex mutex_;
    AllocateCallback allocate_;
    FreeCallback free_;
    ReallocateCallback reallocate_;
    SizeCallback size_;
    bool createPoolsOnDemand_ = false;
    std::size_t maxOnDemandSize_ = 0;
    ChunkRange* chunkTable_ = nullptr;
    std::size_t chunkTableCapacity_ = 0;
    std::size_t chunkTableUsed_ = 0;
};

// A standard allocator over a shared FixedSizedAllocator. Given none, it reports
// "baseAllocator_" and serves from the global heap instead.
template <typename T>
class FixedSizedStdAllocator {
public:
    using value_type = T;

    explicit FixedSizedStdAllocator(std::shared_ptr<FixedSizedAllocator> baseAllocator)
        : baseAllocator_(std::move(baseAllocator)) {
        if (!baseAllocator_)
            reportAssertionFailure("baseAllocator_", __FILE__, __LINE__);
    }

    template <typename U>
    FixedSizedStdAllocator(const FixedSizedStdAllocator<U>& other) noexcept : baseAllocator_(other.base()) {}

    T* allocate(std::size_t count) {
        // T may itself be a pointer type: sizeof(T) is the element size either way.
        if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) // NOLINT(bugprone-sizeof-expression)
            throw std::bad_array_new_length();
        const std::size_t bytes = count * sizeof(T); // NOLINT(bugprone-sizeof-expression)
        void* memory = baseAllocator_ ? baseAllocator_->allocate(bytes) : ::operator new(bytes);
        if (memory == nullptr)
            throw std::bad_alloc();
        return static_cast<T*>(memory);
    }

    void deallocate(T* pointer, std::size_t) noexcept {
        if (baseAllocator_)
            baseAllocator_->deallocate(pointer);
        else
            ::operator delete(pointer);
    }

    const std::shared_ptr<FixedSizedAllocator>& base() const noexcept { return baseAllocator_; }

    template <typename U>
    bool operator==(const FixedSizedStdAllocator<U>& other) const noexcept {
        return baseAllocator_ == other.base();
    }

private:
    std::shared_ptr<FixedSizedAllocator> baseAllocator_;
};
} // namespace XJ
