// Read-back of textures through the submission thread.
#include <memory>

#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "tavi/device/gpu_device_submission.hpp"
#include "tavi/render_context.hpp"

namespace Tavi {

ari::OpStatus RenderContext::readbackTexture(const ari::TextureSubResource& sourceSubRes,
                                             const ari::TextureSubResource& stagingSubRes,
                                             ari::device::TextureReadbackCallback callback) {
    ZQ_GUARD;
    RQ_ASSERT(sourceSubRes.valid());
    const ari::SurfaceDesc& sourceSubResDesc = sourceSubRes.getDesc();
    RQ_ASSERT_TEXT(stagingSubRes.valid() || !needsStagingTexture(sourceSubResDesc.pool_, sourceSubResDesc.usage_),
                   "stagingSubRes.valid() || !needsStagingTexture( sourceSubResDesc.pool_, sourceSubResDesc.usage_ )");
    // Shared with the job, so that the job's post never touches a semaphore the caller has
    // already destroyed.
    std::shared_ptr<core::concurrency::Semaphore> semaphore;
    if (callback != nullptr) {
        semaphore = std::make_shared<core::concurrency::Semaphore>();
    }
    gpuDeviceSubmission_->addInvokeCallbackJob(
        [sourceSubRes, stagingSubRes, callback, semaphore](ari::device::Interface& device) {
            const ari::OpStatus status = device.readbackTexture(sourceSubRes, stagingSubRes, 0, callback);
            if (semaphore) {
                semaphore->post();
            }
            return status;
        },
        "readbackTexture");
    if (semaphore) {
        gpuDeviceSubmission_->blockUntilSignalled(*semaphore, "readbackTexture");
    }
    return ari::OpStatus::OK;
}

} // namespace Tavi
