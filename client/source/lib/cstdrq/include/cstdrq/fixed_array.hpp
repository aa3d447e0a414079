// FixedArray<T>: an array whose storage is allocated once for a capacity and never grows while it
// holds elements, so elements keep their addresses (they may be neither copyable nor movable).
// Elements are constructed in place at the end and destroyed, in order, when the array is
// cleared or destroyed.
#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <new>
#include <utility>

#include "cstdrq/rq_assert.hpp"

template <typename T>
class FixedArray {
public:
    FixedArray() = default;
    FixedArray(const FixedArray&) = delete;
    FixedArray& operator=(const FixedArray&) = delete;
    ~FixedArray() {
        clear();
        std::allocator<T>().deallocate(storage_, maxSize_);
    }

    // Makes room for `count` elements: a larger count replaces the storage, which requires an
    // empty array; a smaller one changes nothing.
    void create(std::size_t count) {
        if (count <= maxSize_)
            return;
        RQ_ASSERT(empty());
        T* storage = std::allocator<T>().allocate(count);
        std::allocator<T>().deallocate(storage_, maxSize_);
        storage_ = storage;
        maxSize_ = count;
    }

    // Constructs an element at the end; the capacity must not be reached.
    template <typename... Args>
    T& emplace_back(Args&&... args) {
        RQ_ASSERT(curSize_ < maxSize_);
        T* element = ::new (static_cast<void*>(storage_ + curSize_)) T(std::forward<Args>(args)...);
        ++curSize_;
        return *element;
    }
    T& push_back(const T& value) { return emplace_back(value); }

    // Empties the array and appends copies of [first, last), growing the storage to exactly
    // that many elements when it is too small.
    template <typename Iterator>
    void assign(Iterator first, Iterator last) {
        clear();
        create(static_cast<std::size_t>(std::distance(first, last)));
        for (; first != last; ++first)
            emplace_back(*first);
    }

    // Destroys the elements in order; the storage stays.
    void clear() {
        for (std::size_t i = 0; i < curSize_; ++i)
            std::destroy_at(storage_ + i);
        curSize_ = 0;
    }

    T& at(std::size_t index) {
        RQ_ASSERT(index < curSize_);
        return storage_[index];
    }
    const T& at(std::size_t index) const {
        RQ_ASSERT(index < curSize_);
        return storage_[index];
    }
    T& operator[](std::size_t index) { return at(index); }
    const T& operator[](std::size_t index) const { return at(index); }

    std::size_t size() const { return curSize_; }
    std::size_t capacity() const { return maxSize_; }
    bool empty() const { return curSize_ == 0; }

    T* begin() { return storage_; }
    T* end() { return storage_ + curSize_; }
    const T* begin() const { return storage_; }
    const T* end() const { return storage_ + curSize_; }

private:
    std::size_t maxSize_ = 0;
    std::size_t curSize_ = 0;
    T* storage_ = nullptr;
};
