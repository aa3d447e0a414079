#include "tavi/effects/effect_interface.hpp"

#include "tavi/render_context.hpp"

namespace Tavi {

EffectInterface::EffectInterface(RenderContext& renderContext)
    : Xjfx::Interface(renderContext, nullptr), renderContext_(&renderContext) {}

EffectInterface::~EffectInterface() = default;

void EffectInterface::updateSharedConstants(Xjfx::SharedConstantStorage::Context& context, uint32_t flags) {
    if ((flags & 1) != 0)
        context.updateSharedUniformBuffers(0);
}

void EffectInterface::updateSharedConstant(Xjfx::SharedConstantStorage::Context&, int32_t) {}

} // namespace Tavi
