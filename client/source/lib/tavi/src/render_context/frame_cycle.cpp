// The frame cycle of the render context: scene and world-draw brackets, frame start and
// completion, the frame number, the render context's own command list and its submission, and
// present, which queues the frame's present job (the committed deletions are processed there, on
// the GPU submission thread, after every list submitted before) and throttles the main thread to
// one present ahead of the submission thread and the device to two frames behind it.
#include <chrono>
#include <cstring>
#include <mutex>

#include "ari/command_query.hpp"
#include "ari/command_render_callback.hpp"
#include "ari/device/interface.hpp"
#include "cstdrq/concurrency/thread.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "tavi/device/device_callback.hpp"
#include "tavi/device/gpu_device_submission.hpp"
#include "tavi/device/recording_gate.hpp"
#include "tavi/render_command_context.hpp"
#include "tavi/render_targets/render_target_cache.hpp"
#include "tavi/render_context.hpp"
#include "spin_wait.hpp"
#include "tavi/init.hpp"
#include "tavi_log.hpp"
#include "windowing/window_controller.hpp"
#include "xj/logger.hpp"

namespace Tavi {
namespace {

// Runs on the GPU submission thread inside the internal list: waits until the frame-done query
// of two frames ago has completed, so the device never runs more than two frames behind. A lost
// device ends the wait at once; a query without a result for the render context's query-wait
// bound ends it with an ERROR, and later frames do not wait on the device's queries until it is
// reset, so a device that never completes them cannot stop the submission thread (and with it
// present, release and shut-down) nor make every frame pay the bound again.
// What the callback gets: the query waited for and the render context whose internal list runs it
// (on the context's own submission thread, which the context outlives).
struct FrameDoneWait {
    ari::Query* query_ = nullptr;
    RenderContext* context_ = nullptr;
};

ari::CommandRenderCallbackStateFlags limitGPUBuffering(ari::device::Interface& device,
                                                       const ari::CommandCallbackData& data) {
    const FrameDoneWait& waited = data.get<FrameDoneWait>();
    ari::Query* query = waited.query_;
    RenderContext& context = *waited.context_;
    ari::device::QueryResult result;
    result.state_ = 1;
    QueryWait wait(context);
    const QueryPollEnd end = wait.poll(device, query, result, [] {
        TAVI_LOG(WARNING, "LimitGPUBuffering: the frame-done query has no result after %lld seconds\n",
                 static_cast<long long>(LONG_QUERY_WAIT.count()));
    });
    if (end == QueryPollEnd::GAVE_UP) {
        TAVI_LOG(ERROR,
                 "LimitGPUBuffering: the frame-done query has no result after %lld ms; the wait gives up, and no "
                 "query is waited for again until the device is reset\n",
                 static_cast<long long>(context.queryWaitBound().count()));
    }
    return ari::CommandRenderCallbackStateFlags::NONE;
}

} // namespace

ari::OpStatus RenderContext::beginScene() {
    ZQ_GUARD;
    RQ_ASSERT(core::threading::isMainThread());
    ++sceneCount_;
    return ari::OpStatus::OK;
}

ari::OpStatus RenderContext::endScene() {
    ZQ_GUARD;
    RQ_ASSERT(core::threading::isMainThread());
    if (sceneCount_.fetch_sub(1) < 1) {
        sceneCount_ = 0;
        return D3DERR_INVALIDCALL;
    }
    return ari::OpStatus::OK;
}

void RenderContext::beginWorldDraw() {
    RQ_ASSERT(!isInsideWorldDraw_ && "double begin world draw");
    isInsideWorldDraw_ = true;
}

void RenderContext::endWorldDraw() {
    RQ_ASSERT(isInsideWorldDraw_ && "double end world draw");
    isInsideWorldDraw_ = false;
}

void RenderContext::onFrameStarted() {
    ZQ_GUARD;
    RQ_ASSERT(!isInsideFrame());
    // A reset whose attempts failed is owed for as long as the state says so: asked of the window
    // controller at every frame start, scheduled for this one. A request refused (the window went
    // during the attempts) is asked again at the next frame start, and the first one with a window
    // again runs the reset in the frame-starting event below.
    whenStarted("onFrameStarted", "no frame starts", [this](const Started& started) {
        switch (started.state()) {
        case StartedState::RESET_FAILED:
        case StartedState::RECREATION_FAILED:
            if (ZQ::Windowing::WindowController* const controller =
                    started.swapChain().coupledController(ZQ::Windowing::OnMainThread::here())) {
                (void)controller->resetDevice(ZQ::Windowing::ModeChangeFlags::FORCE_DELAY_NEXT_FRAME);
            }
            break;
        case StartedState::NOT_CREATED:
        case StartedState::CREATING:
        case StartedState::USABLE:
        case StartedState::LOST:
        case StartedState::RELEASING:
        case StartedState::RELEASED:
            break;
        }
        started.swapChain().notifyFrameStarting();
        // Read again: the frame-starting event may have reset the device. An object whose objects a
        // walk left unmade (a creation the device refused, or made none of in its state) is asked again
        // on a usable device; in every other state the walk that brings the device back asks it. A
        // thread inside a hold of a recording leaves it to the next frame start (the walk would wait
        // for itself).
        const StartedState state = started.readAgain().state();
        switch (state) {
        case StartedState::USABLE:
            if (!RecordingGate::insideRecordingHold()) {
                const Size size = mainSceneResolutionIn(state);
                DeviceCallback::createAskedAgain(size.width, size.height);
            }
            break;
        case StartedState::NOT_CREATED:
        case StartedState::CREATING:
        case StartedState::LOST:
        case StartedState::RECREATION_FAILED:
        case StartedState::RESET_FAILED:
        case StartedState::RELEASING:
        case StartedState::RELEASED:
            break;
        }
        isInsideFrame_ = true;
    });
}

void RenderContext::onFrameCompleted() {
    ZQ_GUARD;
    // Nothing here reaches the device: a frame run without one (its creation failed) ends as well.
    RQ_ASSERT(!isInsideScene());
    // The frame's end does not judge the render targets handed out: any thread may hold one for a
    // while, across frames too. A held target stays locked to its holder's contexts, and no
    // collection takes it until its handle has let it go.
    isInsideFrame_ = false;
    whenStarted("onFrameCompleted", "no frame ends",
                [](const Started& started) { started.swapChain().notifyFrameCompleted(); });
}

void RenderContext::nextFrame() {
    ZQ_GUARD;
    RQ_ASSERT(core::threading::isMainThread());
    RQ_ASSERT(!isInsideScene());
    whenStarted("nextFrame", "the frame number stays", [this](const Started& started) {
        const uint32_t frame = ++frameCounter_;
        lodCamera_.storePreviousFrame();
        started.submission().nextFrame(frame);
    });
}

ari::OpStatus RenderContext::present() {
    ZQ_GUARD;
    return whenStarted("present", "nothing is presented", ari::OpStatus::FAIL, [this](const Started& started) {
        switch (started.state()) {
        case StartedState::NOT_CREATED:
            // A frame run after a device creation that failed: there is nothing to present into.
            TAVI_LOG(ERROR, "Tavi::RenderContext::present: no device was created; nothing is presented\n");
            return ari::OpStatus::FAIL;
        case StartedState::CREATING:
        case StartedState::RELEASING:
        case StartedState::RELEASED:
            // Nothing to present until the creation walk has made the back buffer again.
            return ari::OpStatus::FAIL;
        case StartedState::RESET_FAILED:
            // Nothing to present until the scheduled reset makes the back buffer again; the frame is
            // settled as a present would settle it, so that the next frame start runs the reset.
            started.swapChain().notifyPresentCompleted();
            return ari::OpStatus::FAIL;
        case StartedState::RECREATION_FAILED:
            // There is nothing to present; the frame is settled as for a failed reset, and the next
            // frame start asks for the next attempt.
            started.swapChain().notifyPresentCompleted();
            return deviceStatus_.load();
        case StartedState::USABLE:
        case StartedState::LOST:
            break;
        }
        RQ_ASSERT(core::threading::isMainThread());
        RQ_ASSERT(!isInsideScene());
        if (sceneCount_ < 0) {
            ZQ::logPrintf(getAppLogger(), ZQ::LogSourceLoc{__FILE__, __LINE__, __func__, "Tavi"}, ZQ::LogLevel::DEBUG,
                          "Failed to match BeginScene calls with EndScene calls\n");
            return D3DERR_INVALIDCALL;
        }
        clearBindingsIn(started);
        // One present ahead at most: wait until the previous present's job has run.
        if (presentSemaphoreIndex_ >= 0) {
            started.submission().blockUntilSignalled(presentSemaphores_[presentSemaphoreIndex_], "presentWait");
        }
        moveCurrentDeletionsToCommittedQueue();
        moveCurrentQueryGroupResultDeletionsToCommittedQueue();
        presentSemaphoreIndex_ = (presentSemaphoreIndex_ + 1) % 2;
        {
            // What this frame recorded into the internal list runs before the present job, whose
            // processing of the deletions just committed could otherwise release an object that a
            // recorded command still refers to.
            std::lock_guard lock(internalCommandListLock_);
            gpuCommandsSubmit("present");
        }

        core::concurrency::Semaphore* semaphore = &presentSemaphores_[presentSemaphoreIndex_];
        auto presentJob = [this, semaphore, cursorX = cursorX_, cursorY = cursorY_,
                           cursorPositionPending = cursorPositionPending_, cursorVisible = cursorVisible_,
                           cursorVisibilityPending = cursorVisibilityPending_](ari::device::Interface& device) {
            processCommittedDeletions();
            processCommittedQueryGroupResultDeletions();
            if (cursorPositionPending) {
                device.setCursorPosition(static_cast<int32_t>(cursorX), static_cast<int32_t>(cursorY));
            }
            if (cursorVisibilityPending) {
                device.showCursor(cursorVisible);
            }
            device.beforePresent();
            const ari::OpStatus result = device.present();
            deviceStatus_.store(device.getDeviceState());
            semaphore->post();
            return result;
        };
        cursorPositionPending_ = false;
        cursorVisibilityPending_ = false;
        const ari::OpStatus result = onGPUSubmissionThread(BlockUntilGPUThreadDone::NO, presentJob, "present");

        started.swapChain().notifyPresentCompleted();
        started.swapChain().presentStateFlag_ = createdDeviceInfo().isRemoteSession_;

        ari::Query* waitedQuery = frameDoneQueries_[(frameCounter_ + 1) % 3].get();
        ari::Query* endedQuery = frameDoneQueries_[frameCounter_ % 3].get();
        // The frame-done queries exist once the render context's internal objects are made.
        if (waitedQuery != nullptr && endedQuery != nullptr) {
            const FrameDoneWait frameDoneWait{waitedQuery, this};
            executeThirdPartyRenderCallback(BlockUntilGPUThreadDone::NO, &limitGPUBuffering, &frameDoneWait,
                                            sizeof(frameDoneWait), false, "LimitGPUBuffering");
            std::lock_guard lock(internalCommandListLock_);
            internalCommandList_->emplace_back<ari::CommandQueryEnd>(endedQuery);
            gpuCommandsSubmit("frameDoneQuery");
        }
        return result;
    });
}

void RenderContext::gpuCommandsSubmit(const char* workDescription) {
    ZQ_GUARD;
    RQ_ASSERT(workDescription);
    submitInternalListIn(deviceState(), workDescription);
}

void RenderContext::submitInternalListIn(DeviceState state, const char* workDescription) {
    ZQ_GUARD;
    if (!internalCommandList_) {
        // Device creation makes the list; shut-down deletes it.
        TAVI_LOG(ERROR,
                 "Tavi::RenderContext::gpuCommandsSubmit: no internal command list (device %s); nothing is "
                 "submitted for %s\n",
                 deviceStateName(state), workDescription);
        return;
    }
    // The internal list carries the reset's own work too (unbinding before a reset attempt).
    if (onItsOutput(state)) {
        gpuDeviceSubmission_->addSubmitListJob("", internalCommandList_.get(), frameCounter_);
    } else {
        discardInternalCommands();
    }
    RQ_ASSERT(internalCommandList_->empty());
}

void RenderContext::submitInternalCommands(const char* workDescription) {
    ZQ_GUARD;
    std::unique_lock lock(internalCommandListLock_);
    if (internalCommandList_) {
        gpuCommandsSubmit(workDescription);
    }
}

void RenderContext::discardInternalCommands() {
    ZQ_GUARD;
    answerQueryReadsAsLost(*internalCommandList_);
    internalCommandList_->clear();
}

void RenderContext::submitCommandList(const char* label, ari::CommandList* commandList) {
    ZQ_GUARD;
    // A device that takes no list (released, or without its output) drops it, as a submission
    // empties it.
    if (!isDeviceInitialized()) {
        commandList->clear();
        return;
    }
    gpuDeviceSubmission_->addSubmitListJob(label, commandList, frameCounter_);
}

void RenderContext::submitRenderCommandContext(RenderCommandContext& context) {
    ZQ_GUARD;
    // Not started, the list is dropped, as a device that takes no list drops it.
    const bool submitted =
        whenStarted("submitRenderCommandContext", "the list is dropped", false, [&](const Started& started) {
            context.submitList(started.submission(), frameCounter_, nullptr);
            return true;
        });
    if (!submitted) {
        context.clearCommandList();
    }
}

void RenderContext::waitForGPUSubmissionThreadToCompleteJobs() {
    ZQ_GUARD;
    std::lock_guard lock(internalCommandListLock_);
    waitForGPUSubmissionThreadToCompleteJobsInternal();
}

void RenderContext::waitForGPUSubmissionThreadToCompleteJobsInternal() {
    whenStarted("waitForGPUSubmissionThreadToCompleteJobs", "nothing is waited for",
                [this](const Started& started) { waitForJobsIn(started); });
}

void RenderContext::waitForJobsIn(const Started& started) {
    ZQ_GUARD;
    // No device on an output (its creation failed) and no internal list: what the submission
    // thread was handed is waited for, nothing is submitted.
    if (deviceCreated(started.state())) {
        submitInternalListIn(deviceStateOf(started.state()), "waitForGPUSubmissionThreadToCompleteJobs");
    }
    started.submission().blockUntilNoJobs();
}

void RenderContext::blockUntilSignalled(core::concurrency::Semaphore& semaphore, bool submitInternalListFirst,
                                        const char* label) {
    ZQ_GUARD;
    whenStarted("blockUntilSignalled", "nothing is waited for", [&](const Started& started) {
        if (submitInternalListFirst) {
            // No list before device creation: nothing recorded waits to be handed on.
            std::lock_guard lock(internalCommandListLock_);
            if (internalCommandList_ && !internalCommandList_->empty()) {
                submitInternalListIn(deviceStateOf(started.state()), label);
            }
        }
        started.submission().blockUntilSignalled(semaphore, label);
    });
}

void RenderContext::executeThirdPartyRenderCallback(BlockUntilGPUThreadDone waitType,
                                                    ari::CommandRenderCallbackFunction callback, const void* data,
                                                    size_t dataSize, bool rawDeviceAccess, const char* label) {
    ZQ_GUARD;
    whenStarted("executeThirdPartyRenderCallback", "the callback is not run", [&](const Started& started) {
        if (!deviceCreated(started.state())) {
            TAVI_LOG(ERROR,
                     "Tavi::RenderContext::executeThirdPartyRenderCallback: no device was created; %s is not run\n",
                     label != nullptr ? label : "the callback");
            return;
        }
        executeRenderCallbackIn(started, waitType, callback, data, dataSize, rawDeviceAccess);
    });
}

void RenderContext::executeRenderCallbackIn(const Started& started, BlockUntilGPUThreadDone waitType,
                                            ari::CommandRenderCallbackFunction callback, const void* data,
                                            size_t dataSize, bool rawDeviceAccess) {
    ZQ_GUARD;
    std::lock_guard lock(internalCommandListLock_);
    recordRenderCallback(started.state(), callback, data, dataSize, rawDeviceAccess);
    switch (waitType) {
    case BlockUntilGPUThreadDone::YES:
        waitForJobsIn(started);
        return;
    case BlockUntilGPUThreadDone::NO:
        return;
    }
    RQ_ASSERT(waitType == BlockUntilGPUThreadDone::NO);
}

bool RenderContext::recordRenderCallback(StartedState state, ari::CommandRenderCallbackFunction callback,
                                         const void* data, size_t dataSize, bool rawDeviceAccess) {
    ZQ_GUARD;
    // A device without its output runs no callback.
    if (!takesDraws(deviceStateOf(state)) || !internalCommandList_) {
        return false;
    }
    ZQ::BufferPtr<const uint8_t> copied;
    if (data != nullptr) {
        const ZQ::BufferPtr<uint8_t> bytes = internalCommandList_->allocateTyped<uint8_t>(dataSize);
        std::memcpy(bytes.data(), data, dataSize);
        copied = bytes;
    }
    internalCommandList_->emplace_back<ari::CommandRenderCallback>(callback, copied, nullptr,
                                                                   rawDeviceAccess
                                                                       ? ari::CommandRenderCallbackRawDeviceAccess::YES
                                                                       : ari::CommandRenderCallbackRawDeviceAccess::NO);
    return true;
}

void RenderContext::setScaleformGPUSubmissionThreadIdleCallback(std::function<void()> callback) {
    ZQ_GUARD;
    whenStarted("setScaleformGPUSubmissionThreadIdleCallback", "no callback is installed",
                [&callback](const Started& started) {
                    started.submission().clearIdleCallbacks();
                    started.submission().addIdleCallback(std::move(callback));
                });
}

void RenderContext::clearScaleformGPUSubmissionThreadIdleCallback() {
    ZQ_GUARD;
    whenStarted("clearScaleformGPUSubmissionThreadIdleCallback", "nothing is cleared",
                [](const Started& started) { started.submission().clearIdleCallbacks(); });
}

bool RenderContext::needsStagingTexture(ari::Pool pool, ari::UsageFlags usage) {
    return whenStarted("needsStagingTexture", "false is answered", false, [pool, usage](const Started& started) {
        return started.device().needsStagingTexture(pool, usage);
    });
}

void RenderContext::setFilteringParams(const preferences::factory::texture::FilteringParams& params) {
    textureFilteringParams_.write(params);
}

} // namespace Tavi
