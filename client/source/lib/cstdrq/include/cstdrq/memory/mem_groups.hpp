// Memory groups: live tracked memory summed by source area. A group is a named counter with path
// fragments; an allocation belongs to every group with a fragment found in the source path of its
// innermost guarded scope, and to "Anonym" when no group claims it. Groups whose fragment is more
// specific than another group's are "nested" and left out of the total. All memory (counters,
// copied names and fragments) comes from one pool of the memory tracker. No lock of its own: the
// tracker serialises every use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

namespace XJ {
class FixedSizedAllocator;
}

namespace ZQ {
// A growable array of trivially copyable elements in pool memory: grows by half its capacity (at
// least by one) and copies its elements into the new storage.
template <typename T>
class PoolArray {
public:
    T* begin() { return data_; }
    T* end() { return data_ + size_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }
    std::size_t size() const { return size_; }
    T& operator[](std::size_t index) { return data_[index]; }
    const T& operator[](std::size_t index) const { return data_[index]; }

    // False when the pool gave no memory (the element is not added).
    bool push(XJ::FixedSizedAllocator& pool, const T& value);
    void release(XJ::FixedSizedAllocator& pool);

private:
    T* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

class MemGroups {
public:
    struct Counter {
        uint64_t allocatedMemory = 0;
        uint64_t allocationCount = 0;
        char* name = nullptr;
        PoolArray<char*> paths;
        bool nested = false;
    };

    explicit MemGroups(XJ::FixedSizedAllocator& pool);
    ~MemGroups();
    MemGroups(const MemGroups&) = delete;
    MemGroups& operator=(const MemGroups&) = delete;

    // Appends a counter named `name` with `path` (when not null) as its only fragment; returns its
    // index. A null name is reported and the counter is added without a name.
    std::size_t addCounter(const char* name, const char* path);
    // Adds a fragment to the group `name`, creating it when none has that name, then updates the
    // nested flags. A fragment the group already has is reported and added again.
    void addPath(const char* name, const char* path);

    // Counts an allocation in every group that claims `text` (a source path, or null), else in
    // "Anonym".
    void add(const char* text, uint64_t bytes, uint64_t count);
    // Uncounts a release the same way. A removal larger than the counter is reported and the
    // counter stops at 0 (it never wraps).
    void remove(const char* text, uint64_t bytes, uint64_t count);

    // The counter of that exact name; reported and null when there is none.
    Counter* counter(const char* name);
    std::size_t counterCount() const { return counters_.size(); }
    const PoolArray<Counter>& counters() const { return counters_; }
    static const char* anonymousName() { return "Anonym"; }

    // Bytes of the groups that are not nested.
    uint64_t total() const;
    // Frees every name, fragment and array back to the pool; no counter remains.
    void clear();

private:
    template <typename Change>
    void apply(const char* text, Change change);
    void updateNested(std::size_t index, const char* path);
    char* copyText(const char* text);

    XJ::FixedSizedAllocator* pool_;
    PoolArray<Counter> counters_;
};
} // namespace ZQ
