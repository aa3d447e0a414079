// A swap chain of the tests' own: it answers the interface's queries from fields the test sets,
// fills the display-mode list on request and records the mode and reset requests it gets.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "windowing/swapchain_interface.hpp"
#include "windowing/window_controller.hpp"

namespace windowing_test {

class FakeSwapChain : public ZQ::Windowing::SwapChainInterface {
public:
    using DisplayMode = ZQ::Windowing::DisplayMode;
    using ModeChangeFlags = ZQ::Windowing::ModeChangeFlags;
    using WindowMode = ZQ::Windowing::WindowMode;
    // The owner's notice before it deletes the swap chain.
    using SwapChainInterface::announceDestruction;

    bool isDeviceInitialized() const override { return deviceInitialized; }
    int32_t getSelectedAdapterOutput() const override { return selectedOutput; }
    ZQ::Windowing::GraphicsBackend getGraphicsBackend() const override { return backend; }
    bool canChangeModeOrResetNow() const override { return canChangeNow; }
    bool canChangeExclusiveFullscreenDeviceState() const override { return canChangeDeviceState; }
    const DisplayMode& getExclusiveFullscreenDisplayMode() const override { return fullscreenMode; }
    DisplayMode getClosestExclusiveFullscreenDisplayMode(const DisplayMode& wanted) const override { return wanted; }
    void updateExclusiveFullscreenDisplayModes() override { selectedAdapterDisplayModes_ = modes; }
    bool changeExclusiveFullscreenDeviceState(bool enter) override {
        requests.push_back(enter ? "enter device state" : "leave device state");
        if (duringDeviceStateChange)
            duringDeviceStateChange();
        return succeed;
    }
    bool applyExclusiveFullscreenMode(const DisplayMode& mode, ModeChangeFlags flags) override {
        requests.push_back("fullscreen " + std::to_string(mode.deviceMode_.width_) + "x" +
                           std::to_string(mode.deviceMode_.height_) + " " +
                           std::to_string(static_cast<uint32_t>(flags)));
        if (resetsDevice && succeed)
            raiseModeChange(currentMode(), WindowMode::EXCLUSIVE_FULLSCREEN, mode.deviceMode_.width_,
                            mode.deviceMode_.height_);
        return answerRequest();
    }
    bool applyWindowMode(WindowMode mode, ModeChangeFlags flags) override {
        requests.push_back("window mode " + std::to_string(static_cast<uint32_t>(mode)) + " " +
                           std::to_string(static_cast<uint32_t>(flags)));
        if (resetsDevice && succeed)
            raiseModeChange(currentMode(), mode, 0, 0);
        return answerRequest();
    }
    bool resetDevice(ModeChangeFlags flags) override {
        requests.push_back("reset " + std::to_string(static_cast<uint32_t>(flags)));
        if (resetsDevice && succeed)
            raiseModeChange(currentMode(), currentMode(), fullscreenMode.deviceMode_.width_,
                            fullscreenMode.deviceMode_.height_);
        return answerRequest();
    }
    bool getAuxiliaryStateFlag() const override { return false; }
    bool isFrameCompletionSuppressed() const override { return frameCompletionSuppressed; }

    bool deviceInitialized = true;
    int32_t selectedOutput = 0;
    ZQ::Windowing::GraphicsBackend backend = ZQ::Windowing::GraphicsBackend::DIRECT3D11;
    bool canChangeNow = true;
    bool canChangeDeviceState = true;
    bool frameCompletionSuppressed = false;
    bool succeed = true;
    DisplayMode fullscreenMode;
    std::vector<DisplayMode> modes;
    std::vector<std::string> requests;
    // Whether a request resets the device at once, raising the reset events as a swap chain does.
    bool resetsDevice = false;
    // Runs inside changeExclusiveFullscreenDeviceState, as the window messages that the change
    // itself causes would.
    std::function<void()> duringDeviceStateChange;
    // Runs inside each mode or reset request, as a swap chain that finds its device lost schedules
    // a reset of its own.
    std::function<void()> duringRequest;

    WindowMode currentMode() const {
        return windowController(ZQ::Windowing::OnMainThread::here()).getCurrentWindowMode();
    }
    bool answerRequest() {
        if (duringRequest)
            duringRequest();
        return succeed;
    }

    // Raises the device-reset events of a mode change into `mode` (width x height), in order.
    void raiseModeChange(WindowMode fromMode, WindowMode mode, uint32_t width, uint32_t height) {
        BeforeDeviceModeChange.raise(*this, ZQ::Windowing::BeforeDeviceModeChangeEventArgs(mode, width, height));
        BeforeDeviceReset.raise(*this, ZQ::Windowing::BeforeDeviceResetEventArgs(true, mode, width, height));
        AfterDeviceReset.raise(*this, ZQ::Windowing::AfterDeviceResetEventArgs(true));
        CompletedHighLevelReset.raise(*this, ZQ::Windowing::CompletedHighLevelResetEventArgs(fromMode, mode));
        PresentCompleted.raise(*this, ZQ::Windowing::PresentCompletedEventArgs{});
    }
};

} // namespace windowing_test
