// The render context's own unmanaged objects: the global dynamic vertex and index rings, the
// global instancing buffer and the three frame-done queries.
#include <array>
#include <mutex>

#include "ari/command_query.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "tavi/buffers/ring_buffer.hpp"
#include "tavi/buffers/vertex_buffer.hpp"
#include "tavi/render_context.hpp"

namespace Tavi {
namespace {

constexpr uint32_t DYNAMIC_VERTEX_FRAME_BYTES = 0x20000;
constexpr uint32_t DYNAMIC_INDEX_FRAME_INDICES = 1024;
// The query type of the frame-done queries.
constexpr uint32_t FRAME_DONE_QUERY_TYPE = 3;

// Two 4x4 identity matrices, one after the other.
constexpr std::array<float, 32> INSTANCING_MATRICES = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1,
                                                       1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
static_assert(sizeof(INSTANCING_MATRICES) == 128);

// Whether a walk's creation left its object to the next walk: the device made none in its state,
// or the usable device refused it (an error logged where it refused). Made, it is held.
bool leftForTheNextWalk(Xjfx::DeviceAnswer answer) {
    switch (answer) {
    case Xjfx::DeviceAnswer::MAKES_OBJECTS:
        return false;
    case Xjfx::DeviceAnswer::MAKES_NONE:
    case Xjfx::DeviceAnswer::REFUSED:
        return true;
    }
    return true;
}

} // namespace

DeviceCallback::Created RenderContext::createInternalUnmanaged() {
    ZQ_GUARD;
    // Each object answers how the device stood for it. One the device made none of in its state
    // (lost again before the walk, released, its re-creation failed) is left to the next walk; one
    // the usable device refused (an error logged where it refused) is missing too, its uses answer
    // as not made. Either way the answer asks again: the frame start's walk on a usable device, or
    // the walk that brings the device back. Neither ends the process.
    bool missing = false;
    if (!dynamicVertexBuffer_->holdsBuffer()) {
        missing |= leftForTheNextWalk(dynamicVertexBuffer_->create(DYNAMIC_VERTEX_FRAME_BYTES));
    }
    if (!dynamicIndexBuffer_->holdsBuffer()) {
        missing |= leftForTheNextWalk(dynamicIndexBuffer_->create(DYNAMIC_INDEX_FRAME_INDICES));
    }
    instancingBuffer_->change([&missing](VertexBuffer& buffer) {
        if (buffer.size() == 0) {
            missing |= leftForTheNextWalk(buffer.create(INSTANCING_MATRICES.data(), sizeof(INSTANCING_MATRICES),
                                                        ari::UsageFlags::NONE, ari::Pool::GPU_READ_ONLY,
                                                        "vertex buffer/unknown"));
        }
    });
    std::lock_guard lock(internalCommandListLock_);
    // A reset during device creation comes before the internal list exists; the device objects
    // made after it create the queries then.
    if (!internalCommandList_) {
        return DeviceCallback::Created::ASK_AGAIN;
    }
    bool recorded = false;
    for (ResourcePtr<ari::Query>& query : frameDoneQueries_) {
        if (query) {
            continue;
        }
        Creation<ari::Query> made = createQuery(FRAME_DONE_QUERY_TYPE, "Frame Done");
        // A query not made has nothing to end; the next walk makes it. (A device that makes no
        // objects in its state may still have made it: held, it is made.)
        if (made.object() == nullptr) {
            RQ_ASSERT_TEXT(leftForTheNextWalk(made.answer()), "an empty query answered MAKES_OBJECTS");
            missing = true;
            continue;
        }
        query = made.take();
        internalCommandList_->emplace_back<ari::CommandQueryEnd>(query.get());
        recorded = true;
    }
    if (recorded) {
        gpuCommandsSubmit("frameDoneQuery");
    }
    return missing ? DeviceCallback::Created::ASK_AGAIN : DeviceCallback::Created::SETTLED;
}

void RenderContext::releaseInternalUnmanaged() {
    ZQ_GUARD;
    {
        // Whatever walk this release ends (a reset's re-creation records into the internal list
        // too), what is recorded there goes first, submitted or dropped as the device stands now,
        // so that no recorded command names a buffer or query released below.
        std::lock_guard lock(internalCommandListLock_);
        if (internalCommandList_ && !internalCommandList_->empty()) {
            submitInternalListIn(deviceState(), "release of the internal objects");
        }
    }
    dynamicVertexBuffer_->destroy();
    dynamicIndexBuffer_->destroy();
    instancingBuffer_->change([](VertexBuffer& buffer) { buffer.releaseBuffer(); });
    for (ResourcePtr<ari::Query>& query : frameDoneQueries_) {
        query.reset();
    }
}

void RenderContext::bindInstancingBuffer(RenderCommandContext& context, uint32_t streamIndex, uint32_t offsetBytes,
                                         uint32_t strideBytes) {
    RQ_ASSERT_TEXT(strideBytes > 0, "stride > 0");
    whenStarted("bindInstancingBuffer", "the stream is not bound", [&](const Started&) {
        // Taken out by value and bound after the buffer's lock is let go: the bind records, and the
        // walk that drops the buffer holds the recording gate while it waits for that lock.
        const std::shared_ptr<ari::Buffer> buffer =
            instancingBuffer_->read([](const VertexBuffer& held) { return held.getBuffer(); });
        context.setStreamSource(streamIndex, buffer, offsetBytes, static_cast<int32_t>(strideBytes));
    });
}

uint32_t RenderContext::instancingBufferSize() const {
    return whenStarted("instancingBufferSize", "0 is answered", uint32_t{0}, [this](const Started&) {
        return instancingBuffer_->read([](const VertexBuffer& buffer) { return buffer.size(); });
    });
}

RingVertexBuffer* RenderContext::getDynamicVertexBuffer() {
    return whenStarted("getDynamicVertexBuffer", "there is no ring", static_cast<RingVertexBuffer*>(nullptr),
                       [this](const Started&) { return dynamicVertexBuffer_.get(); });
}

RingIndexBuffer* RenderContext::getDynamicIndexBuffer() {
    return whenStarted("getDynamicIndexBuffer", "there is no ring", static_cast<RingIndexBuffer*>(nullptr),
                       [this](const Started&) { return dynamicIndexBuffer_.get(); });
}

} // namespace Tavi
