// Read-back, texture updates and native handles through the GPU submission thread, and copies of
// 32-bit colour surfaces into images of the image library. The device calls its read-back and
// update callbacks synchronously inside the operation, on the submission thread; the callers'
// callbacks reach it through a per-thread slot that the job fills around the call.
//
// Fire-and-forget read-backs (an empty callback) leave the job queued: the job keeps shared owners
// of the buffers or textures it names until the submission thread has run it.
#include <array>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "ari/command_transfers.hpp"
#include "ari/buffer.hpp"
#include "ari/device/interface.hpp"
#include "ari/resource_format.hpp"
#include "cstdrq/concurrency/thread.hpp"
#include "cstdrq/flags.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "tavi/device/gpu_device_submission.hpp"
#include "tavi/init.hpp"
#include "tavi/render_context.hpp"
#include "tavi/textures/texture_views.hpp"
#include "tavi_log.hpp"
#include "texture_conversion/zq_resil.hpp"

namespace Tavi {
namespace {

// The caller's callbacks of the operation the submission thread is running.
thread_local const RenderContext::BufferReadbackFunc* t_bufferReadback = nullptr;
thread_local ari::Buffer* t_bufferReadbackBuffer = nullptr;
thread_local const RenderContext::TextureReadbackFunc* t_textureReadback = nullptr;
thread_local const RenderContext::TextureUpdateFunc* t_textureUpdate = nullptr;

void bufferReadbackTrampoline(const ari::Buffer&, const void* bytes) {
    RQ_ASSERT(t_bufferReadback);
    (*t_bufferReadback)(t_bufferReadbackBuffer, bytes);
}

void textureReadbackTrampoline(const ari::TextureSubResource& subResource, const ari::LockedTextureBox& lockedBox) {
    RQ_ASSERT(t_textureReadback);
    (*t_textureReadback)(subResource, lockedBox);
}

void textureUpdateTrampoline(const ari::TextureSubResource& subResource, const ari::LockedTextureBox& lockedBox) {
    RQ_ASSERT(t_textureUpdate);
    ari::LockedTextureBox writable = lockedBox;
    (*t_textureUpdate)(subResource, writable);
}

// Fills a per-thread slot for the duration of one device call.
template <class T>
class ThreadSlot {
public:
    ThreadSlot(T*& slot, T* value) : slot_(slot), previous_(slot) { slot_ = value; }
    ~ThreadSlot() { slot_ = previous_; }
    ThreadSlot(const ThreadSlot&) = delete;
    ThreadSlot& operator=(const ThreadSlot&) = delete;

private:
    T*& slot_;
    T* previous_;
};

// Queues the operation for the submission thread under the label and, when asked to, waits until
// it has run. The completion semaphore is shared with the job, so that the job's post never
// touches a semaphore the caller has already let go of. The job lets the operation (and the owners
// and callback it captured) go before it posts: a caller let go finds every owner it handed over
// dropped, so what the job held last has gone to deferred deletion by then, not later beside the
// caller. A released device takes no job: false, with nothing queued.
bool runDeviceJob(RenderContext& context, DeviceState state, bool wait, const char* label,
                  GPUDeviceSubmission::DeviceCallbackFunction operation) {
    if (awaitsCreationWalk(state)) {
        return false;
    }
    GPUDeviceSubmission& submission = context.gpuDeviceSubmission();
    std::shared_ptr<core::concurrency::Semaphore> semaphore;
    if (wait) {
        semaphore = std::make_shared<core::concurrency::Semaphore>();
    }
    submission.addInvokeCallbackJob(
        [operation = std::move(operation), semaphore](ari::device::Interface& device) mutable {
            const ari::OpStatus status = std::exchange(operation, nullptr)(device);
            if (semaphore) {
                semaphore->post();
            }
            return status;
        },
        label);
    if (semaphore) {
        submission.blockUntilSignalled(*semaphore, label);
    }
    return true;
}

} // namespace

ari::OpStatus RenderContext::readbackBuffer(const std::shared_ptr<ari::Buffer>& buffer,
                                            const std::shared_ptr<ari::Buffer>& stagingBuffer,
                                            const BufferReadbackFunc& callback) {
    ZQ_GUARD;
    RQ_ASSERT(buffer);
    // The read-back as the device runs it, checked before the job is queued; the job is handed
    // only what the check made, with the owners of both buffers, which it keeps until it has run.
    const ari::BufferReadback readback(buffer.get(), stagingBuffer.get());
    const bool queued =
        runDeviceJob(*this, deviceState(), static_cast<bool>(callback), "readbackBuffer",
                     [readback, callback, owners = std::array{buffer, stagingBuffer}](ari::device::Interface& device) {
                         ThreadSlot<const BufferReadbackFunc> function(t_bufferReadback, &callback);
                         ThreadSlot<ari::Buffer> target(t_bufferReadbackBuffer, readback.getBuffer());
                         return device.readbackBuffer(readback.getBuffer(), readback.getStaging(), 0,
                                                      static_cast<uint32_t>(readback.getSizeInBytes()),
                                                      callback ? &bufferReadbackTrampoline : nullptr);
                     });
    return queued ? ari::OpStatus::OK : ari::OpStatus::FAIL;
}

ari::OpStatus RenderContext::readbackTexture(const HeldSurface& sourceSurface, const HeldSurface& stagingSurface,
                                             const TextureReadbackFunc& callback) {
    ZQ_GUARD;
    // One reading decides the surfaces and the job: a surface withheld (its target waits for a walk
    // or was refused by the device, or the device has no objects in this state) answers without one.
    const DeviceState state = deviceState();
    const ari::HeldTextureSubResource* source = sourceSurface.takenIn(state, "sourceSubRes.valid()");
    if (source == nullptr) {
        return ari::OpStatus::FAIL;
    }
    const ari::SurfaceDesc& sourceSubResDesc = source->get().getDesc();
    const ari::HeldTextureSubResource* staging =
        stagingSurface.stagingTakenIn(state, needsStagingTexture(sourceSubResDesc.pool_, sourceSubResDesc.usage_),
                                      "stagingSubRes.valid() || !needsStagingTexture( sourceSubResDesc.pool_, "
                                      "sourceSubResDesc.usage_ )");
    if (staging == nullptr) {
        return ari::OpStatus::FAIL;
    }
    // The read-back as the device runs it (the staging copy included), checked before the job is
    // queued; the job is handed only what the check made, with the owners of both textures, which
    // it keeps until it has run.
    const ari::TextureReadback readback(source->get(), staging->get());
    const bool queued =
        runDeviceJob(*this, state, static_cast<bool>(callback), "readbackTexture",
                     [readback, callback, owners = std::array{*source, *staging}](ari::device::Interface& device) {
                         ThreadSlot<const TextureReadbackFunc> function(t_textureReadback, &callback);
                         return device.readbackTexture(readback.getSource(), readback.getStaging(), 0,
                                                       callback ? &textureReadbackTrampoline : nullptr);
                     });
    return queued ? ari::OpStatus::OK : ari::OpStatus::FAIL;
}

void RenderContext::updateTexture(const HeldSurface& destSurface, const HeldSurface& stagingSurface,
                                  const ari::Box* region, const TextureUpdateFunc& updateFunc) {
    ZQ_GUARD;
    RQ_ASSERT(isInitialized());
    const DeviceState state = deviceState();
    const ari::HeldTextureSubResource* dest = destSurface.takenIn(state, "destSubRes.valid()");
    if (dest == nullptr) {
        return;
    }
    RQ_ASSERT_TEXT(static_cast<bool>(updateFunc), "updateFunc");
    const ari::SurfaceDesc& destSubResDesc = dest->get().getDesc();
    const ari::HeldTextureSubResource* staging = stagingSurface.stagingTakenIn(
        state, needsStagingTexture(destSubResDesc.pool_, destSubResDesc.usage_),
        "stagingSubRes.valid() || !needsStagingTexture( destSubResDesc.pool_, destSubResDesc.usage_ )");
    if (staging == nullptr) {
        return;
    }
    // The update as a recorded one is checked: the region inside the destination level in its
    // units, and through a staging level the staging level's kind and format, the region inside it
    // too, and the copy into the destination. The job is handed only what the check made.
    const ari::TextureUpdate update(dest->get(), staging->get(), region);
    // The job refers to the caller's callback and textures: the call waits until it has run.
    runDeviceJob(*this, state, true, "updateTexture", [&update, &updateFunc](ari::device::Interface& device) {
        ari::OpStatus status = ari::OpStatus::OK;
        {
            ThreadSlot<const TextureUpdateFunc> function(t_textureUpdate, &updateFunc);
            status = device.updateTexture(update.getWritten(), update.getBox(), &textureUpdateTrampoline);
        }
        if (const std::optional<ari::TextureCopy>& copy = update.getStagingCopy(); copy && ari::success(status)) {
            const ari::TexturePoint at = copy->destAt();
            status =
                device.copyTextureRegion(copy->getSource(), copy->getSourceBox(), copy->getDest(), at.x_, at.y_, at.z_);
        }
        return status;
    });
}

void* RenderContext::getNativePointer(const std::shared_ptr<ari::Resource>& resource) {
    ZQ_GUARD;
    void* result = nullptr;
    whenStarted("getNativePointer", "there is no native object", [this, &resource, &result](const Started&) {
        onGPUSubmissionThread(
            BlockUntilGPUThreadDone::YES,
            [resource, &result](ari::device::Interface& device) {
                result = device.getNativePointer(resource.get());
                return ari::OpStatus::OK;
            },
            "getNativePointer");
    });
    return result;
}

ZQ::ResILImagePtr RenderContext::createResILImage(const HeldSurface& surface) {
    ZQ_GUARD;
    RQ_ASSERT(core::threading::isMainThread());
    RQ_ASSERT(!isInsideScene());
    const ari::HeldTextureSubResource* held = surface.takenIn(deviceState(), "surface.valid()");
    if (held == nullptr) {
        return nullptr;
    }
    const ari::SurfaceDesc surfaceDesc = held->get().getDesc();
    ZQ::ResILImagePtr image = resILInterface_->createImage();
    if (!image) {
        return nullptr;
    }
    if (surfaceDesc.format_ != ari::ResourceFormat::A8R8G8B8 && surfaceDesc.format_ != ari::ResourceFormat::X8R8G8B8) {
        TAVI_LOG(ERROR, "ResILImage::createResILImage only A8R8G8B8 and X8R8G8B8 image formats are supported\n");
        return nullptr;
    }
    ZQ::ResILImage* target = image.get();
    // Runs on the submission thread with the read level's texels.
    const TextureReadbackFunc copy = [target](const ari::TextureSubResource& readSubResource,
                                              const ari::LockedTextureBox& lockedBox) {
        const ari::SurfaceDesc& desc = readSubResource.getDesc();
        RQ_ASSERT_TEXT(lockedBox.rowPitch_ >=
                           static_cast<size_t>((desc.width_ * ari::getBitsPerPixel(ari::ResourceFormat::A8R8G8B8)) / 8),
                       "lockedBox.getRowPitch() >= static_cast<size_t>( ( surfaceDesc.width_ * "
                       "ari::getBitsPerPixel(ari::ResourceFormat::A8R8G8B8) ) / 8 )");
        // The rows are read from the bytes the device locked, and only from them.
        const std::span<const uint8_t> texels(static_cast<const uint8_t*>(lockedBox.data_),
                                              static_cast<size_t>(lockedBox.dataSize_));
        const bool success = target->setData(texels, static_cast<uint32_t>(lockedBox.rowPitch_), desc.width_,
                                             desc.height_, desc.format_);
        RQ_ASSERT(success);
    };
    ari::OpStatus status = ari::OpStatus::FAIL;
    if (!needsStagingTexture(surfaceDesc.pool_, surfaceDesc.usage_)) {
        status = readbackTexture(surface, {}, copy);
    } else {
        // A staging texture the device did not make (whatever it answered) leaves the image unmade.
        std::shared_ptr<ari::Texture> staging = makeSharedResource(
            createTexture({}, surfaceDesc.width_, surfaceDesc.height_, 1, 1,
                          ari::UsageFlags::CPU_READ | ari::UsageFlags::CPU_WRITE, ari::BindType::NONE,
                          surfaceDesc.format_, ari::Pool::STAGING, "resilimage/render target copy")
                .take());
        if (staging) {
            status = readbackTexture(surface, HeldSurface(std::move(staging), 0, 0), copy);
        }
    }
    if (!ari::success(status)) {
        return nullptr;
    }
    return image;
}

ZQ::ResILImagePtr RenderContext::createResILImage(const std::shared_ptr<ari::Texture>& texture) {
    // A texture the device has not made (the back buffer's while it has none) is an empty surface.
    return createResILImage(HeldSurface(texture, 0, 0));
}

} // namespace Tavi
