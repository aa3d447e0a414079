// Tavi::VertexBuffer: the renderer's owner of one GPU vertex buffer. It creates the buffer through
// the render context, binds it to a vertex stream of a render command context for drawing and
// routes partial updates through the context's list memory after checking their range. Destroying
// it (or creating again) hands the buffer to the render context's deferred deletion. It does not
// follow the device: its owner creates it again when the device comes back. A creation the device
// refused (in its state, or by its own answer while usable) leaves that refusal with the holder: its updates and
// bindings then answer as not made until it is created again.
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

class VertexBuffer {
public:
    VertexBuffer() = default;
    VertexBuffer(VertexBuffer&&) noexcept = default;
    VertexBuffer& operator=(VertexBuffer&&) noexcept = default;
    VertexBuffer(const VertexBuffer&) = delete;
    VertexBuffer& operator=(const VertexBuffer&) = delete;

    // Drops the buffer held, then creates a vertex buffer of `sizeInBytes` (from `initialData`
    // when not null). How the device stood when it answered comes back and is kept with the
    // holder: MAKES_OBJECTS with the buffer made; MAKES_NONE when the device made none in its
    // state (or no render context was reachable): a later walk makes it; REFUSED when the usable
    // device refused it (an error logged where it refused).
    [[nodiscard]] Xjfx::DeviceAnswer create(const void* initialData, uint32_t sizeInBytes, ari::UsageFlags usage,
                                            ari::Pool pool, const char* label);
    // Hands the GPU buffer to deferred deletion; the object is empty afterwards.
    void releaseBuffer() { buffer_ = nullptr; }

    // Unbinds vertex stream `streamIndex` of the context.
    static void reset(RenderCommandContext& context, uint32_t streamIndex);
    // Binds this buffer to vertex stream `streamIndex` from `offsetBytes` with a stride that must
    // not be 0.
    void set(RenderCommandContext& context, uint32_t streamIndex, uint32_t offsetBytes, uint32_t strideBytes) const;

    // Records an update of `numBytes` from `offsetBytes`, which must lie inside the buffer; the
    // callback fills the data in the context's list memory. Nothing for a buffer the device
    // refused.
    void update(RenderCommandContext& context, uint32_t offsetBytes, uint32_t numBytes, uint32_t lockFlags,
                RenderCommandContext::UpdateBufferFunc updateFunc) const;
    // The same from a block of the context's list memory filled earlier.
    void updateAsync(RenderCommandContext& context, uint32_t offsetBytes, uint32_t numBytes, uint32_t lockFlags,
                     const RenderCommandContext::BufferData& data) const;

    // The buffer's size in bytes; 0 without a buffer.
    uint32_t size() const { return buffer_.buffer() ? static_cast<uint32_t>(buffer_.buffer()->getSizeInBytes()) : 0; }
    // The buffer with a shared owner, as a render command context binds it; null without one.
    std::shared_ptr<ari::Buffer> getBuffer() const { return buffer_.buffer(); }
    // The same with what the last creation left.
    const HeldBuffer& held() const { return buffer_; }

private:
    // Fatal when the range reaches past the buffer (compared without wrapping).
    void checkRange(uint32_t offsetBytes, uint32_t numBytes) const;

    // Shared with the render command contexts it is bound to: they hold it while they draw.
    HeldBuffer buffer_ = nullptr;
};

} // namespace Tavi
