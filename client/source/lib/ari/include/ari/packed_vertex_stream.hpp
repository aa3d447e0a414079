// Render API vertex streams of a draw: each stream is a vertex buffer with its bind slot, stride
// and byte offset. One or two streams are kept inline in the record; more live in an array that
// the recorder allocates from the command list's memory.
#pragma once

#include <cstdint>

#include "ari/vertex_declaration.hpp"
#include "cstdrq/buffer_ptr.hpp"

namespace ari {

class Buffer;

// A vertex buffer (may be null) with one word holding the bind slot (top 4 bits) and the stride in
// bytes (low 28 bits).
class PackedVertexStream {
public:
    static constexpr uint32_t BIND_SLOT_SHIFT = 28;
    static constexpr uint32_t STRIDE_MASK = 0x0FFFFFFF;

    PackedVertexStream() = default;
    // The slot must be below MAX_VERTEX_STREAMS and the stride fit in 28 bits.
    PackedVertexStream(Buffer* buffer, uint32_t bindSlot, uint32_t stride);

    Buffer* getBuffer() const { return buffer_; }
    uint32_t getBindSlot() const { return slotAndStride_ >> BIND_SLOT_SHIFT; }
    uint32_t getStride() const { return slotAndStride_ & STRIDE_MASK; }
    uint32_t getSlotAndStride() const { return slotAndStride_; }

    // Rebuilds a stream from its buffer and its packed word.
    static PackedVertexStream fromPacked(Buffer* buffer, uint32_t slotAndStride);

private:
    Buffer* buffer_ = nullptr;
    uint32_t slotAndStride_ = 0;
};

struct PackedVertexStreamWithOffset {
    PackedVertexStream stream_;
    int32_t offset_ = 0; // bytes into the buffer
};

// The vertex streams of one draw, filled by exactly one of the three initialisers. The state word
// tells the form: NOT_INITED, SINGLE_STREAM, an offset of 0 or more (two streams: stream 1's
// offset), or any other negative value (the complement of the number of additional streams).
class PackedVertexStreams {
public:
    static constexpr int32_t NOT_INITED = 0x7FFFFFFF;
    static constexpr int32_t SINGLE_STREAM = -1;

    PackedVertexStreams() = default;

    // One stream, in bind slot 0.
    void initSingle(const PackedVertexStreamWithOffset& stream);
    // Stream 0 in bind slot 0 and stream 1 in another slot.
    void initDouble(const PackedVertexStreamWithOffset& stream0, const PackedVertexStreamWithOffset& stream1);
    // Stream 0 in bind slot 0 and up to MAX_VERTEX_STREAMS - 1 more in strictly rising slots. The
    // array is referred to, not copied: it lives in the command list's memory.
    void initBig(const PackedVertexStreamWithOffset& stream0,
                 ZQ::BufferPtr<const PackedVertexStreamWithOffset> additionalStreams);

    bool isInited() const { return state_ != NOT_INITED; }
    // More than one stream kept in the additional-streams array.
    bool usingAdditionalStreams() const { return state_ < SINGLE_STREAM; }

    int32_t getNumStreams() const;
    PackedVertexStream getPackedStream(int32_t index) const;
    int32_t getOffset(int32_t index) const;
    // The array initBig referred to (streams 1 and up); empty in the other forms.
    ZQ::BufferPtr<const PackedVertexStreamWithOffset> getAdditionalStreams() const;

private:
    void setStream0(const PackedVertexStreamWithOffset& stream);
    // The checks of the stream getters; true when `index` is stream 0.
    bool checkIndex(int32_t index) const;

    PackedVertexStreamWithOffset stream0_;
    union {
        Buffer* stream1Buffer_ = nullptr;
        const PackedVertexStreamWithOffset* additionalStreams_;
    };
    uint32_t stream1SlotAndStride_ = 0;
    int32_t state_ = NOT_INITED;
};

} // namespace ari
