/*
 * Counts live bytes and allocations per named group, where a block belongs to each group that has
 * a path fragment occurring in the block's text. Groups are set up through addPath, after which
 * add and remove go through apply to find the counters a text touches. A text that matches no
 * fragment goes to the anonymous counter, which the constructor creates first. Texts and arrays
 * live in the pool passed in, which must outlive the object. Nothing here locks: MemoryDebug makes
 * its calls under its own lock.
 */
#include "cstdrq/memory/mem_groups.hpp"

#include <cstring>

#include "cstdrq/rq_assert.hpp"
#include "xj_memory_mirel/fixed_sized_allocator.hpp"

namespace ZQ {
namespace {
// The non-fatal report of a broken expectation, with the text the check is known by.
void reportFailure(const char* text, int line) { lightweightAssertionFailed(text, __FILE__, line); }
} // namespace

// Grows by half, and by at least one, so capacities run 0, 1, 2, 3, 4, 6, 9. When the pool has no
// room it returns false and leaves the array as it was. Elements move by memcpy, so T must be
// trivially copyable.
template <typename T>
bool PoolArray<T>::push(XJ::FixedSizedAllocator& pool, const T& value) {
    if (size_ == capacity_) {
        const std::size_t grown = capacity_ + (capacity_ / 2 > 0 ? capacity_ / 2 : 1);
        T* storage = static_cast<T*>(pool.allocate(grown * sizeof(T)));
        if (storage == nullptr)
            return false;
        if (size_ != 0)
            std::memcpy(static_cast<void*>(storage), data_, size_ * sizeof(T));
        pool.deallocate(data_);
        data_ = storage;
        capacity_ = grown;
    }
    data_[size_++] = value;
    return true;
}

template <typename T>
void PoolArray<T>::release(XJ::FixedSizedAllocator& pool) {
    pool.deallocate(data_);
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
}

template class PoolArray<char*>;
template class PoolArray<MemGroups::Counter>;

MemGroups::MemGroups(XJ::FixedSizedAllocator& pool) : pool_(&pool) { addCounter(anonymousName(), nullptr); }

MemGroups::~MemGroups() { clear(); }

char* MemGroups::copyText(const char* text) {
    const std::size_t length = std::strlen(text) + 1;
    char* copy = static_cast<char*>(pool_->allocate(length));
    if (copy != nullptr)
        std::memcpy(copy, text, length);
    return copy;
}

// Once pushed, the stored copy owns the name and the path array. A path that cannot be stored is
// dropped, and the counter is kept without it.
std::size_t MemGroups::addCounter(const char* name, const char* path) {
    if (name == nullptr)
        reportFailure("name", __LINE__);
    Counter counter;
    counter.name = name != nullptr ? copyText(name) : nullptr;
    if (path != nullptr) {
        if (char* copy = copyText(path); copy == nullptr || !counter.paths.push(*pool_, copy))
            pool_->deallocate(copy);
    }
    if (!counters_.push(*pool_, counter)) {
        counter.paths.release(*pool_);
        pool_->deallocate(counter.name);
    }
    return counters_.size() - 1;
}

void MemGroups::addPath(const char* name, const char* path) {
    std::size_t index = counters_.size();
    for (std::size_t i = 0; i < counters_.size(); ++i) {
        if (counters_[i].name != nullptr && name != nullptr && std::strcmp(counters_[i].name, name) == 0) {
            index = i;
            break;
        }
    }
    if (index == counters_.size()) {
        index = addCounter(name, path);
    } else {
        Counter& counter = counters_[index];
        // A duplicate is reported but still stored. Counts are unaffected, because apply stops at
        // a counter's first matching fragment.
        for (const char* existing : counter.paths) {
            if (std::strcmp(existing, path) == 0) {
                reportFailure("std::find_if(counter.paths.begin(), counter.paths.end(), [path](const char* "
                              "counterPath)->bool { return strcmp(counterPath, path) == 0; }) == counter.paths.end()",
                              __LINE__);
                break;
            }
        }
        if (char* copy = copyText(path); copy == nullptr || !counter.paths.push(*pool_, copy))
            pool_->deallocate(copy);
    }
    updateNested(index, path);
}

// Marks the counter with the narrower fragment. With "net/" and "net/http/", a text containing the
// second also contains the first, so the "net/http/" counter is nested. One such path marks the
// whole counter.
void MemGroups::updateNested(std::size_t index, const char* path) {
    for (std::size_t i = 0; i < counters_.size(); ++i) {
        if (i == index)
            continue;
        for (const char* other : counters_[i].paths) {
            if (std::strstr(other, path) != nullptr) {
                counters_[i].nested = true;
                break;
            }
            if (std::strstr(path, other) != nullptr) {
                counters_[index].nested = true;
                return;
            }
        }
    }
}

// Changes a counter at most once per text, though several counters may change for the same text.
template <typename Change>
void MemGroups::apply(const char* text, Change change) {
    bool matched = false;
    if (text != nullptr) {
        for (Counter& counter : counters_) {
            for (const char* fragment : counter.paths) {
                if (std::strstr(text, fragment) != nullptr) {
                    change(counter);
                    matched = true;
                    break;
                }
            }
        }
    }
    if (!matched) {
        if (Counter* anonym = counter(anonymousName()))
            change(*anonym);
    }
}

void MemGroups::add(const char* text, uint64_t bytes, uint64_t count) {
    apply(text, [&](Counter& counter) {
        counter.allocatedMemory += bytes;
        counter.allocationCount += count;
    });
}

void MemGroups::remove(const char* text, uint64_t bytes, uint64_t count) {
    apply(text, [&](Counter& counter) {
        // Both values are checked before either is reduced. Taking 100 bytes and 1 allocation from
        // a counter holding 60 and 3 is reported and leaves 0 and 2.
        if (counter.allocationCount >= count && counter.allocatedMemory >= bytes) {
            counter.allocationCount -= count;
            counter.allocatedMemory -= bytes;
            return;
        }
        // A group that was given its fragment after the block was counted elsewhere: the counter
        // stops at zero instead of wrapping round.
        reportFailure("counter.allocationCount >= allocationCount && counter.allocatedMemory >= deallocatedSize",
                      __LINE__);
        counter.allocationCount -= counter.allocationCount >= count ? count : counter.allocationCount;
        counter.allocatedMemory -= counter.allocatedMemory >= bytes ? bytes : counter.allocatedMemory;
    });
}

// The pointer leads into the array's storage, so it is good only until a new counter makes that
// grow.
MemGroups::Counter* MemGroups::counter(const char* name) {
    for (Counter& counter : counters_)
        if (counter.name != nullptr && std::strcmp(counter.name, name) == 0)
            return &counter;
    reportFailure("it != counters_->end()", __LINE__);
    return nullptr;
}

// Nested counters are left out because their bytes are in a broader group too: 100 bytes under
// "net/", 40 of them also under "net/http/", give 100, not 140.
uint64_t MemGroups::total() const {
    uint64_t sum = 0;
    for (const Counter& counter : counters_)
        if (!counter.nested)
            sum += counter.allocatedMemory;
    return sum;
}

// Frees from the inside out, as the counters hold the only pointers to their texts. The anonymous
// counter goes as well.
void MemGroups::clear() {
    for (Counter& counter : counters_) {
        for (char* path : counter.paths)
            pool_->deallocate(path);
        counter.paths.release(*pool_);
        pool_->deallocate(counter.name);
    }
    counters_.release(*pool_);
}
} // namespace ZQ
