// Test support: starts a render context without the renderer's start-up, for tests of the parts
// that only need a started context and a device.
#pragma once

#include <memory>

#include "tavi/effects/effect_interface.hpp"
#include "tavi/render_context.hpp"

namespace Tavi {
struct RenderContextTestAccess {
    static void markInitialized(RenderContext& context) { context.initialized_ = true; }
    static void createEffectInterface(RenderContext& context) {
        context.effectInterface_ = std::make_unique<EffectInterface>(context);
    }
};
} // namespace Tavi
