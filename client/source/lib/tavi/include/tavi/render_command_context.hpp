// Tavi::RenderCommandContext: records draws and state into a command list for one context index
// (0 to 11; the render context's own context has index 10). For now it keeps its index and the
// sizes of the list it starts with; recording joins it later. It serves the effect runtime through
// the renderer's effect interface.
#pragma once

#include <cstdint>

namespace Tavi {
class EffectInterface;

inline constexpr uint32_t MAX_RENDER_COMMAND_CONTEXTS = 12;

class RenderCommandContext {
public:
    RenderCommandContext(uint32_t id, EffectInterface& effectInterface, uint64_t initialCommandCapacity,
                         uint64_t initialListMemorySize)
        : id_(id), effectInterface_(&effectInterface), initialCommandCapacity_(initialCommandCapacity),
          initialListMemorySize_(initialListMemorySize) {}
    RenderCommandContext(const RenderCommandContext&) = delete;
    RenderCommandContext& operator=(const RenderCommandContext&) = delete;

    uint32_t id() const { return id_; }
    EffectInterface& effectInterface() const { return *effectInterface_; }
    uint64_t initialCommandCapacity() const { return initialCommandCapacity_; }
    uint64_t initialListMemorySize() const { return initialListMemorySize_; }

private:
    uint32_t id_;
    EffectInterface* effectInterface_;
    uint64_t initialCommandCapacity_;
    uint64_t initialListMemorySize_;
};
} // namespace Tavi
