// Tavi::RingIndexBuffer and Tavi::RingVertexBuffer: short-lived space in one dynamic GPU buffer for
// geometry the CPU writes every frame. The buffer has three regions of one frame size each; each
// frame in which the ring is used writes into the next region, so the regions of the last two
// frames stay untouched while the GPU may still read them. A reservation that does not fit into
// the current region grows the ring (the frame size doubles until it fits) onto a new GPU buffer;
// what the frame wrote into the old buffer is not carried over, and updates of reservations taken
// before the growth are dropped. Elements are indices for the index ring and bytes for the vertex
// ring. Reservations and size queries may come from several threads; creation, destruction and
// swaps are the owner's, when no reservation can happen.
#pragma once

#include <cstdint>
#include <memory>
#include <shared_mutex>

#include "cstdrq/non_copyable.hpp"
#include "cstdrq/reference_count.hpp"
#include "tavi/buffers/index_buffer.hpp"
#include "tavi/buffers/vertex_buffer.hpp"
#include "tavi/render_command_context.hpp"

namespace Tavi {

template <class Buffer, class Derived>
class RingBufferBase : public ZQ::NonCopyable, public SafeReferenceCountBase<StandardDeleter> {
public:
    // One reservation: `maxUpdateSize_` elements from `offset` of the buffer object the ring held
    // when it was taken. Movable; a moved-from context holds no buffer.
    class UpdateContext {
    public:
        UpdateContext() = default;
        UpdateContext(std::shared_ptr<Buffer> buffer, uint32_t offset, uint32_t maxUpdateSize)
            : buffer_(std::move(buffer)), offset_(offset), maxUpdateSize_(maxUpdateSize) {}
        UpdateContext(UpdateContext&&) noexcept = default;
        UpdateContext& operator=(UpdateContext&&) noexcept = default;
        UpdateContext(const UpdateContext&) = delete;
        UpdateContext& operator=(const UpdateContext&) = delete;

        // Records an update of the first `numElements` reserved elements (at most the reservation;
        // fatal otherwise). Once the ring has grown or been destroyed since the reservation, the
        // buffer holds no GPU buffer any more and the update is dropped (a WARNING the first time).
        void update(RenderCommandContext& context, uint32_t numElements,
                    RenderCommandContext::UpdateBufferFunc updateFunc) const;
        void updateAsync(RenderCommandContext& context, uint32_t numElements,
                         const RenderCommandContext::BufferData& data) const;

        // Whether the buffer object exists and still holds a GPU buffer.
        bool isValid() const { return buffer_ && buffer_->getBuffer() != nullptr; }
        uint32_t getOffset() const { return offset_; }
        uint32_t getMaxUpdateSize() const { return maxUpdateSize_; }

    private:
        // Whether the update can reach a GPU buffer; checks the count first.
        bool checkUpdate(uint32_t numElements) const;

        std::shared_ptr<Buffer> buffer_;
        uint32_t offset_ = 0;
        uint32_t maxUpdateSize_ = 0;
    };

    // An empty buffer object, all sizes 0.
    RingBufferBase() : m_buffer(std::make_shared<Buffer>()) {}
    virtual ~RingBufferBase();

    // Frame size in elements and bytes per element; a GPU buffer held is destroyed first.
    void init(uint32_t frameSize, uint32_t elementSize);
    // Hands the GPU buffer to deferred deletion; all sizes become 0.
    void destroy();

    // Reserves `size` elements in the current frame's region, moving to the next region at the
    // first reservation of a new frame and growing the ring when they do not fit. The ring must
    // have been created (fatal otherwise).
    UpdateContext getUpdateContext(uint32_t size);
    // Grows the frame size by doubling until it holds `required` elements, onto a new GPU buffer;
    // the caller holds the exclusive lock.
    void recreate(uint32_t required);
    // Exchanges buffers and sizes; the locks stay.
    void swap(RingBufferBase& other);

    uint32_t getFrameSize() const;
    uint32_t getFrameSizeInBytes() const;
    uint32_t getTotalSizeInBytes() const;
    uint32_t elementsToBytes(uint32_t count) const { return count * m_elementSize; }

    // The buffer object (for binding it to a render command context); never null.
    const Buffer& buffer() const { return *m_buffer; }

protected:
    std::shared_ptr<Buffer> m_buffer;
    uint32_t m_totalSize = 0;
    uint32_t m_frameSize = 0;
    uint32_t m_frameOffset = 0;
    uint32_t m_offset = 0;
    uint32_t m_lastFrame = 0;
    uint32_t m_elementSize = 0;
    mutable std::shared_mutex m_lock;
};

// Indices: 16-bit while the whole ring holds at most 65,536 of them, else 32-bit.
class RingIndexBuffer : public RingBufferBase<IndexBuffer, RingIndexBuffer> {
public:
    RingIndexBuffer() = default;
    ~RingIndexBuffer() override = default;
    // A ring of three regions of `frameSize` indices. False never: a lost device leaves the ring
    // without a GPU buffer; a refusal by a usable device is fatal.
    bool create(uint32_t frameSize);
};

// Bytes of vertex data.
class RingVertexBuffer : public RingBufferBase<VertexBuffer, RingVertexBuffer> {
public:
    RingVertexBuffer() = default;
    ~RingVertexBuffer() override = default;
    // A ring of three regions of `frameSize` bytes; as RingIndexBuffer::create.
    bool create(uint32_t frameSize);
};

extern template class RingBufferBase<IndexBuffer, RingIndexBuffer>;
extern template class RingBufferBase<VertexBuffer, RingVertexBuffer>;

} // namespace Tavi
