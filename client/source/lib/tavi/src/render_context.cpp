#include "tavi/render_context.hpp"

#include <utility>

#include "ari/frame_buffer.hpp"
#include "cstdrq/concurrency/thread.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "tavi/device/gpu_device_submission.hpp"
#include "tavi/vertex_format.hpp"

namespace Tavi {

RenderContext* g_RC = nullptr;

RenderContext& rc() {
    RQ_ASSERT(g_RC && "RenderContext has not created.");
    return *g_RC;
}

namespace {
bool checkMainThreadAccess() { return core::threading::isMainThread(); }
} // namespace

RenderContext& rcMainThread() {
    RQ_ASSERT(g_RC && "RenderContext has not created.");
    RQ_ASSERT(checkMainThreadAccess());
    return *g_RC;
}

namespace {
// A graphics API value that names no backend: the render context has not chosen one yet.
constexpr auto NO_GRAPHICS_API = static_cast<ari::GraphicsAPI>(3);

// The level-of-detail camera a render context starts with: 0.25 to 500, 60 degrees, 4:3.
constexpr float LOD_CAMERA_NEAR_PLANE = 0.25f;
constexpr float LOD_CAMERA_FAR_PLANE = 500.0f;
constexpr float LOD_CAMERA_FOV = 1.0471976f;
constexpr float LOD_CAMERA_ASPECT_RATIO = 1.3333334f;
} // namespace

RenderContext::RenderContext(GPUSubmissionThreadMode threadMode) : RenderContext(NO_GRAPHICS_API, threadMode) {}

RenderContext::RenderContext(ari::GraphicsAPI graphicsAPI) : RenderContext(graphicsAPI, getGPUSubmissionThreadMode()) {}

RenderContext::RenderContext(ari::GraphicsAPI graphicsAPI, GPUSubmissionThreadMode threadMode)
    : graphicsAPI_(graphicsAPI), gpuDeviceSubmission_(std::make_unique<GPUDeviceSubmission>(threadMode)),
      lodCamera_(LOD_CAMERA_NEAR_PLANE, LOD_CAMERA_FAR_PLANE, LOD_CAMERA_FOV, LOD_CAMERA_ASPECT_RATIO) {
    ari::setDeviceStatusQuery([] { return rc().queryDeviceStatus(); });
}

RenderContext::~RenderContext() {
    // Whatever still waits for deletion is released while the device exists.
    bool queryGroupResultsPending = false;
    {
        ZQ::CriticalSectionMutex::ScopedLock lock(queryResultHoldersLock_);
        queryGroupResultsPending =
            !queryResultHoldersDeleteQueue_.empty() || !queryResultHoldersDeleteQueueCommitted_.empty();
    }
    if (hasPendingResourceDeletions() || queryGroupResultsPending) {
        flushDeferredDeletions();
    }
}

bool RenderContext::queryDeviceStatus() {
    ZQ_GUARD;
    return ari::success(getDeviceStatus());
}

ari::OpStatus RenderContext::onGPUSubmissionThread(BlockUntilGPUThreadDone waitType,
                                                   std::function<ari::OpStatus(ari::device::Interface&)> callback,
                                                   const char* workLabel) {
    ZQ_GUARD;
    RQ_ASSERT(workLabel);
    GPUDeviceSubmission& submission = *gpuDeviceSubmission_;
    const bool onSubmissionThread = core::threading::getCurrentThreadId() == submission.getGPUSubmissionThreadId();
    if (!onSubmissionThread && waitType == BlockUntilGPUThreadDone::NO) {
        submission.addInvokeCallbackJob(std::move(callback), workLabel);
        return ari::OpStatus::OK;
    }
    // Written on the submission thread; read here once the queue is empty, which orders the two.
    ari::OpStatus result = ari::OpStatus::FAIL;
    submission.addInvokeCallbackJob(
        [&result, &callback](ari::device::Interface& device) {
            result = callback(device);
            return result;
        },
        workLabel);
    if (!onSubmissionThread) {
        submission.blockUntilNoJobs();
    }
    return result;
}

bool RenderContext::requiresFullUnmanagedRecreation() {
    return gpuDeviceSubmission_->getFreeThreadInterface().requiresUnmanagedRecreation();
}

void RenderContext::fini() {
    ZQ_GUARD;
    finiVertexDeclarations();
}

} // namespace Tavi
