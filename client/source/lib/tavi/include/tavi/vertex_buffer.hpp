// Tavi::VertexBuffer: a vertex buffer of the renderer over a device buffer. The render context
// makes one empty at start-up as its instancing buffer; for now it is an empty buffer object.
#pragma once

namespace Tavi {
class VertexBuffer {
public:
    VertexBuffer() = default;
    VertexBuffer(const VertexBuffer&) = delete;
    VertexBuffer& operator=(const VertexBuffer&) = delete;
};
} // namespace Tavi
