// Tavi::IndexBuffer: the renderer's owner of one GPU index buffer of 16-bit or 32-bit indices. It
// creates the buffer through the render context (32-bit indices only on a device that addresses
// more than 65,535 vertices), sets it as a render command context's index buffer and routes
// partial updates, counted in indices, through the context's list memory after checking their
// range. Destroying it hands the buffer to the render context's deferred deletion.
#pragma once

#include <cstdint>
#include <memory>

#include "ari/buffer.hpp"
#include "ari/error_types.hpp"
#include "ari/types.hpp"
#include "tavi/buffers/held_buffer.hpp"
#include "tavi/render_command_context.hpp"
#include "tavi/render_context.hpp"

namespace Tavi {

class IndexBuffer {
public:
    IndexBuffer() = default;
    IndexBuffer(IndexBuffer&&) noexcept = default;
    IndexBuffer& operator=(IndexBuffer&&) noexcept = default;
    IndexBuffer(const IndexBuffer&) = delete;
    IndexBuffer& operator=(const IndexBuffer&) = delete;

    // Creates a buffer of `indicesCount` indices of `format` (from `initialData` when not null),
    // replacing the one held. How the device stood when it answered comes back, as
    // `VertexBuffer::create` answers: a refusal stays with the holder, whose updates and bindings
    // then answer as not made until it is created again (an indexed draw over it is skipped).
    // 32-bit indices on a device whose maximum vertex index is below 65,536 are REFUSED by the
    // device's record, with an ERROR and the object unchanged.
    [[nodiscard]] Xjfx::DeviceAnswer create(const void* initialData, uint32_t indicesCount, ari::IndexFormat format,
                                            ari::UsageFlags usage, ari::Pool pool, const char* label);
    // Hands the GPU buffer to deferred deletion; format and count go back to 0.
    void releaseBuffer();

    // Makes this buffer the context's index buffer.
    void set(RenderCommandContext& context) const;

    // Records an update of `indicesCount` indices from index `offset`, which must lie inside the
    // buffer's indices; the callback fills the data in the context's list memory.
    void update(RenderCommandContext& context, uint32_t offset, uint32_t indicesCount, uint32_t lockFlags,
                RenderCommandContext::UpdateBufferFunc updateFunc) const;
    // The same from a block of the context's list memory filled earlier.
    void updateAsync(RenderCommandContext& context, uint32_t offset, uint32_t indicesCount, uint32_t lockFlags,
                     const RenderCommandContext::BufferData& data) const;

    ari::IndexFormat getFormat() const { return format_; }
    uint32_t getIndicesCount() const { return indicesCount_; }
    // Bytes per index: 4 for 32-bit indices, else 2.
    uint32_t getElementSize() const { return format_ == ari::IndexFormat::INDEX_32 ? 4 : 2; }
    // The buffer with a shared owner, as a render command context binds it; null without one.
    std::shared_ptr<ari::Buffer> getBuffer() const { return buffer_.buffer(); }
    // The same with what the last creation left.
    const HeldBuffer& held() const { return buffer_; }

private:
    // Fatal when the indices reach past the buffer's (compared without wrapping).
    void checkRange(uint32_t offset, uint32_t indicesCount) const;

    // Shared with the render command contexts it is bound to: they hold it while they draw.
    HeldBuffer buffer_ = nullptr;
    ari::IndexFormat format_ = ari::IndexFormat::INDEX_16;
    uint32_t indicesCount_ = 0;
};

} // namespace Tavi
