#include "tavi/buffers/vertex_buffer.hpp"

#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "tavi/init.hpp"
#include "tavi/render_context.hpp"
#include "tavi/textures/texture_views.hpp"

namespace Tavi {

Xjfx::DeviceAnswer VertexBuffer::create(const void* initialData, uint32_t sizeInBytes, ari::UsageFlags usage,
                                        ari::Pool pool, const char* label) {
    ZQ_GUARD;
    buffer_ = nullptr;
    // Geometry loads make buffers on workers: the render context is borrowed for the creation, and
    // with none (before start-up, or once its end has begun) nothing is made, as by a device that
    // makes none.
    const RenderContextUse context = borrowRenderContext();
    Creation<ari::Buffer> creation;
    if (context) {
        creation = context->createBuffer(initialData, sizeInBytes, usage, ari::BindType::VERTEX_BUFFER, pool,
                                         ari::BufferSpecialFlags::NONE, 0, 0, label);
    }
    const Xjfx::DeviceAnswer made = creation.answer();
    buffer_ = HeldBuffer::ofCreation(makeSharedResource(creation.take()), made);
    // A device whose state makes no objects may still have made this one (a reset that failed
    // leaves the device making managed buffers): held, it is made.
    return buffer_.buffer() ? Xjfx::DeviceAnswer::MAKES_OBJECTS : made;
}

void VertexBuffer::reset(RenderCommandContext& context, uint32_t streamIndex) {
    ZQ_GUARD;
    context.setStreamSource(streamIndex, nullptr, 0, 0);
}

void VertexBuffer::set(RenderCommandContext& context, uint32_t streamIndex, uint32_t offsetBytes,
                       uint32_t strideBytes) const {
    ZQ_GUARD;
    RQ_ASSERT_TEXT(strideBytes > 0, "stride > 0");
    context.setStreamSource(streamIndex, buffer_.buffer(), offsetBytes, static_cast<int32_t>(strideBytes));
}

void VertexBuffer::checkRange(uint32_t offsetBytes, uint32_t numBytes) const {
    // In 64 bits: a 32-bit sum could wrap and let a range far past the buffer through.
    RQ_ASSERT_TEXT(static_cast<uint64_t>(offsetBytes) + numBytes <= size(),
                   "offsetBytes + numBytes <= size() && \"VertexBuffer::update: trying to update over buffer size.\"");
}

void VertexBuffer::update(RenderCommandContext& context, uint32_t offsetBytes, uint32_t numBytes, uint32_t lockFlags,
                          RenderCommandContext::UpdateBufferFunc updateFunc) const {
    ZQ_GUARD;
    // The recording decides first: a device that records nothing (lost, released, in a walk) takes
    // no update. A buffer the device refused (in its state or by its own answer) answers as not
    // made, also once the device records again; one never asked for is past its end for every
    // non-empty range.
    const RenderCommandContext::Recording recording = context.beginRecording();
    if (!recording || buffer_.answersAsNotMade()) {
        return;
    }
    checkRange(offsetBytes, numBytes);
    context.updateBuffer(buffer_, offsetBytes, numBytes, lockFlags, updateFunc);
}

void VertexBuffer::updateAsync(RenderCommandContext& context, uint32_t offsetBytes, uint32_t numBytes,
                               uint32_t lockFlags, const RenderCommandContext::BufferData& data) const {
    ZQ_GUARD;
    // The recording decides first: a device that records nothing (lost, released, in a walk) takes
    // no update. A buffer the device refused (in its state or by its own answer) answers as not
    // made, also once the device records again; one never asked for is past its end for every
    // non-empty range.
    const RenderCommandContext::Recording recording = context.beginRecording();
    if (!recording || buffer_.answersAsNotMade()) {
        return;
    }
    checkRange(offsetBytes, numBytes);
    context.updateBufferAsync(buffer_, offsetBytes, numBytes, lockFlags, data);
}

} // namespace Tavi
