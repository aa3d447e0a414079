// Tavi::EffectVisualContext: writes cameras, the screen size and the render-debug settings into
// the effect runtime's shared constants. The render context makes it at start-up over the effect
// interface's shared-constant storage; for now it keeps that storage only.
#pragma once

namespace Xjfx {
class SharedConstantStorage;
}

namespace Tavi {
class EffectVisualContext {
public:
    explicit EffectVisualContext(Xjfx::SharedConstantStorage* storage) : storage_(storage) {}
    EffectVisualContext(const EffectVisualContext&) = delete;
    EffectVisualContext& operator=(const EffectVisualContext&) = delete;

    Xjfx::SharedConstantStorage* storage() const { return storage_; }

private:
    Xjfx::SharedConstantStorage* storage_;
};
} // namespace Tavi
