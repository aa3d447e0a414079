// Renderer start-up and shut-down for the process: `init` makes the one render context (with the
// process-wide GPU submission thread mode of "tavi/device/gpu_device_submission.hpp") and starts
// it; `fini` shuts it down and deletes it. The render context is then reached through `rc()` and
// `rcMainThread()` ("tavi/render_context.hpp"). Main thread only.
#pragma once

#include "ari/types.hpp"
#include "cstdrq/smartpointer.hpp"
#include "cstdrq/step_answer.hpp"
#include "resmgr/datasection.hpp"

namespace ZQ::Windowing {
class WindowController;
}

namespace Tavi {

// Makes the render context and runs its start-up: DONE when it was made, whether its start-up
// succeeded or not (`isInitialized` says which; the render context stays also when it fails, and
// `fini` deletes it). Refused with an ERROR, nothing changed, while a render context stands. The
// options section may be null; it is released before this returns.
StepAnswer init(ari::GraphicsAPI api, ZQ::Windowing::WindowController& windowController,
                SmartPointer<DataSection> options);

// Shuts the render context down when its start-up succeeded, then deletes it. Refused with an
// ERROR, nothing changed, when there is none, and on a thread that holds a borrow of the render
// context or of a manager its end takes down (a call run inside one), which the end would wait for.
StepAnswer fini();

// Whether the render context this thread reaches is started: the last start-up succeeded and its
// shut-down has not begun.
bool isInitialized();

} // namespace Tavi
