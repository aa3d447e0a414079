// Window states and controllers on the simulated desktop with two monitors: (0,0)-(1920,1080) at
// 96 DPI and (1920,0)-(3840,1080) at 144 DPI, both with their work areas 40 pixels short at the
// bottom. A Win32 window receives its messages through the application's procedure; the
// controller's tracker is filled from the desktop and centres without the frame.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "desktop_test_support.hpp"
#include "fake_swap_chain.hpp"
#include "platform/desktop.hpp"
#include "windowing/win32_window.hpp"
#include "windowing/win32_window_controller.hpp"
#include "windowing/windowing_winapi.hpp"
#include "xj/string_builder.hpp"

namespace windowing_test {

// The Win32 controller with a tracker over the desktop that centres without the frame.
class TestController : public ZQ::Windowing::Win32WindowController {
public:
    explicit TestController(const Making& making) : Win32WindowController(making, std::make_unique<DesktopTracker>()) {}
};

inline std::unique_ptr<TestController> makeTestController(ZQ::Windowing::Window& window) {
    return ZQ::Windowing::WindowController::make<TestController>(window);
}

// A display mode of the given size on output 0 of one adapter.
inline ZQ::Windowing::DisplayMode displayMode(uint32_t width, uint32_t height) {
    ari::device::DisplayMode mode;
    mode.width_ = width;
    mode.height_ = height;
    mode.format_ = static_cast<ari::ResourceFormat>(2);
    return ZQ::Windowing::DisplayMode(UniqueID(1, 2, 3, 4), 0, 0, mode);
}

inline ZQ::Windowing::Win32Window*& applicationWindow() {
    static ZQ::Windowing::Win32Window* window = nullptr;
    return window;
}

inline platform::win32::LRESULT applicationProcedure(platform::win32::HWND hwnd, platform::win32::UINT message,
                                                     platform::win32::WPARAM wParam, platform::win32::LPARAM lParam) {
    ZQ::Windowing::Win32Window* window = applicationWindow();
    if (window != nullptr && window->getWindowHandle() == hwnd)
        window->handleWindowsMessage(hwnd, message, wParam, lParam);
    return platform::win32::DefWindowProcW(hwnd, message, wParam, lParam);
}

// A shown window of 800 x 600 at (100,100) on the first monitor (its tracked area brought up to date
// with checkSizeMove, as the frame loop does), its controller with both monitors
// and the fake swap chain attached.
class ControllerOnTheDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        resetDesktop();
        secondMonitor_ = platform::desktop::addMonitorForTesting(secondMonitor());
        platform::win32::WNDCLASSEXW windowClass;
        windowClass.lpfnWndProc = &applicationProcedure;
        windowClass.lpszClassName = u"application";
        platform::win32::RegisterClassExW(&windowClass);
        applicationWindow() = &window_;
        window_.createWindow(0x400000, u"application", u"main", platform::win32::SW_SHOWNORMAL,
                             ari::Rect(100, 100, 900, 700), ZQ::Windowing::WindowFlags::HIDDEN);
        ari::Rect area(100, 100, 900, 700);
        window_.applyWindowGeometry(area, static_cast<ZQ::Windowing::WindowFlags>(0), false);
        window_.checkSizeMove();
        controller_ = makeTestController(window_);
        controller_->attachSwapChainInterface(swapChain_);
        describeMonitors();
    }
    // What a renderer does once its swap chain is coupled: hands the tracker both monitors in one step.
    void describeMonitors() {
        std::vector<ari::device::MonitorInfo> monitors;
        for (platform::desktop::MonitorHandle handle : {platform::desktop::primaryMonitor(), secondMonitor_}) {
            ari::device::MonitorInfo info;
            ASSERT_TRUE(
                ZQ::Windowing::WinAPI::updateMonitorInfo(static_cast<ZQ::Windowing::WinAPI::HMONITOR>(handle), info));
            monitors.push_back(info);
        }
        ASSERT_TRUE(controller_->getMonitorTracker().replaceMonitors(std::move(monitors)));
    }
    // Deletes the window object (not its native window); window_ must not be used afterwards.
    void deleteWindowObject() {
        applicationWindow() = nullptr;
        windowObject_.reset();
    }

    void TearDown() override {
        controller_.reset();
        applicationWindow() = nullptr;
        platform::desktop::resetForTesting();
    }

    template <typename State>
    static std::string describe(const State& state, bool withModeName = true) {
        char buffer[160];
        XJ::StringBuilder out(buffer);
        state.describe(out, withModeName);
        return buffer;
    }

    // The window object lives on the heap so that a test can delete it while its controller lives.
    std::unique_ptr<ZQ::Windowing::Win32Window> windowObject_ = std::make_unique<ZQ::Windowing::Win32Window>();
    ZQ::Windowing::Win32Window& window_ = *windowObject_;
    FakeSwapChain swapChain_;
    std::unique_ptr<TestController> controller_;
    platform::desktop::MonitorHandle secondMonitor_ = 0;
};

// The same with the window activated by the user and a present settled, and the frame loop's steps.
class ActiveControllerOnTheDesktop : public ControllerOnTheDesktop {
protected:
    void SetUp() override {
        ControllerOnTheDesktop::SetUp();
        platform::desktop::userActivate(window_.getWindowHandle());
        settle();
    }

    // A present with no transition under way: frame starts act again.
    void settle() { swapChain_.PresentCompleted.raise(swapChain_, ZQ::Windowing::PresentCompletedEventArgs{}); }
    void frameStart() { swapChain_.FrameStarting.raise(swapChain_, ZQ::Windowing::FrameStartingEventArgs{}); }
    std::vector<std::string> takeRequests() { return std::exchange(swapChain_.requests, {}); }
};

} // namespace windowing_test
