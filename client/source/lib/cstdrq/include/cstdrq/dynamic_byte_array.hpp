// ZQ::DynamicByteArray<InlineBytes>: a growable byte array that keeps its first `InlineBytes`
// bytes inside the object and moves to a heap array once a resize asks for more. Resizing keeps
// the old bytes; the capacity grows to the larger of the request and one and a half times the old
// capacity. The object is neither copied nor moved, because its data pointer may point into it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "cstdrq/non_copyable.hpp"
#include "cstdrq/rq_assert.hpp"

namespace ZQ {

template <std::size_t InlineBytes>
class DynamicByteArray : NonCopyable {
    static_assert(InlineBytes > 0, "a dynamic byte array keeps at least one byte inline");

public:
    DynamicByteArray() = default;
    DynamicByteArray(DynamicByteArray&&) = delete;
    DynamicByteArray& operator=(DynamicByteArray&&) = delete;
    ~DynamicByteArray() = default;

    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    uint64_t size() const { return size_; }
    uint64_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }
    // Whether the bytes still live inside the object.
    bool isInline() const { return heap_ == nullptr; }

    // Sets the byte count to `newSize`, keeping the bytes below both counts; bytes past the old
    // count are left as they are.
    void resize(uint64_t newSize) {
        if (newSize > capacity_)
            reserve(std::max(newSize, capacity_ + capacity_ / 2));
        size_ = newSize;
        RQ_ASSERT_TEXT(capacity_ >= size_, "bufferSize >= size_");
    }

    // Makes the value hold exactly these bytes.
    void assign(const void* bytes, uint64_t count) {
        resize(count);
        if (count != 0)
            std::memcpy(data_, bytes, static_cast<std::size_t>(count));
    }

    void clear() { size_ = 0; }

private:
    void reserve(uint64_t newCapacity) {
        RQ_ASSERT_TEXT(newCapacity >= size_, "newCapacity >= size_");
        std::unique_ptr<uint8_t[]> heap(new uint8_t[static_cast<std::size_t>(newCapacity)]);
        if (size_ != 0)
            std::memcpy(heap.get(), data_, static_cast<std::size_t>(size_));
        heap_ = std::move(heap);
        data_ = heap_.get();
        capacity_ = newCapacity;
    }

    uint64_t size_ = 0;
    uint8_t* data_ = inline_;
    uint64_t capacity_ = InlineBytes;
    alignas(16) uint8_t inline_[InlineBytes];
    std::unique_ptr<uint8_t[]> heap_;
};

} // namespace ZQ
