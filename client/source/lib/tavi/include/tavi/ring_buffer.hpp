// Tavi::RingVertexBuffer and Tavi::RingIndexBuffer: the render context's dynamic vertex and index
// data, written per frame into a buffer of three regions. The render context makes both empty at
// start-up (no GPU buffer, frame size 0); creation and reservations join them later.
#pragma once

namespace Tavi {
class RingVertexBuffer {
public:
    RingVertexBuffer() = default;
    RingVertexBuffer(const RingVertexBuffer&) = delete;
    RingVertexBuffer& operator=(const RingVertexBuffer&) = delete;
};

class RingIndexBuffer {
public:
    RingIndexBuffer() = default;
    RingIndexBuffer(const RingIndexBuffer&) = delete;
    RingIndexBuffer& operator=(const RingIndexBuffer&) = delete;
};
} // namespace Tavi
