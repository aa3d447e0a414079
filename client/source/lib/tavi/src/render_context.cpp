#include "tavi/render_context.hpp"

#include <utility>

#include "ari/frame_buffer.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "tavi/vertex_format.hpp"

namespace Tavi {

RenderContext* g_RC = nullptr;

RenderContext& rc() {
    RQ_ASSERT(g_RC && "RenderContext has not created.");
    return *g_RC;
}

void RenderContextDeleter::operator()(ari::Resource* resource) const {
    if (resource != nullptr) {
        rc().deleteResource(resource);
    }
}

RenderContext::RenderContext(ari::GraphicsAPI graphicsAPI) : graphicsAPI_(graphicsAPI) {
    ari::setDeviceStatusQuery([] { return rc().queryDeviceStatus(); });
}

RenderContext::~RenderContext() = default;

bool RenderContext::queryDeviceStatus() {
    ZQ_GUARD;
    return ari::success(getDeviceStatus());
}

VertexDeclarationPtr RenderContext::createVertexDeclaration(ari::VertexElementList vertexElements,
                                                            ari::StreamInfoList streamInfos, const char* name) {
    ZQ_GUARD;
    RQ_ASSERT(!vertexElements.empty());
    RQ_ASSERT(vertexElements.back() == ari::VERTEXELEMENT_TERMINATOR);
    VertexDeclarationPtr declaration(
        new ari::VertexDeclaration(std::move(vertexElements), std::move(streamInfos), name));
    if (!ari::success(createDeviceVertexDeclaration(*declaration, name))) {
        return nullptr; // the deleter hands the built object to deferred deletion
    }
    return declaration;
}

void RenderContext::fini() {
    ZQ_GUARD;
    finiVertexDeclarations();
}

} // namespace Tavi
