// The vertex streams and the index buffer that the next draws of a render command context read.
#include "ari/buffer.hpp"
#include "cstdrq/flags.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "tavi/init.hpp"
#include "tavi/render_command_context.hpp"
#include "tavi/render_context.hpp"

namespace Tavi {

namespace {
// Bits of the packed stream word that hold the bind slot.
constexpr int32_t BIND_SLOT_BITS = 4;

bool recordsOnTheNullDevice() {
    const RenderContextUse context = borrowRenderContext();
    return !context || context->getGraphicsAPI() == ari::GraphicsAPI::NULL_RENDER_DEVICE;
}
} // namespace

void RenderCommandContext::setStreamSource(uint32_t streamNumber, std::shared_ptr<ari::Buffer> vb, uint32_t offset,
                                           int32_t stride) {
    ZQ_GUARD;
    RQ_ASSERT_TEXT(streamNumber < ari::MAX_VERTEX_STREAMS,
                   "streamNumber < static_cast<int32_t>( vertexStreams_.size() )");
    if (vb != nullptr) {
        RQ_ASSERT_TEXT(ZQ::containsAllFlags(vb->getBindTypes(), ari::BindType::VERTEX_BUFFER),
                       "!vb || ZQ::containsAllFlags( vb->getBindTypes(), ari::BindType::VERTEX_BUFFER )");
        // A buffer without a device object is accepted on the null render device only (asked of the
        // render context borrowed here; none is reachable from the start of its end, when no draw
        // is recorded).
        RQ_ASSERT_TEXT(!vb->hasNullPrivateData() || recordsOnTheNullDevice(),
                       "!vb || !vb->hasNullPrivateData() || ( Tavi::rc().activeGraphicsAPI() == "
                       "ari::GraphicsAPI::NULL_RENDER_DEVICE )");
    }
    RQ_ASSERT(0 <= stride);
    RQ_ASSERT_TEXT(stride < (1 << (32 - BIND_SLOT_BITS)), "stride < ( 1 << ( 32 - BIND_SLOT_BITS ) )");
    boundStreams_.bind(streamNumber, std::move(vb), offset, stride);
}

void RenderCommandContext::BoundStreams::bind(uint32_t stream, std::shared_ptr<ari::Buffer> vb, uint32_t offset,
                                              int32_t stride) {
    ari::PackedVertexStreamWithOffset& entry = entries_[stream];
    entry.stream_ = ari::PackedVertexStream(vb.get(), stream, static_cast<uint32_t>(stride));
    entry.offset_ = static_cast<int32_t>(offset);
    const auto bit = static_cast<uint16_t>(1u << stream);
    mask_ = vb != nullptr ? static_cast<uint16_t>(mask_ | bit) : static_cast<uint16_t>(mask_ & ~bit);
    owners_[stream] = std::move(vb);
}

void RenderCommandContext::setIndices(HeldBuffer indexBuffer) {
    ZQ_GUARD;
    RQ_ASSERT_TEXT(!indexBuffer.buffer() ||
                       ZQ::containsAllFlags(indexBuffer.buffer()->getBindTypes(), ari::BindType::INDEX_BUFFER),
                   "!indexBuffer || ZQ::containsAllFlags( indexBuffer->getBindTypes(), ari::BindType::INDEX_BUFFER )");
    indexBuffer_ = std::move(indexBuffer);
}

const ari::PackedVertexStreamWithOffset& RenderCommandContext::getStreamSource(uint32_t streamNumber) const {
    ZQ_GUARD;
    RQ_ASSERT_TEXT(streamNumber < ari::MAX_VERTEX_STREAMS,
                   "streamNumber < static_cast<int32_t>( vertexStreams_.size() )");
    return boundStreams_.entries()[streamNumber];
}

} // namespace Tavi
