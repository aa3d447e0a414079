// Tavi::EffectInterface: the renderer as the effect runtime's host, made by the render context at
// start-up for itself. For now it keeps the render context it serves; the shared constants and
// their handlers join it later.
#pragma once

namespace Tavi {
class RenderContext;

class EffectInterface {
public:
    explicit EffectInterface(RenderContext& renderContext) : renderContext_(&renderContext) {}
    EffectInterface(const EffectInterface&) = delete;
    EffectInterface& operator=(const EffectInterface&) = delete;

    RenderContext& renderContext() const { return *renderContext_; }

private:
    RenderContext* renderContext_;
};
} // namespace Tavi
