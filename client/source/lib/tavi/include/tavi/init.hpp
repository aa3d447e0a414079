// Renderer start-up and shut-down for the process: `init` makes the one render context (with the
// process-wide GPU submission thread mode of "tavi/device/gpu_device_submission.hpp") and starts
// it; `fini` shuts it down and deletes it. The render context is then reached through `rc()` and
// `rcMainThread()` ("tavi/render_context.hpp"). Main thread only.
#pragma once

#include "ari/types.hpp"
#include "cstdrq/smartpointer.hpp"
#include "resmgr/datasection.hpp"

namespace ZQ::Windowing {
class WindowController;
}

namespace Tavi {

// Makes the render context and runs its start-up; there must be none yet. The options section
// may be null; it is released before this returns. The render context stays also when start-up
// fails: `fini` deletes it.
bool init(ari::GraphicsAPI api, ZQ::Windowing::WindowController& windowController, SmartPointer<DataSection> options);

// Shuts the render context down when its start-up succeeded, then deletes it; there must be one.
void fini();

// Whether the render context this thread reaches is started: the last start-up succeeded and its
// shut-down has not begun.
bool isInitialized();

} // namespace Tavi
