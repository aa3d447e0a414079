// A bounds-checked, write-only view of a caller's byte buffer: the only way in is `memcpy`, and
// every copy is checked against the view's size first, so no write can leave the buffer.
#pragma once

#include <cstdint>

namespace ZQ {

class WriteOnlyArrayView {
public:
    WriteOnlyArrayView() = default;
    // A view of `size` bytes at `buffer`; the buffer may be null only when the size is 0.
    WriteOnlyArrayView(void* buffer, int32_t size);

    int32_t size() const { return size_; }

    // Copies `size` bytes from `src` to `offset` bytes into the view; the whole range must lie inside.
    void memcpy(int32_t offset, const void* src, int32_t size);

private:
    uint8_t* buffer_ = nullptr;
    int32_t size_ = 0;
};

} // namespace ZQ
