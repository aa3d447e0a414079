// Tavi::InsideRenderContext: whether the calling thread is inside the render context, which its
// shut-down reads once to refuse an end asked from inside (a hook, a callback, an event handler or
// a device job that our code called out to from an entry, a walk or a recording). A thread is
// inside while it runs an entry's body (`RenderContext::whenStarted`), a creation handed to the
// device, a device job or a message pump run on the calling thread, or the shut-down's own steps
// (each of which marks itself with an `InsideRenderContext`), and while it holds the recording gate
// either way (a walk, a change that holds every recording, a hold of a recording), which the gate
// counts itself.
#pragma once

#include <cstdint>

namespace Tavi {

class InsideRenderContext {
public:
    InsideRenderContext() noexcept;
    ~InsideRenderContext();
    InsideRenderContext(const InsideRenderContext&) = delete;
    InsideRenderContext& operator=(const InsideRenderContext&) = delete;

    // What keeps the calling thread inside, read once: a walk (or a change that holds every
    // recording) comes first, then a hold of a recording, then an entry's body or step.
    enum class Here : uint8_t { OUTSIDE, IN_A_WALK, IN_A_RECORDING_HOLD, IN_AN_ENTRY };
    static Here here() noexcept;
};

} // namespace Tavi
