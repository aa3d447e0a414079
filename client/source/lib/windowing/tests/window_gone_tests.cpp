#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "controller_test_support.hpp"
#include "platform/desktop.hpp"
#include "platform/win32.hpp"
#include "windowing/win32_window_controller.hpp"

// The file's own names, apart from those of the test files a unity build compiles with it.
namespace window_gone_tests {

namespace {
using namespace ZQ::Windowing;
using windowing_test::displayMode;
using windowing_test::TestController;
using Texts = std::vector<std::string>;
namespace desktop = platform::desktop;

constexpr ModeChangeFlags NO_FLAGS = static_cast<ModeChangeFlags>(0);

class WindowGone : public windowing_test::ActiveControllerOnTheDesktop {
protected:
    FullscreenState::FocusState focus() const { return controller_->getFullscreenState().getFocusState(); }
};

// How the window goes while its controller and the swap chain live on.
struct Going {
    const char* name;
    void (*go)(Win32Window& window); // nullptr: the window object is deleted
    bool objectLives;                // the window object stays for its own operations to be called
};
const Going goings[] = {
    {"destroyed through the window", [](Win32Window& w) { w.destroyWindow(); }, true},
    {"destroyed behind the window's back", [](Win32Window& w) { platform::win32::DestroyWindow(w.getWindowHandle()); },
     true},
    {"the window object deleted", nullptr, false},
};

// The mode the window was in when it went.
struct Mode {
    const char* name;
    void (*enter)(WindowController& controller);
};
const Mode modes[] = {
    {"windowed", [](WindowController&) {}},
    {"borderless", [](WindowController& c) { c.applyWindowMode(WindowMode::BORDERLESS, NO_FLAGS); }},
    {"exclusive fullscreen",
     [](WindowController& c) { c.applyExclusiveFullscreenMode(displayMode(1920, 1080), NO_FLAGS); }},
};

// Every request a frame may make: each is refused.
struct Request {
    const char* name;
    std::function<bool(WindowController&)> ask;
};
const std::vector<Request>& requests() {
    static const std::vector<Request> table = {
        {"windowed at once", [](WindowController& c) { return c.applyWindowMode(WindowMode::WINDOWED, NO_FLAGS); }},
        {"borderless at once", [](WindowController& c) { return c.applyWindowMode(WindowMode::BORDERLESS, NO_FLAGS); }},
        {"borderless at the next frame",
         [](WindowController& c) {
             return c.applyWindowMode(WindowMode::BORDERLESS, ModeChangeFlags::FORCE_DELAY_NEXT_FRAME);
         }},
        {"fullscreen in a display mode",
         [](WindowController& c) { return c.applyExclusiveFullscreenMode(displayMode(1280, 720), NO_FLAGS); }},
        {"fullscreen in the present display mode",
         [](WindowController& c) { return c.applyExclusiveFullscreenMode(NO_FLAGS); }},
        {"a reset at once", [](WindowController& c) { return c.resetDevice(NO_FLAGS); }},
        {"a reset at the next frame",
         [](WindowController& c) { return c.resetDevice(ModeChangeFlags::FORCE_DELAY_NEXT_FRAME); }},
    };
    return table;
}

// Every other public function of the controller, its platform slots, the states, the window and the
// tracker that a frame may call: each answers without ending the process.
struct Call {
    const char* name;
    std::function<void(WindowController&, Win32Window&)> call;
    bool onTheWindowObject = false;
};
const std::vector<Call>& calls() {
    static const std::vector<Call> table = {
        {"initialise the states",
         [](WindowController& c, Win32Window&) {
             c.initialize(c.getWindowedState().getParams(), c.getFullscreenState().getParams(),
                          c.getBorderlessState().getParams());
         }},
        {"resize to a restored windowed area",
         [](WindowController& c, Win32Window&) {
             const ari::Rect before = c.getWindowedState().getParams().clientArea_;
             c.transitionToRestoredWindowedStateAndResize(1024, 768);
             EXPECT_EQ(c.getWindowedState().getParams().clientArea_, before) << "nothing to resize";
         }},
        {"follow the window's monitor", [](WindowController& c, Win32Window&) { c.updateMonitorIndex(); }},
        {"prefer a monitor", [](WindowController& c, Win32Window&) { c.setMonitorIndex(WindowMode::BORDERLESS, 1); }},
        {"the current area", [](WindowController& c, Win32Window&) { c.getCurrentClientArea(); }},
        {"the toggled mode", [](WindowController& c, Win32Window&) { c.getToggledWindowMode(); }},
        {"each mode's next area and monitor",
         [](WindowController& c, Win32Window&) {
             for (const WindowMode mode :
                  {WindowMode::WINDOWED, WindowMode::BORDERLESS, WindowMode::EXCLUSIVE_FULLSCREEN}) {
                 c.calculateNextClientArea(mode);
                 c.getMonitorIndex(mode);
                 c.windowState(mode).applyWindowDesc(c, c.windowState(mode).calculateNextDesc(c));
             }
         }},
        {"the platform slots",
         [](WindowController& c, Win32Window&) {
             c.nativeGetClientArea();
             c.nativeGetScreenRelativeClientArea();
             ari::Rect offsets;
             c.getNonClientAreaBorderOffsets(offsets, -1);
             EXPECT_FALSE(c.isForegroundWindow());
             c.setKeyboardFocus();
             c.setForegroundWindow();
             c.checkAndRestoreMouseCursor();
             EXPECT_EQ(c.getWindowContextBitsPerPixel(), 0u);
             c.getDesktopContextBitsPerPixel();
             EXPECT_FALSE(c.setNextWindowRestoredClientArea(ari::Rect(0, 0, 640, 480)));
         }},
        {"a pending focus change at a frame of each state",
         [](WindowController& c, Win32Window&) {
             c.getFullscreenState().changeFocusState(FullscreenState::FocusState::DEFOCUSING);
             for (const WindowMode mode :
                  {WindowMode::WINDOWED, WindowMode::BORDERLESS, WindowMode::EXCLUSIVE_FULLSCREEN})
                 c.windowState(mode).onFrameStarted(c, false);
             c.getFullscreenState().changeFocusState(FullscreenState::FocusState::REFOCUSING);
             c.getFullscreenState().onFrameStarted(c, false);
             EXPECT_EQ(c.getFullscreenState().getFocusState(), FullscreenState::FocusState::REFOCUSING);
             c.getFullscreenState().changeFocusState(FullscreenState::FocusState::FOCUSED);
         }},
        {"the window's own operations",
         [](WindowController&, Win32Window& w) {
             w.hide();
             w.unhide();
             w.maximize();
             w.minimize();
             w.restore();
             w.unminimize();
             w.checkSizeMove();
             w.setWindowTitle(u"title");
             w.paintDefaultBackgroundColor();
             w.tryStealForeground();
             w.getDPIInfo();
             ari::Rect area(0, 0, 640, 480);
             w.applyWindowGeometry(area, WindowFlags::MAXIMIZED, true);
         },
         true},
        {"the window's messages",
         [](WindowController&, Win32Window& w) {
             for (const platform::win32::UINT message :
                  {platform::win32::WM_ENTERSIZEMOVE, platform::win32::WM_SIZE, platform::win32::WM_ACTIVATE,
                   platform::win32::WM_LBUTTONDOWN, platform::win32::WM_EXITSIZEMOVE}) {
                 platform::win32::WPARAM wParam = 0;
                 platform::win32::LPARAM lParam = 0;
                 EXPECT_FALSE(w.handleWindowsMessage(w.getWindowHandle(), message, wParam, lParam));
             }
         },
         true},
        {"the window's monitor by position",
         [](WindowController& c, Win32Window& w) {
             c.getMonitorTracker().getMonitorIndexByWindowPos(nullptr);
             if (!w.isWindow()) {
                 EXPECT_EQ(c.getMonitorTracker().getMonitorIndexByWindowPos(w.getNativeHandle()), -1);
             }
         },
         true},
    };
    return table;
}

// In each mode, with or without a device-lost reset waiting, and however the window went: frames
// do nothing, every request is refused, every other entry point answers, and nothing reaches the
// swap chain.
class EveryEntryPointAnswers : public WindowGone,
                               public ::testing::WithParamInterface<std::tuple<size_t, size_t, bool>> {};

TEST_P(EveryEntryPointAnswers, WhileTheWindowIsGone) {
    const auto [going, mode, resetWaits] = GetParam();
    swapChain_.resetsDevice = true;
    swapChain_.fullscreenMode = displayMode(1920, 1080);
    modes[mode].enter(*controller_);
    settle();
    if (resetWaits)
        controller_->resetDevice(ModeChangeFlags::FORCE_DELAY_NEXT_FRAME);
    takeRequests();
    if (goings[going].go != nullptr)
        goings[going].go(window_);
    else
        deleteWindowObject();
    const bool pending = controller_->isModeChangePending();
    const FullscreenState::FocusState focusBefore = focus();

    swapChain_.GraphicsBackendChanged.raise(swapChain_, GraphicsBackendChangedEventArgs(GraphicsBackend::DIRECT3D11));
    for (int frame = 0; frame < 2; ++frame) {
        frameStart();
        swapChain_.FrameCompleted.raise(swapChain_, FrameCompletedEventArgs{});
        settle();
    }
    EXPECT_EQ(focus(), focusBefore) << "a frame makes no focus change";
    for (const Request& request : requests()) {
        SCOPED_TRACE(request.name);
        EXPECT_FALSE(request.ask(*controller_));
        EXPECT_EQ(controller_->isModeChangePending(), pending);
    }
    for (const Call& call : calls()) {
        if (call.onTheWindowObject && !goings[going].objectLives)
            continue;
        SCOPED_TRACE(call.name);
        call.call(*controller_, window_);
        EXPECT_EQ(controller_->isModeChangePending(), pending);
    }
    // A reset the swap chain runs on its own follows the states, with nothing to place.
    swapChain_.raiseModeChange(controller_->getCurrentWindowMode(), WindowMode::BORDERLESS, 0, 0);
    EXPECT_TRUE(controller_->isBorderless());
    EXPECT_FALSE(controller_->isCurrentlyTransitioningWindowMode());
    frameStart();
    EXPECT_EQ(takeRequests(), Texts{});
}

std::string caseName(const ::testing::TestParamInfo<std::tuple<size_t, size_t, bool>>& info) {
    std::string name = std::string(goings[std::get<0>(info.param)].name) + " in " +
                       modes[std::get<1>(info.param)].name + (std::get<2>(info.param) ? " with a reset waiting" : "");
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(GoingsModesAndWaits, EveryEntryPointAnswers,
                         ::testing::Combine(::testing::Range<size_t>(0, 3), ::testing::Range<size_t>(0, 3),
                                            ::testing::Bool()),
                         caseName);

// The order a user meets: exclusive fullscreen, the window destroyed (its deactivation leaves a
// focus change pending), frames go on; then a window made again picks the frame loop up.
TEST_F(WindowGone, AFullscreenFrameAfterTheWindowWentDoesNothingUntilAWindowIsMadeAgain) {
    swapChain_.resetsDevice = true;
    controller_->applyExclusiveFullscreenMode(displayMode(1920, 1080), NO_FLAGS);
    settle();
    takeRequests();
    window_.destroyWindow();
    EXPECT_EQ(focus(), FullscreenState::FocusState::DEFOCUSING) << "the destruction deactivated the window";
    frameStart();
    EXPECT_EQ(focus(), FullscreenState::FocusState::DEFOCUSING);
    EXPECT_EQ(takeRequests(), Texts{});
    EXPECT_EQ(desktop::displaySettingsResets(), 0);

    window_.createWindow(0x400000, u"application", u"main", platform::win32::SW_SHOWNORMAL,
                         ari::Rect(100, 100, 900, 700), WindowFlags::HIDDEN);
    frameStart();
    EXPECT_EQ(focus(), FullscreenState::FocusState::DEFOCUSED) << "the frame acts again";
    EXPECT_EQ(takeRequests(), Texts{"leave device state"});
}

// Windowed, with a device-lost reset scheduled: neither that reset at the next frame nor a request
// at once reaches the swap chain while the window is gone; the reset waits for a window.
TEST_F(WindowGone, AWindowedResetWaitsForAWindowMadeAgain) {
    swapChain_.resetsDevice = true;
    controller_->resetDevice(ModeChangeFlags::FORCE_DELAY_NEXT_FRAME);
    window_.destroyWindow();
    frameStart();
    EXPECT_FALSE(controller_->applyWindowMode(WindowMode::BORDERLESS, NO_FLAGS));
    EXPECT_EQ(takeRequests(), Texts{});
    EXPECT_TRUE(controller_->isModeChangePending());

    window_.createWindow(0x400000, u"application", u"main", platform::win32::SW_SHOWNORMAL,
                         ari::Rect(100, 100, 900, 700), WindowFlags::HIDDEN);
    desktop::userActivate(window_.getWindowHandle());
    frameStart();
    EXPECT_EQ(takeRequests(), Texts{"window mode 0 4"});
}

// A controller of a window that never had a native one answers every slot without it.
// A listener subscribed before the controller hears of a window's or an interface's end while
// the object is no longer whole: the controller already treats it as gone, so nothing the listener
// asks of the controller reaches the part of the object that is destroyed.
TEST(WindowObjectGoing, ListenersBeforeTheControllerFindItGone) {
    windowing_test::resetDesktop();
    struct Asker {
        TestController* controller = nullptr;
        Texts seen;
        void windowGone(Window&, const WindowObjectDestructionEventArgs&) {
            seen.push_back(std::string("window held ") + (controller->hasWindow() ? "1" : "0") + " live " +
                           (controller->liveWindow() != nullptr ? "1" : "0"));
            controller->updateMonitorIndex();
        }
        void chainGone(SwapChainInterface& sender, const SwapChainObjectDestructionEventArgs&) {
            seen.push_back(std::string("chain held ") + (controller->hasSwapChainInterface() ? "1" : "0") +
                           (sender.hasWindowController() ? "1" : "0"));
        }
    } asker;
    auto window = std::make_unique<Win32Window>();
    window->WindowObjectDestruction.add(
        decltype(window->WindowObjectDestruction)::Delegate::make<&Asker::windowGone>(&asker));
    auto chain = std::make_unique<windowing_test::FakeSwapChain>();
    chain->SwapChainObjectDestruction.add(
        decltype(chain->SwapChainObjectDestruction)::Delegate::make<&Asker::chainGone>(&asker));
    auto controller = windowing_test::makeTestController(*window);
    asker.controller = controller.get();
    controller->attachSwapChainInterface(*chain);
    chain.reset();
    window.reset();
    EXPECT_EQ(asker.seen, (Texts{"chain held 00", "window held 0 live 0"}));
    controller.reset();
    desktop::resetForTesting();
}

// A listener of the window's notice that deletes a controller made on the window, subscribed
// before or after the controller: the controller let go of the window before any listener ran.
TEST(WindowObjectGoing, AControllerDeletedByAListenerOfTheWindowsNoticeInEitherOrder) {
    for (const bool listenerFirst : {true, false}) {
        SCOPED_TRACE(listenerFirst ? "listener first" : "controller first");
        windowing_test::resetDesktop();
        struct Dropper {
            std::unique_ptr<TestController> controller;
            void windowGone(Window&, const WindowObjectDestructionEventArgs&) { controller.reset(); }
        } dropper;
        auto window = std::make_unique<Win32Window>();
        const auto listen = [&] {
            window->WindowObjectDestruction.add(
                decltype(window->WindowObjectDestruction)::Delegate::make<&Dropper::windowGone>(&dropper));
        };
        if (listenerFirst)
            listen();
        dropper.controller = windowing_test::makeTestController(*window);
        if (!listenerFirst)
            listen();
        window.reset();
        EXPECT_EQ(dropper.controller, nullptr);
        desktop::resetForTesting();
    }
}

// A window that announces its end takes no new controller: one made from a listener of its notice
// ends the process with the refusal's own message.
TEST(WindowObjectGoingDeathTest, AControllerMadeOnTheGoingWindow) {
    struct Maker {
        std::unique_ptr<TestController> made;
        void windowGone(Window& sender, const WindowObjectDestructionEventArgs&) {
            made = windowing_test::makeTestController(sender);
        }
    };
    EXPECT_DEATH(
        {
            windowing_test::resetDesktop();
            Maker maker;
            auto window = std::make_unique<Win32Window>();
            window->WindowObjectDestruction.add(
                decltype(window->WindowObjectDestruction)::Delegate::make<&Maker::windowGone>(&maker));
            window.reset();
        },
        "a window controller made on a window that announces its end");
}

// The interface's end given or its deletion from a listener of its own attachment: the coupling
// and the controller's delegates on the interface end in one step.
TEST_F(WindowGone, TheInterfaceEndedInsideItsAttachmentLeavesNoCouplingBehind) {
    for (const bool deleted : {false, true}) {
        SCOPED_TRACE(deleted ? "deleted" : "early notice");
        struct Ender {
            std::unique_ptr<windowing_test::FakeSwapChain> chain;
            bool deleted = false;
            void attached(SwapChainInterface&, const SwapChainInterfaceAttachedEventArgs&) {
                if (deleted)
                    chain.reset();
                else
                    chain->announceDestruction();
            }
        } ender{std::make_unique<windowing_test::FakeSwapChain>(), deleted};
        auto other = windowing_test::makeTestController(window_);
        other->SwapChainInterfaceAttached.add(
            decltype(other->SwapChainInterfaceAttached)::Delegate::make<&Ender::attached>(&ender));
        other->attachSwapChainInterface(*ender.chain);
        EXPECT_FALSE(other->hasSwapChainInterface());
        if (!deleted) {
            EXPECT_FALSE(ender.chain->hasWindowController());
            EXPECT_EQ(ender.chain->FrameStarting.size(), 0u);
        }
    }
}

// Each owner of events deleted inside one of its own calls, from a listener of an event the call
// raises: fatal, never a call going on in freed memory.
TEST_F(WindowGone, AnObjectDeletedInsideOneOfItsOwnCallsDeathTest) {
    struct Case {
        const char* name;
        std::function<void(Win32Window&)> run;
        const char* fatal;
    };
    struct Dropper {
        std::unique_ptr<TestController> controller;
        std::unique_ptr<windowing_test::FakeSwapChain> chain;
        void index(WindowController&, const MonitorIndexChangedEventArgs&) { controller.reset(); }
        void attached(SwapChainInterface&, const SwapChainInterfaceAttachedEventArgs&) { controller.reset(); }
        void chainGone(SwapChainInterface&, const SwapChainObjectDestructionEventArgs&) { chain.reset(); }
    };
    const std::vector<Case> cases = {
        {"controller in setMonitorIndex",
         [](Win32Window& window) {
             Dropper d{windowing_test::makeTestController(window), nullptr};
             d.controller->MonitorIndexChanged.add(
                 decltype(d.controller->MonitorIndexChanged)::Delegate::make<&Dropper::index>(&d));
             d.controller->setMonitorIndex(WindowMode::WINDOWED, 1);
         },
         "window controller deleted inside one of its own calls"},
        {"controller in attachSwapChainInterface",
         [](Win32Window& window) {
             Dropper d{windowing_test::makeTestController(window), std::make_unique<windowing_test::FakeSwapChain>()};
             d.controller->SwapChainInterfaceAttached.add(
                 decltype(d.controller->SwapChainInterfaceAttached)::Delegate::make<&Dropper::attached>(&d));
             d.controller->attachSwapChainInterface(*d.chain);
         },
         "window controller deleted inside one of its own calls"},
        {"interface in its early notice",
         [](Win32Window&) {
             Dropper d{nullptr, std::make_unique<windowing_test::FakeSwapChain>()};
             d.chain->SwapChainObjectDestruction.add(
                 decltype(d.chain->SwapChainObjectDestruction)::Delegate::make<&Dropper::chainGone>(&d));
             d.chain->announceDestruction();
         },
         "swap-chain interface deleted inside one of its own calls"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DEATH(c.run(window_), c.fatal);
    }
}

TEST(Win32WindowControllerWithoutWindow, EverySlotAnswers) {
    Win32Window window;
    const std::unique_ptr<windowing_test::TestController> made = windowing_test::makeTestController(window);
    Win32WindowController& controller = *made;
    EXPECT_EQ(controller.nativeGetClientArea(), ari::Rect());
    EXPECT_EQ(controller.nativeGetScreenRelativeClientArea(), ari::Rect());
    EXPECT_FALSE(controller.isForegroundWindow());
    EXPECT_EQ(controller.getWindowContextBitsPerPixel(), 0u);
    EXPECT_FALSE(controller.setNextWindowRestoredClientArea(ari::Rect(0, 0, 640, 480)));
    controller.setKeyboardFocus();
    controller.setForegroundWindow();
    controller.checkAndRestoreMouseCursor();
    controller.updateMonitorIndex();
}

} // namespace

} // namespace window_gone_tests
