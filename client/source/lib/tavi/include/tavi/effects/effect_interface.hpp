// Tavi::EffectInterface: the renderer as the effect runtime's host (`Xjfx::Interface`), made by
// the render context at start-up for itself. It owns the uniform buffer storage of all effects,
// whose buffers the render context creates, and the shared constant storage. For now it
// registers no shared constants and has no semantic handlers: a refresh of the every-frame
// constants only copies the values the contexts hold into their shared blocks.
#pragma once

#include <cstdint>

#include "xjfx/interface.hpp"

namespace Tavi {
class RenderContext;

class EffectInterface : public Xjfx::Interface {
public:
    explicit EffectInterface(RenderContext& renderContext);
    ~EffectInterface() override;

    RenderContext& renderContext() const { return *renderContext_; }

    // Flag bit 0 refreshes the context's every-frame (type 0) shared blocks.
    void updateSharedConstants(Xjfx::SharedConstantStorage::Context& context, uint32_t flags) override;
    // No constant has a handler yet, so there is nothing to update.
    void updateSharedConstant(Xjfx::SharedConstantStorage::Context& context, int32_t handlerId) override;

private:
    RenderContext* renderContext_;
};
} // namespace Tavi
