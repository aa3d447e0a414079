// Tavi::EffectContext: the renderer's form of the effect runtime's render-side context. It binds
// the context's shared-constant values to the host's shared-constant storage; the uniform-block
// uploads and pipeline-state bindings stay abstract and are made by the render command context.
#pragma once

#include "xjfx/interface.hpp"

namespace Tavi {

class EffectContext : public Xjfx::Context {
public:
    explicit EffectContext(Xjfx::Interface& host) : Xjfx::Context(host) {}
    ~EffectContext() override = default;
};

} // namespace Tavi
