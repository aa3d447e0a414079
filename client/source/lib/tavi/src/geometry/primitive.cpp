#include "tavi/geometry/primitive.hpp"

#include <mutex>
#include <shared_mutex>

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

Primitive::~Primitive() { release(); }

bool Primitive::loadFromPrototype(const MergedIndicesPrototype& record) { return load(record) == ElementLoad::LOADED; }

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
    if (!ari::success(createBuffer(bytes.bytes, info->format))) {
        TAVI_LOG_IN("Tavi", ERROR, "Primitive::loadInternal: Could not create target index buffer for '%s'\n",
                    path.c_str());
        release();
        return ElementLoad::REFUSED;
    }
    return ElementLoad::LOADED;
}

ari::OpStatus Primitive::createBuffer(const void* initialData, ari::IndexFormat format) {
    ZQ_GUARD;
    return indexBuffer_.create(initialData, nIndices_, format, ari::UsageFlags::NONE, ari::Pool::MANAGED,
                               owner().path().c_str());
}

void Primitive::release() {
    nIndices_ = 0;
    indexBuffer_.releaseBuffer();
}

void Primitive::setPrimitives(RenderCommandContext& context) const {
    ZQ_GUARD;
    std::shared_lock lock(owner().buffersLock_);
    context.setIndices(nIndices_ != 0 ? indexBuffer_.getBuffer() : nullptr);
}

void Primitive::drawInstancedPrimitive(RenderCommandContext& context, Xjfx::EffectBinding* effectBinding,
                                       const PrimitiveGroup& group, uint32_t instanceCount,
                                       uint32_t startInstance) const {
    ZQ_GUARD;
    if (group.verticesCount == 0 || group.primitivesCount == 0) {
        return;
    }
    std::shared_lock lock(owner().buffersLock_);
    if (nIndices_ == 0) {
        return;
    }
    context.drawIndexedPrimitive(effectBinding, TRIANGLE_LIST, static_cast<int32_t>(group.startVertex), 0,
                                 static_cast<int32_t>(group.verticesCount), static_cast<int32_t>(group.startIndex),
                                 static_cast<int32_t>(group.primitivesCount), static_cast<int32_t>(instanceCount),
                                 startInstance);
}

} // namespace Tavi
