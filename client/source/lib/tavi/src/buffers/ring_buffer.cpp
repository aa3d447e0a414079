#include "tavi/buffers/ring_buffer.hpp"

#include <atomic>
#include <limits>
#include <mutex>
#include <utility>

#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "tavi/init.hpp"
#include "xj/logger.hpp"

namespace Tavi {

namespace {

// The lock flags of every ring-buffer update.
constexpr uint32_t RING_BUFFER_LOCK_FLAGS = 0x1000;
// The largest index count of a ring of 16-bit indices.
constexpr uint32_t MAX_16_BIT_RING_INDICES = 65536;

std::atomic<bool> s_droppedUpdateReported{false};
std::atomic<bool> s_refusedReservationReported{false};

// An update of a reservation whose GPU buffer went with a growth or destruction of the ring.
void reportDroppedUpdate() {
    if (!s_droppedUpdateReported.exchange(true)) {
        ZQ::logPrintf(getAppLogger(), ZQ::LogSourceLoc{__FILE__, __LINE__, __func__, "Tavi"}, ZQ::LogLevel::WARNING,
                      "RingBuffer: an update of a reservation taken before the ring buffer grew or was destroyed is "
                      "dropped\n");
    }
}

// A reservation of a ring that has no regions (never created, destroyed, or left so by failed
// device re-creations).
void reportRefusedReservation() {
    if (!s_refusedReservationReported.exchange(true)) {
        ZQ::logPrintf(getAppLogger(), ZQ::LogSourceLoc{__FILE__, __LINE__, __func__, "Tavi"}, ZQ::LogLevel::WARNING,
                      "RingBuffer: a reservation of a ring buffer that is not created is refused; its updates "
                      "record nothing\n");
    }
}

std::atomic<bool> s_limitReported{false};

// A growth past what a ring describes: three regions, in elements and in bytes, within 32 bits.
void reportRingLimit(uint64_t frameSize, uint32_t elementSize) {
    if (!s_limitReported.exchange(true)) {
        ZQ::logPrintf(getAppLogger(), ZQ::LogSourceLoc{__FILE__, __LINE__, __func__, "Tavi"}, ZQ::LogLevel::ERROR,
                      "RingBuffer: a frame's reservations would need %llu elements of %u bytes per region, past "
                      "the ring's 32-bit limit; the reservation is refused and records nothing\n",
                      static_cast<unsigned long long>(frameSize), elementSize);
    }
}

} // namespace

template <class Buffer, class Derived>
RingBufferBase<Buffer, Derived>::~RingBufferBase() {
    destroy();
    m_buffer.reset();
}

template <class Buffer, class Derived>
void RingBufferBase<Buffer, Derived>::init(uint32_t frameSize, uint32_t elementSize) {
    std::unique_lock lock(m_lock);
    initLocked(frameSize, elementSize);
}

template <class Buffer, class Derived>
void RingBufferBase<Buffer, Derived>::initLocked(uint32_t frameSize, uint32_t elementSize) {
    ZQ_GUARD;
    // Always a fresh buffer object: a reservation of the last one must never reach a buffer of
    // other sizes.
    destroyLocked();
    // Three regions of the frame size, in elements and in bytes, within 32 bits.
    RQ_ASSERT_TEXT(static_cast<uint64_t>(frameSize) * 3 * elementSize <= std::numeric_limits<uint32_t>::max(),
                   "3 * frameSize * elementSize fits in 32 bits");
    m_frameSize = frameSize;
    m_totalSize = 3 * frameSize;
    m_frameOffset = 0;
    m_offset = 0;
    m_lastFrame = 0;
    m_elementSize = elementSize;
}

template <class Buffer, class Derived>
void RingBufferBase<Buffer, Derived>::destroy() {
    std::unique_lock lock(m_lock);
    destroyLocked();
}

template <class Buffer, class Derived>
void RingBufferBase<Buffer, Derived>::retireBuffer() {
    const std::shared_ptr<Slot> retired = std::exchange(m_buffer, std::make_shared<Slot>());
    std::unique_lock slotLock(retired->lock);
    retired->buffer.releaseBuffer();
}

template <class Buffer, class Derived>
void RingBufferBase<Buffer, Derived>::destroyLocked() {
    retireBuffer();
    m_totalSize = 0;
    m_frameSize = 0;
    m_frameOffset = 0;
    m_offset = 0;
    m_lastFrame = 0;
    m_elementSize = 0;
}

template <class Buffer, class Derived>
typename RingBufferBase<Buffer, Derived>::UpdateContext
RingBufferBase<Buffer, Derived>::getUpdateContext(uint32_t size) {
    ZQ_GUARD;
    std::unique_lock lock(m_lock);
    // A ring that was never created (or was destroyed) has no regions to divide.
    if (m_totalSize == 0) {
        reportRefusedReservation();
        return UpdateContext(nullptr, 0, size);
    }
    // Reserved on any thread that records: the frame is read under a borrow, and with no render
    // context (its end has begun) nothing is reserved.
    const RenderContextUse renderContext = borrowRenderContext();
    if (!renderContext) {
        reportRefusedReservation();
        return UpdateContext(nullptr, 0, size);
    }
    const uint32_t frame = renderContext->frameTimestamp();
    if (frame != m_lastFrame) {
        // One region on, however many frames have passed.
        m_frameOffset = (m_frameSize + m_frameOffset) % m_totalSize;
        m_offset = m_frameOffset;
        m_lastFrame = frame;
    }
    const uint64_t needed = static_cast<uint64_t>(m_offset - m_frameOffset) + size;
    if (needed > m_frameSize) {
        if (!recreate(needed)) {
            // The grown buffer was refused, or would pass the ring's limit: the ring keeps its
            // buffer for the reservations that fit.
            reportRefusedReservation();
            return UpdateContext(nullptr, 0, size);
        }
        // The new buffer's first region is this frame's: later reservations of the frame follow
        // in it, and it is written again only three frames on.
        m_lastFrame = frame;
    }
    RQ_ASSERT_TEXT(static_cast<uint64_t>(m_offset) + size - m_frameOffset <= m_frameSize,
                   "( m_offset + size ) - m_frameOffset <= m_frameSize && \"Ring buffer overflow.\"");
    UpdateContext context(m_buffer, m_offset, size);
    m_offset += size;
    return context;
}

template <class Buffer, class Derived>
bool RingBufferBase<Buffer, Derived>::recreate(uint64_t required) {
    ZQ_GUARD;
    uint64_t frameSize = m_frameSize;
    if (frameSize >= required) {
        return true;
    }
    RQ_ASSERT(frameSize > 0);
    while (frameSize < required) {
        frameSize *= 2;
    }
    // The sizes come from the callers: a growth the ring cannot describe is refused as one the
    // device refuses.
    const uint32_t elementSize = Derived::elementSizeFor(frameSize);
    if (frameSize * 3 * elementSize > std::numeric_limits<uint32_t>::max()) {
        reportRingLimit(frameSize, elementSize);
        return false;
    }
    Derived grown;
    switch (grown.create(static_cast<uint32_t>(frameSize))) {
    case Xjfx::DeviceAnswer::MAKES_OBJECTS:
        break;
    case Xjfx::DeviceAnswer::MAKES_NONE:
        // The device makes nothing in its state: its buffers come back with the creation walk that
        // follows, which makes the ring again since it holds no buffer.
        break;
    case Xjfx::DeviceAnswer::REFUSED:
        // A device that makes objects refused the grown buffer (logged where it refused): the old
        // one still holds what fits, and a later reservation asks again.
        return false;
    }
    ZQ::logPrintf(getAppLogger(), ZQ::LogSourceLoc{__FILE__, __LINE__, __func__, "Other"}, ZQ::LogLevel::INFO,
                  "RingBuffer resized: %uKB -> %uKB\n", (m_elementSize * m_frameSize) / 1024,
                  static_cast<uint32_t>((grown.m_elementSize * frameSize) / 1024));
    swap(grown);
    // `grown` now holds the old buffer object and hands its GPU buffer to the deleter.
    return true;
}

template <class Buffer, class Derived>
void RingBufferBase<Buffer, Derived>::swap(RingBufferBase& other) {
    std::swap(m_buffer, other.m_buffer);
    std::swap(m_totalSize, other.m_totalSize);
    std::swap(m_frameSize, other.m_frameSize);
    std::swap(m_frameOffset, other.m_frameOffset);
    std::swap(m_offset, other.m_offset);
    std::swap(m_lastFrame, other.m_lastFrame);
    std::swap(m_elementSize, other.m_elementSize);
}

template <class Buffer, class Derived>
bool RingBufferBase<Buffer, Derived>::holdsBuffer() const {
    std::shared_lock lock(m_lock);
    return m_buffer->buffer.getBuffer() != nullptr;
}

template <class Buffer, class Derived>
uint32_t RingBufferBase<Buffer, Derived>::getFrameSize() const {
    std::shared_lock lock(m_lock);
    return m_frameSize;
}

template <class Buffer, class Derived>
uint32_t RingBufferBase<Buffer, Derived>::getFrameSizeInBytes() const {
    std::shared_lock lock(m_lock);
    return m_elementSize * m_frameSize;
}

template <class Buffer, class Derived>
uint32_t RingBufferBase<Buffer, Derived>::getTotalSizeInBytes() const {
    std::shared_lock lock(m_lock);
    return m_elementSize * m_totalSize;
}

template <class Buffer, class Derived>
bool RingBufferBase<Buffer, Derived>::UpdateContext::isValid() const {
    if (!slot_) {
        return false;
    }
    std::shared_lock lock(slot_->lock);
    return slot_->buffer.getBuffer() != nullptr;
}

template <class Buffer, class Derived>
template <class Record>
void RingBufferBase<Buffer, Derived>::UpdateContext::recordUpdate(uint32_t numElements, const Record& record) const {
    RQ_ASSERT(numElements <= maxUpdateSize_);
    if (slot_) {
        // Held from the check to the end of the recording: the ring gives the GPU buffer up only
        // under the exclusive lock.
        std::shared_lock lock(slot_->lock);
        if (slot_->buffer.getBuffer() != nullptr) {
            record(slot_->buffer);
            return;
        }
    }
    reportDroppedUpdate();
}

template <class Buffer, class Derived>
void RingBufferBase<Buffer, Derived>::UpdateContext::update(RenderCommandContext& context, uint32_t numElements,
                                                            RenderCommandContext::UpdateBufferFunc updateFunc) const {
    ZQ_GUARD;
    recordUpdate(numElements, [&](const Buffer& buffer) {
        buffer.update(context, offset_, numElements, RING_BUFFER_LOCK_FLAGS, updateFunc);
    });
}

template <class Buffer, class Derived>
void RingBufferBase<Buffer, Derived>::UpdateContext::updateAsync(RenderCommandContext& context, uint32_t numElements,
                                                                 const RenderCommandContext::BufferData& data) const {
    ZQ_GUARD;
    recordUpdate(numElements, [&](const Buffer& buffer) {
        buffer.updateAsync(context, offset_, numElements, RING_BUFFER_LOCK_FLAGS, data);
    });
}

uint32_t RingIndexBuffer::elementSizeFor(uint64_t frameSize) {
    return frameSize * 3 <= MAX_16_BIT_RING_INDICES ? 2 : 4;
}

Xjfx::DeviceAnswer RingIndexBuffer::create(uint32_t frameSize) {
    ZQ_GUARD;
    const bool sixteenBit = elementSizeFor(frameSize) == 2;
    std::unique_lock lock(m_lock);
    initLocked(frameSize, elementSizeFor(frameSize));
    return ownBuffer().create(nullptr, m_totalSize,
                              sixteenBit ? ari::IndexFormat::INDEX_16 : ari::IndexFormat::INDEX_32,
                              ari::UsageFlags::CPU_WRITE, ari::Pool::DYNAMIC, "Index buffer/dynamic");
}

Xjfx::DeviceAnswer RingVertexBuffer::create(uint32_t frameSize) {
    ZQ_GUARD;
    std::unique_lock lock(m_lock);
    initLocked(frameSize, 1);
    return ownBuffer().create(nullptr, m_totalSize, ari::UsageFlags::CPU_WRITE, ari::Pool::DYNAMIC,
                              "Vertex buffer/dynamic");
}

template class RingBufferBase<IndexBuffer, RingIndexBuffer>;
template class RingBufferBase<VertexBuffer, RingVertexBuffer>;

} // namespace Tavi
