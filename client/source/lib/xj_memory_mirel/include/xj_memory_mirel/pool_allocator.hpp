// XJ::Memory::Mirel::PoolAllocator: a grow-only pool of equal items for one owner. Items come
// from chunks of a fixed number of items; a chunk is allocated when no item is free and kept
// until the pool goes (through the program's aligned allocator), so taking and returning an item is a push or pop on a
// free list. The pool takes no lock: its owner serialises every use.
#pragma once

#include <cstddef>
#include <cstring>
#include <vector>

#include "xj/hooks.hpp"
#include "xj/memory.hpp"

namespace XJ::Memory::Mirel {

class PoolAllocator {
public:
    // Items of `allocationSize` bytes (at least a pointer's), `itemsPerChunk` (at least 1) a chunk.
    PoolAllocator(std::size_t allocationSize, std::size_t itemsPerChunk)
        : allocationSize_(allocationSize < sizeof(void*) ? sizeof(void*) : allocationSize),
          itemsPerChunk_(itemsPerChunk == 0 ? 1 : itemsPerChunk) {}

    PoolAllocator(const PoolAllocator&) = delete;
    PoolAllocator& operator=(const PoolAllocator&) = delete;

    // Frees every chunk, items still in use with them.
    ~PoolAllocator() {
        for (void* chunk : chunks_)
            XJ::Memory::alignedFree(chunk);
    }

    // One item; a request larger than the item size is fatal ("size <= allocationSize_"), and so
    // is a chunk that cannot be allocated ("memory != nullptr").
    void* allocate(std::size_t size) {
        if (size > allocationSize_)
            inlineAssertionFailed("size <= allocationSize_", __FILE__, __LINE__);
        if (free_ == nullptr)
            addChunk();
        void* item = free_;
        std::memcpy(&free_, item, sizeof(free_));
        ++inUse_;
        return item;
    }

    // Gives an item of this pool back; null is ignored.
    void deallocate(void* item) {
        if (item == nullptr)
            return;
        std::memcpy(item, &free_, sizeof(free_));
        free_ = item;
        --inUse_;
    }

    std::size_t allocationSize() const { return allocationSize_; }
    std::size_t itemsInUse() const { return inUse_; }
    std::size_t chunkCount() const { return chunks_.size(); }

private:
    // Threads the new chunk's items onto the free list in address order.
    void addChunk() {
        void* memory = XJ::Memory::alignedMalloc(allocationSize_ * itemsPerChunk_, CHUNK_ALIGNMENT);
        if (memory == nullptr)
            inlineAssertionFailed("memory != nullptr", __FILE__, __LINE__);
        chunks_.push_back(memory);
        auto* bytes = static_cast<unsigned char*>(memory);
        for (std::size_t i = itemsPerChunk_; i-- > 0;) {
            void* item = bytes + i * allocationSize_;
            std::memcpy(item, &free_, sizeof(free_));
            free_ = item;
        }
    }

    static constexpr std::size_t CHUNK_ALIGNMENT = 64;

    std::size_t allocationSize_;
    std::size_t itemsPerChunk_;
    std::vector<void*> chunks_;
    void* free_ = nullptr;
    std::size_t inUse_ = 0;
};

} // namespace XJ::Memory::Mirel
