#include "tavi/buffers/index_buffer.hpp"

#include <limits>

#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "tavi/init.hpp"
#include "tavi/render_context.hpp"
#include "tavi/textures/texture_views.hpp"
#include "tavi_log.hpp"

namespace Tavi {

namespace {
// The smallest maximum vertex index a device needs for 32-bit indices.
constexpr uint32_t MIN_VERTEX_INDEX_FOR_32_BIT = 0x10000;
} // namespace

Xjfx::DeviceAnswer IndexBuffer::create(const void* initialData, uint32_t indicesCount, ari::IndexFormat format,
                                       ari::UsageFlags usage, ari::Pool pool, const char* label) {
    ZQ_GUARD;
    // Whatever the answer, the buffer of an earlier creation goes first: the holder holds a buffer
    // exactly when this creation made one.
    releaseBuffer();
    // Geometry loads make buffers on workers: the render context is borrowed for the creation, and
    // with none (before start-up, or once its end has begun) nothing is made, as by a device that
    // makes none.
    const RenderContextUse context = borrowRenderContext();
    if (!context) {
        buffer_ = HeldBuffer::ofCreation(nullptr, Xjfx::DeviceAnswer::MAKES_NONE);
        return Xjfx::DeviceAnswer::MAKES_NONE;
    }
    if (format == ari::IndexFormat::INDEX_32 && context->maxVertexIndex() < MIN_VERTEX_INDEX_FOR_32_BIT) {
        // The device's record refuses the format, whatever its state: the caller asked for it.
        TAVI_LOG(ERROR, "IndexBuffer::create: '%s' asks for 32-bit indices, which the device does not address\n",
                 label != nullptr ? label : "");
        buffer_ = HeldBuffer::ofCreation(nullptr, Xjfx::DeviceAnswer::REFUSED);
        return Xjfx::DeviceAnswer::REFUSED;
    }
    format_ = format;
    indicesCount_ = indicesCount;
    const uint64_t sizeInBytes = static_cast<uint64_t>(getElementSize()) * indicesCount;
    RQ_ASSERT(sizeInBytes <= std::numeric_limits<uint32_t>::max());
    Creation<ari::Buffer> creation =
        context->createBuffer(initialData, static_cast<uint32_t>(sizeInBytes), usage, ari::BindType::INDEX_BUFFER, pool,
                              ari::BufferSpecialFlags::NONE, 0, getElementSize(), label);
    const Xjfx::DeviceAnswer made = creation.answer;
    buffer_ = HeldBuffer::ofCreation(makeSharedResource(std::move(creation.object)), made);
    // Held, it is made, whatever the state the device answered in (as for a vertex buffer).
    return buffer_.buffer() ? Xjfx::DeviceAnswer::MAKES_OBJECTS : made;
}

void IndexBuffer::releaseBuffer() {
    buffer_ = nullptr;
    format_ = ari::IndexFormat::INDEX_16;
    indicesCount_ = 0;
}

void IndexBuffer::set(RenderCommandContext& context) const {
    ZQ_GUARD;
    context.setIndices(buffer_);
}

void IndexBuffer::checkRange(uint32_t offset, uint32_t indicesCount) const {
    // In 64 bits: a 32-bit sum could wrap and let a range far past the buffer through.
    RQ_ASSERT_TEXT(static_cast<uint64_t>(offset) + indicesCount <= indicesCount_,
                   "offset + indicesCount <= indicesCount_");
}

void IndexBuffer::update(RenderCommandContext& context, uint32_t offset, uint32_t indicesCount, uint32_t lockFlags,
                         RenderCommandContext::UpdateBufferFunc updateFunc) const {
    ZQ_GUARD;
    // As the vertex buffer's: the recording decides first, and a buffer the device refused because
    // of its state answers as not made.
    const RenderCommandContext::Recording recording = context.beginRecording();
    if (!recording || buffer_.answersAsNotMade()) {
        return;
    }
    checkRange(offset, indicesCount);
    context.updateBuffer(buffer_, offset * getElementSize(), indicesCount * getElementSize(), lockFlags, updateFunc);
}

void IndexBuffer::updateAsync(RenderCommandContext& context, uint32_t offset, uint32_t indicesCount, uint32_t lockFlags,
                              const RenderCommandContext::BufferData& data) const {
    ZQ_GUARD;
    // As the vertex buffer's: the recording decides first, and a buffer the device refused because
    // of its state answers as not made.
    const RenderCommandContext::Recording recording = context.beginRecording();
    if (!recording || buffer_.answersAsNotMade()) {
        return;
    }
    checkRange(offset, indicesCount);
    context.updateBufferAsync(buffer_, offset * getElementSize(), indicesCount * getElementSize(), lockFlags, data);
}

} // namespace Tavi
