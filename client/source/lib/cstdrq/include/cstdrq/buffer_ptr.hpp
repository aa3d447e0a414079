// ZQ::BufferPtr: a non-owning view of a pointer and an element count whose element access is
// checked against the count.
#pragma once

#include <cstddef>
#include <type_traits>

#include "cstdrq/rq_assert.hpp"

namespace ZQ {

template <typename T>
class BufferPtr {
public:
    using value_type = T;
    using iterator = T*;

    BufferPtr() = default;
    // The pointer may be null only for an empty view.
    BufferPtr(T* buffer, std::size_t numElements) : buffer_(buffer), bufferNumElements_(numElements) {
        RQ_ASSERT(buffer_ || (bufferNumElements_ == 0));
    }
    // A view of mutable elements is also a view of constant ones.
    template <typename U>
    requires(std::is_same_v<const U, T> && !std::is_same_v<U, T>) BufferPtr(const BufferPtr<U>& other)
        : buffer_(other.data()), bufferNumElements_(other.size()) {}

    T& operator[](std::size_t index) const {
        RQ_ASSERT(index < size());
        return buffer_[index];
    }
    T& back() const {
        RQ_ASSERT(!empty());
        return buffer_[bufferNumElements_ - 1];
    }

    T* data() const { return buffer_; }
    std::size_t size() const { return bufferNumElements_; }
    bool empty() const { return bufferNumElements_ == 0; }
    T* begin() const { return buffer_; }
    T* end() const { return buffer_ + bufferNumElements_; }

private:
    T* buffer_ = nullptr;
    std::size_t bufferNumElements_ = 0;
};

} // namespace ZQ
