// Render API command list: the unit of recorded GPU work. Typed command records and the payload
// they point to are carved from the list's own linear allocator, and the list keeps their pointers
// in recording order. Clearing forgets the commands and rewinds the memory without freeing it, so
// a list is reused frame after frame. Used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "ari/command.hpp"
#include "ari/linear_allocator.hpp"
#include "cstdrq/buffer_ptr.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"

namespace ari {

// The memory of the list a record is being made in. A record that must hold what it was checked
// against (a draw's frame buffer, bindings and stream array; a dispatch's bindings) copies it here
// first and checks the copies, so nothing its caller changes later reaches what a device executes.
// Only a list makes one, while it constructs such a record in its own memory: a record that takes
// it exists only inside a list, and its copies live as long as the record does.
class ListMemory {
public:
    ListMemory(const ListMemory&) = delete;
    ListMemory& operator=(const ListMemory&) = delete;

    // A copy of `*object` in the list's memory; null for null.
    template <class T>
    const T* copyOf(const T* object) {
        static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
        static_assert(alignof(T) <= LinearAllocator::ALIGNMENT);
        return object == nullptr ? nullptr : ::new (memory_.allocate(sizeof(T))) T(*object);
    }

    // A copy of the elements in the list's memory, viewed there.
    template <class T>
    ZQ::BufferPtr<const T> copyOf(ZQ::BufferPtr<const T> elements) {
        static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
        static_assert(alignof(T) <= LinearAllocator::ALIGNMENT);
        ZQ_GUARD;
        if (elements.empty()) {
            return {};
        }
        RQ_ASSERT(elements.size() <= LinearAllocator::MAX_LINEAR_ALLOCATOR_POOL_REQUESTED_SIZE / sizeof(T));
        T* copies = static_cast<T*>(memory_.allocate(elements.size() * sizeof(T)));
        std::uninitialized_copy(elements.begin(), elements.end(), copies);
        return ZQ::BufferPtr<const T>(copies, elements.size());
    }

    // A T made from `args` in the list's memory.
    template <class T, class... Args>
    const T* make(Args&&... args) {
        static_assert(std::is_trivially_destructible_v<T>);
        static_assert(alignof(T) <= LinearAllocator::ALIGNMENT);
        return ::new (memory_.allocate(sizeof(T))) T(std::forward<Args>(args)...);
    }

private:
    friend class CommandList;
    explicit ListMemory(LinearAllocator& memory) : memory_(memory) {}

    LinearAllocator& memory_;
};

class CommandList {
public:
    using iterator = std::vector<Command*>::iterator;
    using const_iterator = std::vector<Command*>::const_iterator;

    // Room for `initialCommandCapacity` command pointers (the list starts empty) and command memory
    // with `bufferCapacity` (0 or a power of two) as its base capacity.
    CommandList(size_t initialCommandCapacity, uint64_t bufferCapacity);
    // A moved-from list may only be destroyed or assigned to.
    CommandList(CommandList&&) noexcept = default;
    CommandList& operator=(CommandList&&) noexcept = default;
    CommandList(const CommandList&) = delete;
    CommandList& operator=(const CommandList&) = delete;

    // Grows the pointer capacity to at least `count`; never shrinks.
    void reserve(size_t count);
    // Forgets the commands (the pointer capacity stays) and rewinds the command memory.
    void clear();
    // The list must be empty: the command memory goes back to its base capacity.
    void shrinkBuffer();

    // Constructs a T (a command record) in the command memory and appends it; it becomes back(). A
    // record made with the list's memory (its first parameter a ListMemory) gets it here, and only
    // here.
    template <class T, class... Args>
    T* emplace_back(Args&&... args) {
        static_assert(std::is_base_of_v<Command, T>, "a command record starts with the command header");
        static_assert(std::is_trivially_destructible_v<T>, "command records are never destroyed");
        static_assert(alignof(T) <= LinearAllocator::ALIGNMENT);
        ZQ_GUARD;
        void* memory = commandMemory_.allocate(sizeof(T));
        T* command = nullptr;
        if constexpr (std::is_constructible_v<T, ListMemory&, Args&&...>) {
            ListMemory listMemory(commandMemory_);
            command = ::new (memory) T(listMemory, std::forward<Args>(args)...);
        } else {
            command = ::new (memory) T(std::forward<Args>(args)...);
        }
        commandPointers_.push_back(command);
        return command;
    }

    // Raw 16-byte-aligned memory for payload that a command points to; valid until clear().
    void* allocate(uint64_t size) {
        ZQ_GUARD;
        return commandMemory_.allocate(size);
    }

    // `count` default-initialised elements of T in the command memory; valid until clear().
    template <class T>
    ZQ::BufferPtr<T> allocateTyped(size_t count) {
        static_assert(std::is_trivially_destructible_v<T>, "list memory is never destroyed element by element");
        static_assert(alignof(T) <= LinearAllocator::ALIGNMENT);
        ZQ_GUARD;
        RQ_ASSERT(count <= LinearAllocator::MAX_LINEAR_ALLOCATOR_POOL_REQUESTED_SIZE / sizeof(T));
        T* elements = static_cast<T*>(commandMemory_.allocate(count * sizeof(T)));
        std::uninitialized_default_construct_n(elements, count);
        return ZQ::BufferPtr<T>(elements, count);
    }

    bool empty() const { return commandPointers_.empty(); }
    size_t size() const { return commandPointers_.size(); }
    size_t capacity() const { return commandPointers_.capacity(); }

    uint64_t bufferSize() const { return commandMemory_.getAllocatedBytes(); }
    uint64_t bufferBaseCapacity() const { return commandMemory_.getBaseCapacity(); }
    uint64_t bufferTotalCapacity() const { return commandMemory_.getTotalCapacity(); }
    uint64_t bufferCurrentCapacity() const { return commandMemory_.getCurrentCapacity(); }
    uint32_t bufferGrowCount() const { return commandMemory_.getGrowCount(); }

    Command* operator[](size_t index);
    const Command* operator[](size_t index) const;
    Command* front();
    const Command* front() const;
    Command* back();
    const Command* back() const;

    iterator begin() { return commandPointers_.begin(); }
    iterator end() { return commandPointers_.begin() + static_cast<std::ptrdiff_t>(size()); }
    const_iterator begin() const { return cbegin(); }
    const_iterator end() const { return cend(); }
    const_iterator cbegin() const { return commandPointers_.cbegin(); }
    const_iterator cend() const { return commandPointers_.cbegin() + static_cast<std::ptrdiff_t>(size()); }

    // This list must be empty: it takes the other's commands and memory pools, and the other goes
    // on with this list's empty pools. Each list keeps its own base capacity, which need not match
    // the pools it now holds: its next clear keeps its current pool, and a shrink makes its base one.
    void swapContents(CommandList& other);
    // Appends the other list's commands after this list's own and takes over the memory they live
    // in; the other list is left empty with fresh memory.
    void takeContents(CommandList& other);

    // Swaps two lists whole: commands, memory, grow counts and base capacities.
    friend void swap(CommandList& first, CommandList& second) noexcept;

private:
    std::vector<Command*> commandPointers_;
    LinearAllocator commandMemory_;
};

void swap(CommandList& first, CommandList& second) noexcept;

} // namespace ari
