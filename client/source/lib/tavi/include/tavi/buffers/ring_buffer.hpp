// Tavi::RingIndexBuffer and Tavi::RingVertexBuffer: short-lived space in one dynamic GPU buffer for
// geometry the CPU writes every frame. The buffer has three regions of one frame size each; each
// frame in which the ring is used writes into the next region, so the regions of the last two
// frames stay untouched while the GPU may still read them. A reservation that does not fit into
// the current region grows the ring (the frame size doubles until it fits) onto a new GPU buffer;
// what the frame wrote into the old buffer is not carried over, and updates of reservations taken
// before the growth are dropped. A growth the device refuses refuses that reservation only: the ring
// keeps its buffer, and the next reservation that needs the growth asks again. Elements are indices for the index ring
// and bytes for the vertex ring. Reservations, their updates, size queries, creation and destruction may come from
// several threads at once: each reservation holds the buffer object it was given, an update records into it under that
// object's shared lock, and the ring gives a buffer object's GPU buffer up only under its exclusive lock and never
// hands that object out again. A reservation of a ring that is not created (never, destroyed, or after failed device
// re-creations) is refused softly: it holds no buffer and its updates record nothing.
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
    // One buffer object and the lock its updates and its release take.
    struct Slot {
        mutable std::shared_mutex lock;
        Buffer buffer;
    };

public:
    // One reservation: `maxUpdateSize_` elements from `offset` of the buffer object the ring held
    // when it was taken. Movable; a moved-from context holds no buffer.
    class UpdateContext {
    public:
        UpdateContext() = default;
        UpdateContext(std::shared_ptr<const Slot> slot, uint32_t offset, uint32_t maxUpdateSize)
            : slot_(std::move(slot)), offset_(offset), maxUpdateSize_(maxUpdateSize) {}
        UpdateContext(UpdateContext&&) noexcept = default;
        UpdateContext& operator=(UpdateContext&&) noexcept = default;
        UpdateContext(const UpdateContext&) = delete;
        UpdateContext& operator=(const UpdateContext&) = delete;

        // Records an update of the first `numElements` reserved elements (at most the reservation;
        // fatal otherwise). Once the ring has grown or been destroyed since the reservation, the
        // buffer holds no GPU buffer any more and the update is dropped (a WARNING the first time);
        // the same for a refused reservation. The callback must not reserve from the same ring.
        void update(RenderCommandContext& context, uint32_t numElements,
                    RenderCommandContext::UpdateBufferFunc updateFunc) const;
        void updateAsync(RenderCommandContext& context, uint32_t numElements,
                         const RenderCommandContext::BufferData& data) const;

        // Whether the buffer object exists and still holds a GPU buffer.
        bool isValid() const;
        uint32_t getOffset() const { return offset_; }
        uint32_t getMaxUpdateSize() const { return maxUpdateSize_; }

    private:
        // Runs `record` on the buffer under its shared lock when it holds a GPU buffer; checks the
        // count first.
        template <class Record>
        void recordUpdate(uint32_t numElements, const Record& record) const;

        std::shared_ptr<const Slot> slot_;
        uint32_t offset_ = 0;
        uint32_t maxUpdateSize_ = 0;
    };

    // An empty buffer object, all sizes 0.
    RingBufferBase() : m_buffer(std::make_shared<Slot>()) {}
    virtual ~RingBufferBase();

    // Frame size in elements and bytes per element; a GPU buffer held is destroyed first.
    void init(uint32_t frameSize, uint32_t elementSize);
    // Hands the GPU buffer to deferred deletion; all sizes become 0.
    void destroy();

    // Reserves `size` elements in the current frame's region, moving to the next region at the
    // first reservation of a new frame and growing the ring when they do not fit. A ring that is
    // not created gives a reservation without a buffer (a WARNING the first time).
    UpdateContext getUpdateContext(uint32_t size);
    // Grows the frame size by doubling until it holds `required` elements, onto a new GPU buffer;
    // the caller holds the exclusive lock. False when the device refused the grown buffer: the ring
    // stays as it was. A device that makes nothing in its state moves the ring onto no buffer.
    bool recreate(uint64_t required);
    // Exchanges buffers and sizes; the locks stay.
    void swap(RingBufferBase& other);

    // Whether the ring holds a GPU buffer: a ring without one (never created, destroyed, or its
    // buffer refused or not made in the device's state) is made again by the creation walk.
    bool holdsBuffer() const;
    uint32_t getFrameSize() const;
    uint32_t getFrameSizeInBytes() const;
    uint32_t getTotalSizeInBytes() const;
    uint32_t elementsToBytes(uint32_t count) const { return count * m_elementSize; }

    // The buffer object the ring holds now; for the owner's thread (the next growth, destruction or
    // creation replaces it).
    const Buffer& buffer() const { return m_buffer->buffer; }

protected:
    // Unlocked forms, for callers that hold the exclusive lock (or own a ring no other thread sees).
    void initLocked(uint32_t frameSize, uint32_t elementSize);
    void destroyLocked();
    // Gives the held buffer object's GPU buffer up (waiting for updates recording into it) and
    // takes a fresh, empty buffer object in its place.
    void retireBuffer();
    Buffer& ownBuffer() { return m_buffer->buffer; }

    std::shared_ptr<Slot> m_buffer;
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
    // A ring of three regions of `frameSize` indices. Its buffer's answer comes back, as
    // `IndexBuffer::create` answers: without a buffer (the device made none in its state, or
    // refused it) the ring's reservations hold none until it is created again.
    [[nodiscard]] Xjfx::DeviceAnswer create(uint32_t frameSize);
    // The bytes per index of a ring of this frame size: 16-bit indices while they reach every element.
    static uint32_t elementSizeFor(uint64_t frameSize);
};

// Bytes of vertex data.
class RingVertexBuffer : public RingBufferBase<VertexBuffer, RingVertexBuffer> {
public:
    RingVertexBuffer() = default;
    ~RingVertexBuffer() override = default;
    // A ring of three regions of `frameSize` bytes; answered as RingIndexBuffer::create.
    [[nodiscard]] Xjfx::DeviceAnswer create(uint32_t frameSize);
    static uint32_t elementSizeFor(uint64_t /*frameSize*/) { return 1; }
};

extern template class RingBufferBase<IndexBuffer, RingIndexBuffer>;
extern template class RingBufferBase<VertexBuffer, RingVertexBuffer>;

} // namespace Tavi
