// Test support: one whole frame of a render context as the frame cycle runs it, ending with the
// device's check, so that a loss the frame found schedules its re-creation at the next frame start.
#pragma once

#include "tavi/render_context.hpp"

namespace Tavi {

inline void runCheckedFrame(RenderContext& context) {
    context.onFrameStarted();
    context.present();
    context.onFrameCompleted();
    context.nextFrame();
    context.waitForGPUSubmissionThreadToCompleteJobs();
    (void)context.checkDevice();
}

} // namespace Tavi
