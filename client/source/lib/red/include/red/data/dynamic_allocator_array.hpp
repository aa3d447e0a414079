// red::data::DynamicAllocatorArray<T>: a slot array whose records never move and whose freed
// slots are recycled. Records live in 128 KiB chunks of N slots; slots are grouped in blocks of
// 64, each with a bitset of free slots and a link in the list of blocks that have a free slot.
#pragma once

#include "cstdrq/rq_assert.hpp"
#include "red/data/bitset.hpp"

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace red::data {
// A slot's index: chunk * N + slot within the chunk.
struct DynamicAllocatorArrayIndex {
    static constexpr uint32_t SLOTS_PER_BLOCK = 64;

    uint32_t value = 0;

    int32_t getBlockIndex() const { return static_cast<int32_t>(value / SLOTS_PER_BLOCK); }
    uint32_t getSlotInBlock() const { return value % SLOTS_PER_BLOCK; }
};

template <typename T>
class DynamicAllocatorArray {
public:
    using Index = DynamicAllocatorArrayIndex;
    static constexpr uint32_t SLOTS_PER_BLOCK = Index::SLOTS_PER_BLOCK;
    static constexpr std::size_t CHUNK_BYTES = 131072;
    // The largest multiple of 64 for which N records and N/4 bytes of bookkeeping fit a chunk.
    static constexpr uint32_t N =
        static_cast<uint32_t>(CHUNK_BYTES / (sizeof(T) * SLOTS_PER_BLOCK + 16)) * SLOTS_PER_BLOCK;
    static constexpr uint32_t BLOCKS_PER_CHUNK = N / SLOTS_PER_BLOCK;
    static_assert(N > 0, "a record must leave room for at least one block in a chunk");
    static_assert(N * sizeof(T) + N / 4 <= CHUNK_BYTES);

    static constexpr int64_t END_OF_LIST = -1;
    static constexpr int64_t BLOCK_FULL = -2;

    template <int Constness>
    class generic_iterator {
    public:
        generic_iterator() = default;
        generic_iterator(uint32_t index, DynamicAllocatorArray* container) : index_(index), container_(container) {}

        T& operator*() const {
            RQ_ASSERT(isValid());
            return container_->access(index_);
        }

        generic_iterator& operator++() {
            RQ_ASSERT(isValid());
            index_ = container_->nextOccupied(index_ + 1);
            return *this;
        }

        bool operator!=(const generic_iterator& other) const {
            RQ_ASSERT(container_ == other.container_);
            return index_ != other.index_;
        }

        uint32_t index() const { return index_; }

    private:
        bool isValid() const {
            return container_ != nullptr && index_ < container_->endIndex() && container_->isSlotOccupied(index_);
        }

        uint32_t index_ = 0;
        DynamicAllocatorArray* container_ = nullptr;
    };

    using iterator = generic_iterator<0>;

    // Room for 16 chunk pointers is reserved up front; the list grows past that as a vector does.
    DynamicAllocatorArray() { chunks_.reserve(16); }
    DynamicAllocatorArray(const DynamicAllocatorArray&) = delete;
    DynamicAllocatorArray& operator=(const DynamicAllocatorArray&) = delete;

    // Destroys the records still occupied and frees every chunk.
    ~DynamicAllocatorArray() {
        for (uint32_t i = nextOccupied(0); i < endIndex(); i = nextOccupied(i + 1))
            record(i)->~T();
        for (unsigned char* chunk : chunks_)
            ::operator delete[](chunk, std::align_val_t{alignof(T)});
    }

    // Occupies the lowest free slot of the block at the head of the free list, constructing its
    // record; returns the slot's index.
    uint32_t request() {
        if (freeBlockIndex_ == -1)
            addChunk();
        Index index{};
        Bitset<64>& bits = bitset(static_cast<uint32_t>(freeBlockIndex_));
        const uint32_t freeSlotIndexInBlock = static_cast<uint32_t>(bits.findFirstSet());
        RQ_ASSERT(freeSlotIndexInBlock < SLOTS_PER_BLOCK);
        index.value = static_cast<uint32_t>(freeBlockIndex_) * SLOTS_PER_BLOCK + freeSlotIndexInBlock;
        bits.reset(static_cast<int32_t>(freeSlotIndexInBlock));
        if (bits.none())
            removeBlock(index);
        new (record(index.value)) T();
        ++count_;
        return index.value;
    }

    // Frees an occupied slot; a full block goes back to the head of the free list. The record's
    // memory is not touched.
    void remove(uint32_t slot) {
        Index index{slot};
        // The assertion text is the condition as written here, spaces included.
        // clang-format off
        RQ_ASSERT(isSlotOccupied( index ));
        // clang-format on
        const uint32_t block = static_cast<uint32_t>(index.getBlockIndex());
        if (link(block) == BLOCK_FULL) {
            link(block) = freeBlockIndex_;
            freeBlockIndex_ = static_cast<int32_t>(block);
        }
        bitset(block).set(static_cast<int32_t>(index.getSlotInBlock()));
        --count_;
    }

    T& access(uint32_t slot) {
        Index index{slot};
        // The assertion text is the condition as written here, spaces included.
        // clang-format off
        RQ_ASSERT(isSlotOccupied( index ));
        // clang-format on
        return *record(slot);
    }

    // The first free slot of the block named by freeBlockIndex_ (a new chunk is made when no
    // block has one).
    uint32_t getFreeSlotIndex() {
        if (freeBlockIndex_ == -1)
            addChunk();
        const uint32_t block = static_cast<uint32_t>(freeBlockIndex_);
        return block * SLOTS_PER_BLOCK + static_cast<uint32_t>(bitset(block).findFirstSet());
    }

    // Unlinks the head block of the free list (the block of `index`).
    void removeBlock(Index index) {
        RQ_ASSERT(index.getBlockIndex() == freeBlockIndex_);
        const uint32_t block = static_cast<uint32_t>(index.getBlockIndex());
        freeBlockIndex_ = static_cast<int32_t>(link(block));
        link(block) = BLOCK_FULL;
    }

    bool isSlotOccupied(Index index) const {
        if (index.value >= endIndex())
            return false;
        return !bitset(static_cast<uint32_t>(index.getBlockIndex())).test(static_cast<int32_t>(index.getSlotInBlock()));
    }
    bool isSlotOccupied(uint32_t slot) const { return isSlotOccupied(Index{slot}); }

    uint32_t count() const { return count_; }
    std::size_t chunkCount() const { return chunks_.size(); }
    uint32_t endIndex() const { return static_cast<uint32_t>(chunks_.size()) * N; }

    iterator begin() { return iterator(nextOccupied(0), this); }
    iterator end() { return iterator(endIndex(), this); }

private:
    // Chunk layout: N records, then one bitset word per block, then one link word per block.
    static constexpr std::size_t BITSETS_OFFSET = std::size_t{N} * sizeof(T);
    static constexpr std::size_t LINKS_OFFSET = BITSETS_OFFSET + std::size_t{BLOCKS_PER_CHUNK} * 8;

    unsigned char* chunkOf(uint32_t block) const { return chunks_[block / BLOCKS_PER_CHUNK]; }

    Bitset<64>& bitset(uint32_t block) const {
        return reinterpret_cast<Bitset<64>*>(chunkOf(block) + BITSETS_OFFSET)[block % BLOCKS_PER_CHUNK];
    }

    int64_t& link(uint32_t block) const {
        return reinterpret_cast<int64_t*>(chunkOf(block) + LINKS_OFFSET)[block % BLOCKS_PER_CHUNK];
    }

    T* record(uint32_t slot) const { return reinterpret_cast<T*>(chunks_[slot / N]) + slot % N; }

    void addChunk() {
        auto* chunk = static_cast<unsigned char*>(::operator new[](CHUNK_BYTES, std::align_val_t{alignof(T)}));
        const uint32_t firstBlock = static_cast<uint32_t>(chunks_.size()) * BLOCKS_PER_CHUNK;
        chunks_.push_back(chunk);
        for (uint32_t b = 0; b < BLOCKS_PER_CHUNK; ++b) {
            new (chunk + BITSETS_OFFSET + b * 8) Bitset<64>(~uint64_t{0});
            const int64_t next = b + 1 < BLOCKS_PER_CHUNK ? int64_t{firstBlock + b + 1} : END_OF_LIST;
            new (chunk + LINKS_OFFSET + b * 8) int64_t(next);
        }
        freeBlockIndex_ = static_cast<int32_t>(firstBlock);
    }

    // The first occupied slot at or after `from`, or the end position: one word of occupancy
    // bits at a time (a set bit marks a free slot).
    uint32_t nextOccupied(uint32_t from) const {
        const uint32_t end = endIndex();
        for (uint32_t block = from / SLOTS_PER_BLOCK; block * SLOTS_PER_BLOCK < end; ++block) {
            uint64_t occupied = ~bitset(block).word();
            if (block == from / SLOTS_PER_BLOCK)
                occupied &= ~uint64_t{0} << (from % SLOTS_PER_BLOCK);
            if (occupied != 0)
                return block * SLOTS_PER_BLOCK + static_cast<uint32_t>(__builtin_ctzll(occupied));
        }
        return end;
    }

    int32_t freeBlockIndex_ = -1;
    uint32_t count_ = 0;
    std::vector<unsigned char*> chunks_;
};
} // namespace red::data
