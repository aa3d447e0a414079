/*
 * Packs vertex-buffer bindings into a compact record and gives them back by index. The slot and
 * stride of a binding share one 32-bit word, and a set of streams takes one of three forms told
 * apart by state_: one stream, two streams held inside the object, or stream 0 plus an outside
 * array. An init method has to run before streams are counted or read by index.
 */
#include "ari/packed_vertex_stream.hpp"

#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"

namespace ari {

PackedVertexStream::PackedVertexStream(Buffer* buffer, uint32_t bindSlot, uint32_t stride) : buffer_(buffer) {
    ZQ_GUARD;
    RQ_ASSERT(bindSlot < MAX_VERTEX_STREAMS);
    // A wider stride would spill into the slot bits, and fromPacked would then read back a
    // different slot.
    RQ_ASSERT(stride <= STRIDE_MASK);
    slotAndStride_ = (bindSlot << BIND_SLOT_SHIFT) | stride;
}

PackedVertexStream PackedVertexStream::fromPacked(Buffer* buffer, uint32_t slotAndStride) {
    return PackedVertexStream(buffer, slotAndStride >> BIND_SLOT_SHIFT, slotAndStride & STRIDE_MASK);
}

// Leaves state_ alone, so replacing stream 0 keeps the form and the other streams. initDouble and
// initBig call it before they set their own form.
void PackedVertexStreams::setStream0(const PackedVertexStreamWithOffset& stream0) {
    ZQ_GUARD;
    RQ_ASSERT(stream0.stream_.getBindSlot() == 0);
    RQ_ASSERT(0 <= stream0.offset_);
    stream0_ = stream0;
}

void PackedVertexStreams::initSingle(const PackedVertexStreamWithOffset& stream) {
    ZQ_GUARD;
    RQ_ASSERT(stream.stream_.getBindSlot() == 0);
    RQ_ASSERT(0 <= stream.offset_);
    stream0_ = stream;
    stream1Buffer_ = nullptr;
    stream1SlotAndStride_ = 0;
    state_ = SINGLE_STREAM;
}

void PackedVertexStreams::initDouble(const PackedVertexStreamWithOffset& stream0,
                                     const PackedVertexStreamWithOffset& stream1) {
    ZQ_GUARD;
    setStream0(stream0);
    RQ_ASSERT(stream1.stream_.getBindSlot() != 0);
    RQ_ASSERT(0 <= stream1.offset_);
    stream1Buffer_ = stream1.stream_.getBuffer();
    stream1SlotAndStride_ = stream1.stream_.getSlotAndStride();
    // A non-negative state_ marks the two-stream form and is itself the byte offset of stream 1,
    // which is why that offset may not be negative.
    state_ = stream1.offset_;
    RQ_ASSERT(isInited());
}

void PackedVertexStreams::initBig(const PackedVertexStreamWithOffset& stream0,
                                  ZQ::BufferPtr<const PackedVertexStreamWithOffset> additionalStreams) {
    ZQ_GUARD;
    setStream0(stream0);
    RQ_ASSERT_TEXT(additionalStreams.size() <= (ari::MAX_VERTEX_STREAMS - 1),
                   "additionalStreams.size() <= ( ari::MAX_VERTEX_STREAMS - 1 )");
    // Starting at 0 with a strict comparison refuses slot 0, which belongs to stream 0, along with
    // repeated or unordered slots: 1, 3, 4 pass, 2, 2 do not.
    uint32_t lastBindSlotUsed = 0;
    for (const PackedVertexStreamWithOffset& stream : additionalStreams) {
        RQ_ASSERT(0 <= stream.offset_);
        RQ_ASSERT(lastBindSlotUsed < stream.stream_.getBindSlot());
        lastBindSlotUsed = stream.stream_.getBindSlot();
    }
    // Only the pointer is kept, so the array must stay alive for as long as these streams are
    // read.
    additionalStreams_ = additionalStreams.data();
    stream1SlotAndStride_ = 0;
    // The complement is negative even for a count of zero. Three additional streams give ~3 = -4,
    // which getNumStreams turns back into 3 + 1 = 4.
    state_ = ~static_cast<int32_t>(additionalStreams.size());
    RQ_ASSERT(isInited());
}

int32_t PackedVertexStreams::getNumStreams() const {
    ZQ_GUARD;
    RQ_ASSERT(isInited());
    // Tested first, because the code below reads state_ as an offset or a complemented count.
    if (state_ == SINGLE_STREAM) {
        return 1;
    }
    if (state_ >= 0) {
        return 2;
    }
    return ~state_ + 1;
}

ZQ::BufferPtr<const PackedVertexStreamWithOffset> PackedVertexStreams::getAdditionalStreams() const {
    if (!usingAdditionalStreams()) {
        return {};
    }
    return ZQ::BufferPtr<const PackedVertexStreamWithOffset>(additionalStreams_, static_cast<size_t>(~state_));
}

bool PackedVertexStreams::checkIndex(int32_t index) const {
    ZQ_GUARD;
    RQ_ASSERT(isInited());
    RQ_ASSERT(0 <= index);
    RQ_ASSERT(index < getNumStreams());
    if (index >= 2) {
        RQ_ASSERT(usingAdditionalStreams());
    }
    return index == 0;
}

PackedVertexStream PackedVertexStreams::getPackedStream(int32_t index) const {
    ZQ_GUARD;
    if (checkIndex(index)) {
        return stream0_.stream_;
    }
    if (usingAdditionalStreams()) {
        // The array starts at stream 1, so index 3 reads element 2.
        return additionalStreams_[index - 1].stream_;
    }
    return PackedVertexStream::fromPacked(stream1Buffer_, stream1SlotAndStride_);
}

int32_t PackedVertexStreams::getOffset(int32_t index) const {
    ZQ_GUARD;
    if (checkIndex(index)) {
        return stream0_.offset_;
    }
    if (usingAdditionalStreams()) {
        return additionalStreams_[index - 1].offset_;
    }
    return state_;
}

} // namespace ari
