#include "tavi/geometry/primitive.hpp"

#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "tavi_log.hpp"
#include "tavi/geometry/geometry_buffers.hpp"
#include "tavi/geometry/geometry_data.hpp"
#include "tavi/render_command_context.hpp"

namespace Tavi {

namespace {
constexpr uint32_t TRIANGLE_LIST = static_cast<uint32_t>(ari::PrimitiveType::TRIANGLE_LIST);
}

Primitive::~Primitive() { drop(); }

bool Primitive::loadFromPrototype(const MergedIndicesPrototype& record) {
    return owner().writeBuffers([&] { return load(record); }) == ElementLoad::LOADED;
}

ElementLoad Primitive::load(const MergedIndicesPrototype& record) {
    ZQ_GUARD;
    RQ_ASSERT_TEXT(indexBuffer_.getBuffer() == nullptr && nIndices_ == 0, "!indexBuffer_.valid() && !nIndices_");
    const std::string& path = owner().path();
    const auto info = geometry_data::describeIndices(record, path);
    geometry_data::BufferBytes bytes;
    if (!info || !geometry_data::readIndices(record, *info, path, bytes)) {
        return ElementLoad::DAMAGED;
    }
    nIndices_ = info->count;
    switch (makeBuffer(bytes.bytes, info->format)) {
    case Xjfx::DeviceAnswer::MAKES_OBJECTS:
        return ElementLoad::LOADED;
    case Xjfx::DeviceAnswer::MAKES_NONE:
        // The device's state refused it: no fault of the record, and the buffer is made again
        // when the geometry is.
        drop();
        return ElementLoad::REFUSED;
    case Xjfx::DeviceAnswer::REFUSED:
        break;
    }
    TAVI_LOG_IN("Tavi", ERROR, "Primitive::loadInternal: Could not create target index buffer for '%s'\n",
                path.c_str());
    drop();
    return ElementLoad::REFUSED;
}

Xjfx::DeviceAnswer Primitive::createBuffer(const void* initialData, ari::IndexFormat format) {
    ZQ_GUARD;
    return owner().writeBuffers([&] { return makeBuffer(initialData, format); });
}

Xjfx::DeviceAnswer Primitive::makeBuffer(const void* initialData, ari::IndexFormat format) {
    return indexBuffer_.create(initialData, nIndices_, format, ari::UsageFlags::NONE, ari::Pool::MANAGED,
                               owner().path().c_str());
}

void Primitive::release() {
    owner().writeBuffers([this] { drop(); });
}

void Primitive::drop() {
    nIndices_ = 0;
    indexBuffer_.releaseBuffer();
}

void Primitive::setPrimitives(RenderCommandContext& context) const {
    ZQ_GUARD;
    owner().recordBuffers(context, [&] {
        if (nIndices_ != 0) {
            indexBuffer_.set(context);
        } else {
            context.setIndices(nullptr);
        }
    });
}

void Primitive::drawInstancedPrimitive(RenderCommandContext& context, Xjfx::EffectBinding* effectBinding,
                                       const PrimitiveGroup& group, uint32_t instanceCount,
                                       uint32_t startInstance) const {
    ZQ_GUARD;
    if (group.verticesCount == 0 || group.primitivesCount == 0) {
        return;
    }
    owner().recordBuffers(context, [&] {
        // The draw reads the buffers the context holds: only this element's current index buffer
        // and a current vertex buffer of the same geometry that holds the group's vertices match
        // the group's ranges. A rebuild or a release between a bind and the draw (on the manager's
        // worker after a device reset) left the context with no buffer or a dropped one, vertices
        // or indices, and the draw records nothing until both are bound again.
        const std::shared_ptr<ari::Buffer> current = indexBuffer_.getBuffer();
        if (nIndices_ == 0 || current == nullptr || context.getIndices() != current) {
            return;
        }
        const uint64_t endVertex = uint64_t{group.startVertex} + group.verticesCount;
        if (!owner().holdsVertices(context.getStreamSource(0).stream_.getBuffer(), endVertex)) {
            return;
        }
        context.drawIndexedPrimitive(effectBinding, TRIANGLE_LIST, static_cast<int32_t>(group.startVertex), 0,
                                     static_cast<int32_t>(group.verticesCount), static_cast<int32_t>(group.startIndex),
                                     static_cast<int32_t>(group.primitivesCount), static_cast<int32_t>(instanceCount),
                                     startInstance);
    });
}

ari::IndexFormat Primitive::getIndexFormat() const {
    return owner().readBuffers([this] { return indexBuffer_.getFormat(); });
}

uint32_t Primitive::getIndicesCount() const {
    return owner().readBuffers([this] { return nIndices_; });
}

std::shared_ptr<ari::Buffer> Primitive::getBuffer() const {
    return owner().readBuffers([this] { return indexBuffer_.getBuffer(); });
}

} // namespace Tavi
