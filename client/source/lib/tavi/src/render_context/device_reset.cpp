// Device reset, display-mode changes and the capability queries of the render context.
#include <cstdint>
#include <initializer_list>
#include <mutex>

#include "ari/command_render_callback.hpp"
#include "ari/device/interface.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "cstdrq/tasks/background_task_manager.hpp"
#include "tavi/device/device_callback.hpp"
#include "tavi/device/gpu_device_submission.hpp"
#include "tavi/device/recording_gate.hpp"
#include "tavi/render_context.hpp"
#include "tavi/system_specs.hpp"
#include "tavi_log.hpp"
#include "windowing/monitor_tracker.hpp"
#include "windowing/window.hpp"
#include "windowing/window_controller.hpp"

namespace Tavi {

namespace {

using ZQ::Windowing::ModeChangeFlags;
using ZQ::Windowing::WindowMode;

constexpr int RESET_ATTEMPTS = 5;

// Waits for the background work of a task manager that exists. Work left queued with no worker
// to run it (every worker of the manager was told to stop) runs only if workers start again: said
// in a WARNING, since the device is made anew meanwhile.
template <typename Manager>
void waitForTasksOf(const char* name) {
    if (const auto manager = Singleton<Manager>::borrow()) {
        if (!manager->waitForBackgroundTasks()) {
            TAVI_LOG(WARNING,
                     "RenderContext::resetDevice: %s has tasks left queued with no worker to run them; the device "
                     "is reset without them\n",
                     name);
        }
    }
}

// Runs on the GPU submission thread inside the internal list.
ari::CommandRenderCallbackStateFlags clearDeviceBindings(ari::device::Interface& device,
                                                         const ari::CommandCallbackData&) {
    device.clearBindings();
    return ari::CommandRenderCallbackStateFlags::NONE;
}

} // namespace

void RenderContext::clearBindingsIn(const Started& started) {
    ZQ_GUARD;
    // Device creation in exclusive fullscreen resets before the internal list exists; nothing is
    // bound yet then.
    if (!onItsOutput(started.state()) || !internalCommandList_) {
        return;
    }
    const uint64_t zero = 0;
    executeRenderCallbackIn(started, BlockUntilGPUThreadDone::NO, &clearDeviceBindings, &zero, sizeof(zero), false);
}

bool RenderContext::checkDevice() {
    ZQ_GUARD;
    // The swap chain's event and the controller's reset call out: inside the context.
    const InsideRenderContext inside;
    if (!isDeviceLost()) {
        return true;
    }
    swapChain().notifyPresentCompleted();
    ZQ::Windowing::WindowController* const controller =
        swapChain().coupledController(ZQ::Windowing::OnMainThread::here());
    if (controller == nullptr) {
        TAVI_LOG(ERROR, "RenderContext::checkDevice: device was lost and no window controller schedules a reset\n");
        return false;
    }
    TAVI_LOG(ERROR, "RenderContext::checkDevice: device was lost - scheduling device reset\n");
    controller->resetDevice(ModeChangeFlags::FORCE_DELAY_NEXT_FRAME);
    return false;
}

ari::OpStatus RenderContext::changeDisplayModeIn(const Started& started,
                                                 const ari::device::PresentParameters& presentParameters) {
    ZQ_GUARD;
    switch (started.state()) {
    case DeviceState::NOT_STARTED:
        // Never in a started reading.
    case DeviceState::NOT_CREATED:
        TAVI_LOG(ERROR, "Tavi::RenderContext::changeDisplayMode: no device was created; nothing is changed\n");
        return ari::OpStatus::FAIL;
    case DeviceState::RELEASING:
    case DeviceState::RELEASED:
        // A released device changes nothing until its objects are made again: refused.
        return ari::OpStatus::FAIL;
    case DeviceState::RECREATION_FAILED:
        // Without its output the device changes nothing: its (lost) status comes back.
        return deviceStatus_.load();
    case DeviceState::CREATING:
    case DeviceState::USABLE:
    case DeviceState::LOST:
    case DeviceState::RESET_FAILED:
        break;
    }
    return onGPUSubmissionThread(
        BlockUntilGPUThreadDone::YES,
        [this, &presentParameters](ari::device::Interface& device) {
            const ari::OpStatus status = device.changeDisplayMode(presentParameters);
            deviceStatus_.exchange(device.getDeviceState());
            return status;
        },
        "changeDisplayMode");
}

bool RenderContext::resetDevice(const ZQ::Windowing::DisplayMode& exclusiveFullscreenDisplayMode, WindowMode windowMode,
                                bool skipWhenLost) {
    ZQ_GUARD;
    // The reset's walks hold every recording: not from inside a hold of one on this thread (they
    // would wait for itself).
    if (!DeviceCallback::walkGateOpenHere("RenderContext::resetDevice")) {
        return false;
    }
    const int32_t modeIndex = exclusiveFullscreenDisplayMode.modeIndex_;
    RQ_ASSERT(0 <= modeIndex);
    // One snapshot decides the reset: a lost device (also one whose re-creation failed, which
    // keeps its output selected without being initialised on it) is re-created; a device whose
    // last reset failed is reset again.
    return whenStarted("resetDevice", "nothing is reset", false, [&](const Started& started) {
        const DeviceState state = started.state();
        switch (state) {
        case DeviceState::NOT_STARTED:
            // Never in a started reading.
        case DeviceState::NOT_CREATED:
            // No device was created on an output (whatever it reports): there is nothing to reset or
            // re-create; device creation makes it.
            TAVI_LOG(ERROR, "Tavi::RenderContext::resetDevice: no device was created; nothing is reset\n");
            return false;
        case DeviceState::RELEASING:
        case DeviceState::RELEASED:
            // A released device has no objects to reset: only the creation walk makes them again.
            return false;
        case DeviceState::CREATING:
        case DeviceState::USABLE:
        case DeviceState::LOST:
        case DeviceState::RECREATION_FAILED:
        case DeviceState::RESET_FAILED:
            break;
        }
        const bool lost = resetRecreates(state);
        if (windowMode == WindowMode::EXCLUSIVE_FULLSCREEN) {
            RQ_ASSERT(exclusiveFullscreenDisplayMode.adapterIdentifier_ ==
                      createdDeviceInfo().identifier_.deviceIdentifier_);
        }
        if (isInsideFrame_) {
            return false;
        }

        SwapChain& chain = started.swapChain();
        const WindowMode previousMode = chain.getCurrentWindowMode();
        ZQ::Windowing::WindowController* const coupled = chain.coupledController(ZQ::Windowing::OnMainThread::here());
        if (coupled == nullptr) {
            TAVI_LOG(ERROR, "RenderContext::resetDevice: no window controller; the reset is refused\n");
            return false;
        }
        ZQ::Windowing::WindowController& controller = *coupled;
        // Without its native window there is nothing to reset into: refused before anything is
        // released (a lost device is re-created once the window is back).
        if (controller.liveWindow() == nullptr) {
            return false;
        }

        if (lost) {
            if (skipWhenLost) {
                return false;
            }
            TAVI_LOG(NOTICE, "RenderContext::resetDevice: waiting for background tasks...\n");
            waitForTasksOf<BgTaskManager>("the background task manager");
            waitForTasksOf<FileIOTaskManager>("the file-loading task manager");
            TAVI_LOG(NOTICE, "RenderContext::resetDevice: recreating device...\n");
            if (windowMode == WindowMode::EXCLUSIVE_FULLSCREEN) {
                // Exclusive fullscreen is entered again once the re-created device runs.
                windowMode = WindowMode::BORDERLESS;
                controller.applyExclusiveFullscreenMode(ModeChangeFlags::FORCE_DELAY_NEXT_FRAME);
            }
        }

        // From here to the end of the re-creation no recorder holds a recording (the tasks waited for
        // above may record, so the gate is taken only now).
        bool reset = false;
        (void)DeviceCallback::throughWalkGate("RenderContext::resetDevice", [&](const DeviceCallback::WalkGatePassed&) {
            controller.getMonitorTracker().updateMonitorInfo();

            // Device creation in exclusive fullscreen resets before the internal list exists. A device
            // that is not initialised runs nothing: what the list holds is dropped.
            submitInternalCommands("flush for reset");
            gpuDeviceSubmission_->blockUntilNoJobs();

            // From here until the re-creation below has made them again the device's objects are missing
            // or half made: the device reads creating, as a creation walk's does (its loss and a failed
            // re-creation still read from the device), and no draw is recorded. A reset run inside a
            // creation walk (device creation) leaves the state to that walk.
            const bool insideWalk = deviceState_.exchange(DeviceState::CREATING) == DeviceState::CREATING;
            const bool all = lost || requiresFullUnmanagedRecreation();
            DeviceCallback::deleteAllResolutionDependentObjects();
            TAVI_LOG(TRACE, "Tavi::RenderContext::resetDevice() -- releaseUnmanaged(%d)\n", all ? 1 : 0);
            releaseUnmanaged(all);
            if (lost) {
                DeviceCallback::deleteAllManaged();
            }

            for (int attempt = 1;; ++attempt) {
                chain.releaseBackBufferResources();
                // The mode's index comes from the controller's list; a stale one keeps the previous mode.
                if (static_cast<size_t>(modeIndex) < createdDeviceInfo().displayModes_.size()) {
                    chain.setExclusiveFullscreenDisplayMode(exclusiveFullscreenDisplayMode);
                }
                chain.fillPresentationParameters(windowMode);
                // The parameters carry the window's handle as the controller's gate gives it (none once
                // the window has gone during the reset).
                const ari::device::PresentParameters presentParameters = chain.presentParameters();

                const ResetAttempt tried = resetDeviceInternal(started, presentParameters, windowMode, lost);
                bool lastAttempt = attempt == RESET_ATTEMPTS;
                bool needsRecreation = false;
                switch (tried.end) {
                case AttemptEnd::DONE:
                    chain.notifyAfterDeviceReset(true);
                    break;
                case AttemptEnd::FAILED:
                    chain.notifyAfterDeviceReset(false);
                    break;
                case AttemptEnd::NEEDS_RECREATION:
                    // The attempt asked nothing of the device; nothing was announced.
                    lastAttempt = true;
                    needsRecreation = true;
                    break;
                case AttemptEnd::WINDOW_GONE:
                    // Nothing was asked of the device either. What the reset released stays released,
                    // as a release leaves it, until the window is back and the scheduled reset runs.
                    lastAttempt = true;
                    break;
                }
                if (tried.end == AttemptEnd::DONE) {
                    break;
                }
                // What the attempt recorded into the internal list (its unbinding) goes now: a re-creation
                // that failed left the device without its output, and the list is then dropped as a
                // release drops it.
                submitInternalCommands("failed reset");
                if (lastAttempt) {
                    TAVI_LOG(ERROR, "Tavi::RenderContext::resetDevice: resetDeviceInternal failed: %s\n",
                             ari::errorAsString(tried.status).c_str());
                    // What the attempts released stays released, as a release leaves it, and the reset
                    // stays scheduled: the next frame start tries again. A device left without its output
                    // or lost is re-created then; frames skip their present until it is back.
                    const bool onOutput = gpuDeviceSubmission_->getFreeThreadInterface().isAdapterOutputInitialized();
                    if (needsRecreation || !onOutput || lost || static_cast<int32_t>(deviceStatus_.load()) < 0) {
                        if (ari::success(deviceStatus_.load())) {
                            deviceStatus_.store(ari::OpStatus::FAIL);
                        }
                        deviceState_.store(DeviceState::RECREATION_FAILED);
                    } else {
                        deviceState_.store(DeviceState::RESET_FAILED);
                    }
                    controller.resetDevice(ModeChangeFlags::FORCE_DELAY_NEXT_FRAME);
                    return;
                }
                if (attempt == RESET_ATTEMPTS - 1 && windowMode == WindowMode::EXCLUSIVE_FULLSCREEN) {
                    TAVI_LOG(ERROR, "Tavi::RenderContext::resetDevice: FALLBACK TO WINDOWED after failing to acquire "
                                    "exclusive fullscreen.\n");
                    windowMode = WindowMode::WINDOWED;
                }
            }

            // Usable once the re-creation below has made the device's objects again. A loss kept for the
            // re-creation has had it; one seen by the walk below is kept again.
            if (lost) {
                lossesAnswered();
            }
            deviceState_.store(DeviceState::CREATING);
            controller.checkAndRestoreMouseCursor();
            // A device reset or re-created is waited for again.
            queryWaitsAbandoned_.store(false);
            const SystemSpecs::GPUMemory memory = SystemSpecs::getGPUMemory(true);
            // The memory record is in MiB already.
            TAVI_LOG(INFO, "Tavi::RenderContext::resetDevice - available video memory after reset: %zuMB\n",
                     static_cast<size_t>(memory.availableVideoMemory));
            // One reading of the device (lost again, or its output gone, as it reports) decides the
            // re-creation's steps.
            const DeviceState walk = started.readAgain().state();
            chain.grabBackBufferResources(walk);
            chain.updateDeviceInfo();
            if (lost) {
                DeviceCallback::createAllManaged();
            }
            TAVI_LOG(TRACE, "Tavi::RenderContext::resetDevice() -- createUnmanaged(%d)\n", all ? 1 : 0);
            createUnmanaged(all);
            const Size size = mainSceneResolutionIn(walk);
            DeviceCallback::createAllResolutionDependentObjects(size.width, size.height);

            const ari::SurfaceDesc desc = backBufferDescIn(walk);
            // A device lost during the re-creation leaves no back buffer: the ratios stay until the
            // re-creation that the loss schedules makes it.
            if (desc.width_ != 0 && desc.height_ != 0 && chain.getBackBuffer().valid()) {
                fullscreenAspectRatio_ = static_cast<float>(desc.width_) / static_cast<float>(desc.height_);
                lodCamera_.setAspectRatio(fullscreenAspectRatio_);
                lodCamera_.setAspectRatio(getBackBufferAspectRatio());
            }

            // Ended here unless a creation walk runs the reset (device creation), whose end reads the
            // window. Without its window the reset has not bound the device to one: it stays owed.
            if (!insideWalk) {
                switch (endCreationWalk()) {
                case WalkEnd::PRESENTS_INTO_ITS_WINDOW:
                    break;
                case WalkEnd::WINDOW_LOST:
                case WalkEnd::MOVED_ON_INSIDE:
                    return;
                }
            }
            if (lost) {
                TAVI_LOG(NOTICE, "RenderContext::resetDevice: device was recreated\n");
            } else {
                controller.setForegroundWindow();
            }
            chain.notifyCompletedHighLevelReset(previousMode, windowMode);
            reset = true;
        });
        return reset;
    });
}

RenderContext::ResetAttempt RenderContext::resetDeviceInternal(const Started& started,
                                                               const ari::device::PresentParameters& presentParameters,
                                                               WindowMode windowMode, bool recreate) {
    ZQ_GUARD;
    // One reading decides the attempt, and each of its steps takes it. A re-creation that failed
    // leaves the output selected but not initialised: the next attempt re-creates it again. A
    // device that needs re-creating meets a reset that does not re-create: it is not reset again,
    // its re-creation (which also makes the managed objects again) is left to the next frame start.
    const Started attempt = started.readAgain();
    const DeviceState state = attempt.state();
    switch (state) {
    case DeviceState::NOT_STARTED:
        // Never in a started reading.
    case DeviceState::NOT_CREATED:
    case DeviceState::RELEASING:
    case DeviceState::RELEASED:
        // The reset refused these before it released anything; only its own walk changes the
        // state meanwhile.
        return {AttemptEnd::FAILED, ari::OpStatus::FAIL};
    case DeviceState::LOST:
    case DeviceState::RECREATION_FAILED:
        if (!recreate) {
            TAVI_LOG(WARNING,
                     "Tavi::RenderContext::resetDeviceInternal: the device reads %s; it is left to its re-creation\n",
                     deviceStateName(state));
            const ari::OpStatus status = deviceStatus_.load();
            return {AttemptEnd::NEEDS_RECREATION, ari::success(status) ? ari::OpStatus::FAIL : status};
        }
        break;
    case DeviceState::CREATING:
    case DeviceState::USABLE:
    case DeviceState::RESET_FAILED:
        break;
    }
    // The parameters carry the window's handle as the controller's gate gives it: none once the
    // window has gone during the reset (a message of an earlier attempt destroyed it). A device
    // reset or re-created into no window would read usable with nothing to present into.
    if (presentParameters.windowHandle_ == nullptr) {
        TAVI_LOG(ERROR, "Tavi::RenderContext::resetDeviceInternal: the window is gone; the device is left released "
                        "until it is back\n");
        return {AttemptEnd::WINDOW_GONE, ari::OpStatus::FAIL};
    }
    // Device creation selected the output, and nothing unselects it.
    RQ_ASSERT(isDeviceSelected());
    moveCurrentDeletionsToCommittedQueue();
    processCommittedDeletions();
    moveCurrentQueryGroupResultDeletionsToCommittedQueue();
    processCommittedQueryGroupResultDeletions();
    clearBindingsIn(attempt);

    SwapChain& chain = attempt.swapChain();
    chain.notifyBeforeDeviceModeChange(windowMode, presentParameters.backBufferWidth_,
                                       presentParameters.backBufferHeight_);
    bool modeOk = true;
    if (!recreate) {
        const ari::OpStatus status = changeDisplayModeIn(attempt, presentParameters);
        modeOk = ari::success(status);
        if (!modeOk) {
            TAVI_LOG(WARNING, "Tavi::RenderContext::resetDeviceInternal: device mode change failed: %s\n",
                     ari::errorAsString(status).c_str());
        }
    }
    chain.notifyBeforeDeviceReset(modeOk, windowMode, presentParameters.backBufferWidth_,
                                  presentParameters.backBufferHeight_);
    TAVI_LOG(INFO, "Tavi::RenderContext::resetDeviceInternal - trying to reset.\n");
    const ari::OpStatus status = onGPUSubmissionThread(
        BlockUntilGPUThreadDone::YES,
        [this, &presentParameters, recreate](ari::device::Interface& device) {
            ari::OpStatus result;
            if (recreate) {
                device.selectAdapterOutput(static_cast<uint32_t>(device.getSelectedAdapterOutput()));
                result = device.initAdapterOutput(presentParameters);
            } else {
                result = device.resetDevice(presentParameters);
            }
            deviceStatus_.exchange(device.getDeviceState());
            return result;
        },
        "resetDeviceInternal");
    return {ari::success(status) ? AttemptEnd::DONE : AttemptEnd::FAILED, status};
}

uint32_t RenderContext::maxVertexIndex() const { return createdDeviceInfo().caps_.maxVertexIndex_; }

uint32_t RenderContext::getShaderModelMajor() const { return createdDeviceInfo().caps_.shaderModelMajor_; }

uint32_t RenderContext::getShaderModelMinor() const { return createdDeviceInfo().caps_.shaderModelMinor_; }

bool RenderContext::supportsBindDepthStencilOnly() const {
    // The capability is the selected device's record, which a failed re-creation keeps.
    return createdDeviceInfo().caps_.supportsBindDepthStencilOnly_;
}

bool RenderContext::supportsTextureFormat(ari::ResourceFormat format, ari::BindType bindTypes) const {
    // A capability is the selected device's record, whatever state its objects are in.
    if (!isDeviceSelected()) {
        return false;
    }
    return gpuDeviceSubmission_->getFreeThreadInterface().supportsFormat(adapterFormat(), bindTypes,
                                                                         ari::ResourceType::TEXTURE, format);
}

bool RenderContext::supportsBackBufferFormat(ari::ResourceFormat displayFormat, ari::ResourceFormat backBufferFormat,
                                             bool windowed) const {
    return whenStarted("supportsBackBufferFormat", "false is answered", false, [&](const Started& started) {
        return started.device().supportsBackBufferFormat(displayFormat, backBufferFormat, windowed);
    });
}

bool RenderContext::supportsMultisamplingType(ari::ResourceFormat format, uint32_t multiSampleType,
                                              bool exclusiveFullscreen) const {
    if (!isInitialized()) {
        return false;
    }
    uint32_t qualityLevels = 0;
    return gpuDeviceSubmission_->getFreeThreadInterface().supportsMultisampling(
        format, !exclusiveFullscreen, static_cast<ari::MultisampleType>(multiSampleType), &qualityLevels);
}

bool RenderContext::isQueryTypeSupported(uint32_t queryType) const {
    return whenStarted("isQueryTypeSupported", "false is answered", false, [queryType](const Started& started) {
        return started.device().isQueryTypeSupported(queryType);
    });
}

ari::ResourceFormat RenderContext::adapterFormat() const {
    return whenStarted("adapterFormat", "the format is unknown", ari::ResourceFormat::UNKNOWN,
                       [this](const Started& started) {
                           const SwapChain& chain = started.swapChain();
                           if (chain.isExclusiveFullscreen()) {
                               // Read directly: device creation asks before the device is initialised.
                               return chain.exclusiveFullscreenDisplayMode_.deviceMode_.format_;
                           }
                           return createdDeviceInfo().currentDisplayMode_.format_;
                       });
}

ari::ResourceFormat RenderContext::getMatchingZBufferFormat(ari::ResourceFormat renderTargetFormat, bool stencilWanted,
                                                            bool* stencilFound) const {
    ZQ_GUARD;
    using F = ari::ResourceFormat;
    if (!isDeviceSelected()) {
        TAVI_LOG(ERROR, "Tavi::RenderContext::getMatchingZBufferFormat: no device was created; D16 is answered\n");
        if (stencilFound != nullptr) {
            *stencilFound = false;
        }
        return F::D16;
    }
    ari::device::FreeThreadInterface& device = gpuDeviceSubmission_->getFreeThreadInterface();
    const auto matches = [&](F candidate) {
        const F adapter = adapterFormat();
        return device.supportsFormat(adapter, ari::BindType::DEPTH_STENCIL, ari::ResourceType::TEXTURE, candidate) &&
               device.supportsDepthStencilFormat(adapter, renderTargetFormat, candidate);
    };
    const auto firstMatch = [&](std::initializer_list<F> candidates) {
        for (const F candidate : candidates) {
            if (matches(candidate)) {
                return candidate;
            }
        }
        // The fallback is answered even when the device does not list it as a match.
        return F::D16;
    };
    if (stencilWanted) {
        const bool found = matches(F::D24S8);
        if (stencilFound != nullptr) {
            *stencilFound = found;
        }
        return found ? F::D24S8 : F::D16;
    }
    switch (renderTargetFormat) {
    case F::R8G8B8:
    case F::A8R8G8B8:
    case F::X8R8G8B8:
    case F::A2B10G10R10:
        return firstMatch({F::D32, F::D24X8, F::D24S8});
    default:
        return firstMatch({F::D16, F::D24X8, F::D32, F::D24S8});
    }
}

} // namespace Tavi
