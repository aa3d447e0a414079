/*
 * Drives a window controller with a recording swap chain and a simulated desktop, then checks
 * which requests come out, where the window lands and what stays pending. A request either reaches
 * the swap chain at once, where it is noted as a text such as "window mode 2 4" (mode, then
 * flags), or waits for a frame start. takeRequests() hands over the noted texts and empties the
 * list, so tests drain it before the step they judge. Raised swap-chain events play the device's
 * part of a mode change and the desktop functions play the user and the system.
 * BeforeDeviceModeChange has to come before AfterDeviceReset, and frame starts change nothing
 * until settle() follows.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "controller_test_support.hpp"
#include "fatal_test_support.hpp"
#include "platform/desktop.hpp"
#include "testing/log_capture.hpp"
#include "windowing/win32_window_controller.hpp"
#include "windowing/windowing.hpp"

// The file's own names, apart from those of the test files a unity build compiles with it.
namespace window_controller_tests {

namespace {
using namespace ZQ::Windowing;
using windowing_test::TestController;
using Texts = std::vector<std::string>;
using windowing_test::displayMode;
namespace desktop = platform::desktop;

// Runs `statement` in a child and expects the fatal ending with `text` in its report.
#define EXPECT_FATAL_TEXT(statement, text)                                                                             \
    EXPECT_EXIT(                                                                                                       \
        {                                                                                                              \
            ::meshfold::testing::logToStandardError();                                                                 \
            statement;                                                                                                 \
        },                                                                                                             \
        ::testing::ExitedWithCode(255), ::meshfold::testing::literalPattern(text))

// The zero value leaves the controller free to apply a request at once, and it shows as the
// trailing 0 in the noted texts. BRING_TO_FOREGROUND shows as 2 and FORCE_DELAY_NEXT_FRAME as 4,
// so the last number of a text tells which call it came from.
constexpr ModeChangeFlags NO_FLAGS = static_cast<ModeChangeFlags>(0);

// A call names just the member function; Sender, Args and Class are deduced from the event and the
// object. The event is handed a bare pointer and takes no ownership, so the listener must outlive
// the last raise or be removed first.
template <auto Method, typename Sender, typename Args, typename Class>
void subscribe(ZQ::EventDelegateList<Sender, Args>& event, Class* object) {
    // Delegate depends on the template parameters, so `template` is needed before make: without it
    // the compiler would read the following < as a comparison.
    event.add(ZQ::EventDelegateList<Sender, Args>::Delegate::template make<Method>(object));
}

// Common fixture of the plain tests and base of the two parameterised ones below. It adds nothing
// but focus(); the controller, swap chain, window and the stepping helpers come from its base.
class WindowControllerTest : public windowing_test::ActiveControllerOnTheDesktop {
protected:
    // Reads the focus state kept by the fullscreen state, whatever mode the window is in. In
    // borderless mode it still answers, with FOCUSED for an active window, so one helper serves
    // tests that cross several modes.
    std::string focus() { return FullscreenState::focusStateName(controller_->getFullscreenState().getFocusState()); }
};

// Goes through the reasons for a request to wait: a locked session, the explicit delay flag and a
// present that has not settled. Later requests replace or absorb earlier ones, so three waiting
// calls end as a single change.
TEST_F(WindowControllerTest, RequestsAreAppliedAtOnceOrAtTheNextSettledFrameStart) {
    EXPECT_TRUE(controller_->applyWindowMode(WindowMode::BORDERLESS, ModeChangeFlags::BRING_TO_FOREGROUND));
    // The first 2 is BORDERLESS and the second is the BRING_TO_FOREGROUND flag, handed on to the
    // swap chain unchanged.
    EXPECT_EQ(takeRequests(), Texts{"window mode 2 2"}) << "at once";

    // With the session locked even a request without flags has to wait. The swap chain is set to
    // fail meanwhile, so a true result can only mean that the request was scheduled and not that
    // the swap chain accepted it.
    desktop::lockSessionForTesting(true);
    EXPECT_TRUE(controller_->isSessionLocked());
    swapChain_.succeed = false;
    EXPECT_TRUE(controller_->applyWindowMode(WindowMode::BORDERLESS, NO_FLAGS)) << "scheduled is reported as true";
    EXPECT_TRUE(controller_->isModeChangePending());
    EXPECT_TRUE(swapChain_.requests.empty());
    desktop::lockSessionForTesting(false);
    // Success is switched back on before the frame start that will apply the waiting request;
    // otherwise that frame would drop it as a failed change.
    swapChain_.succeed = true;

    EXPECT_TRUE(controller_->resetDevice(ModeChangeFlags::FORCE_DELAY_NEXT_FRAME)) << "absorbed into the first request";
    // Replaces the borderless change that has been waiting since the lock, together with the reset
    // it absorbed. The session is unlocked by now, so the flag alone keeps this one back.
    EXPECT_TRUE(controller_->applyWindowMode(WindowMode::WINDOWED, ModeChangeFlags::FORCE_DELAY_NEXT_FRAME));
    EXPECT_TRUE(swapChain_.requests.empty()) << "FORCE_DELAY_NEXT_FRAME always waits";

    // Opens a mode change from the device's side. The frame start that follows falls into the
    // middle of it and has to leave the scheduled request alone.
    swapChain_.BeforeDeviceModeChange.raise(swapChain_, BeforeDeviceModeChangeEventArgs(WindowMode::WINDOWED, 0, 0));
    frameStart();
    EXPECT_TRUE(swapChain_.requests.empty()) << "the present has not settled";
    // Closes the transition opened by BeforeDeviceModeChange. That alone is not enough for the
    // request to go out: the present after the reset must settle too, which is what the next call
    // provides.
    swapChain_.AfterDeviceReset.raise(swapChain_, AfterDeviceResetEventArgs(true));
    settle();
    frameStart();
    EXPECT_EQ(takeRequests(), Texts{"window mode 0 4"}) << "only the last request";
    EXPECT_FALSE(controller_->isModeChangePending());
    // A second frame start shows that the request was used up by the first one and is not
    // repeated.
    frameStart();
    EXPECT_TRUE(swapChain_.requests.empty());
}

TEST_F(WindowControllerTest, AResetAtOnceSkipsTheDisplayModeAndAScheduledOneReappliesTheMode) {
    EXPECT_TRUE(controller_->resetDevice(ModeChangeFlags::BRING_TO_FOREGROUND));
    // The 1 is not the flags: BRING_TO_FOREGROUND would show as 2, and a reset with NO_FLAGS gives
    // the same text in a later test. An immediate reset names no display mode at all.
    EXPECT_EQ(takeRequests(), Texts{"reset 1"});

    // fullscreenMode is what the swap chain reports as its present display mode. raiseModeChange
    // then puts the controller into exclusive fullscreen through the events alone, so no request
    // is noted for getting there.
    swapChain_.fullscreenMode = displayMode(1920, 1080);
    swapChain_.raiseModeChange(WindowMode::WINDOWED, WindowMode::EXCLUSIVE_FULLSCREEN, 1920, 1080);
    // A swap chain that cannot change now forces the reset to wait although it carries no flag.
    // That is why the text noted at the frame start ends in 0 and not in 4, and why it is a whole
    // fullscreen request in place of "reset 1".
    swapChain_.canChangeNow = false;
    EXPECT_TRUE(controller_->resetDevice(NO_FLAGS));
    swapChain_.canChangeNow = true;
    frameStart();
    EXPECT_EQ(takeRequests(), Texts{"fullscreen 1920x1080 0"});
}

// A display mode left by an earlier scheduled request is never applied by a later reset: the reset
// goes into the mode the swap chain is in now.
TEST_F(WindowControllerTest, AScheduledResetTakesThePresentDisplayModeNotAStaleOne) {
    // With resetsDevice set the fake follows a request with the device events, so the controller
    // really enters the requested mode. Without it a request is noted but the controller stays in
    // the mode it was in, which the last part of this test relies on.
    swapChain_.resetsDevice = true;
    swapChain_.fullscreenMode = displayMode(1280, 720);
    controller_->applyWindowMode(WindowMode::BORDERLESS, NO_FLAGS);
    EXPECT_TRUE(controller_->resetDevice(ModeChangeFlags::FORCE_DELAY_NEXT_FRAME)) << "scheduled in borderless";
    frameStart();
    // Drops the texts of the preparation. What matters from it is that a reset was scheduled in
    // borderless mode while the swap chain reported 1280x720.
    takeRequests();

    swapChain_.fullscreenMode = displayMode(1920, 1080);
    EXPECT_TRUE(controller_->applyExclusiveFullscreenMode(displayMode(1920, 1080), NO_FLAGS)) << "at once";
    settle();
    EXPECT_TRUE(controller_->resetDevice(ModeChangeFlags::FORCE_DELAY_NEXT_FRAME)) << "as a display change asks";
    frameStart();
    // The first text is the request at once, flags 0. The second is the scheduled reset, flags 4,
    // replayed as a fullscreen request for 1920x1080, the mode reported now, and not for the
    // 1280x720 reported when the earlier reset was scheduled.
    EXPECT_EQ(takeRequests(), (Texts{"fullscreen 1920x1080 0", "fullscreen 1920x1080 4"}));

    // A scheduled fullscreen request replaced by a scheduled window mode leaves no mode behind.
    swapChain_.resetsDevice = false;
    // All three calls have to wait: fullscreen 800x600 is scheduled, the borderless change
    // replaces it and the reset is absorbed into that change. One text comes out of the three.
    swapChain_.canChangeNow = false;
    controller_->applyExclusiveFullscreenMode(displayMode(800, 600), NO_FLAGS);
    controller_->applyWindowMode(WindowMode::BORDERLESS, NO_FLAGS);
    controller_->resetDevice(NO_FLAGS);
    swapChain_.canChangeNow = true;
    frameStart();
    EXPECT_EQ(takeRequests(), (Texts{"window mode 2 0"})) << "the reset is absorbed into the mode change";
    // resetsDevice is off, so the borderless request just noted did not move the controller out of
    // exclusive fullscreen. This reset therefore replays a fullscreen mode, and the result shows
    // that it takes the reported 1920x1080 and not the abandoned 800x600.
    swapChain_.canChangeNow = false;
    controller_->resetDevice(NO_FLAGS);
    swapChain_.canChangeNow = true;
    frameStart();
    EXPECT_EQ(takeRequests(), (Texts{"fullscreen 1920x1080 0"}));
}

// A request applied at once supersedes the one scheduled before it, whatever road each took, so the
// next frame start undoes nothing; a reset asked for while the user's mode change waits is absorbed
// into that change.
TEST_F(WindowControllerTest, ARequestAppliedAtOnceSupersedesAScheduledOne) {
    using Call = std::function<bool(WindowController&)>;
    // One way of asking for a change, paired with what the swap chain should note. The requests
    // field is read for the rows of atOnce alone and stays empty in the other two tables.
    struct Road {
        const char* name;
        Call call;
        Texts requests; // of the road applied at once
    };
    // The row order matters: starts borrows the call of row 0 as its windowed entry. The request
    // without a display mode expects 1280x720 because that is the fullscreenMode set further down.
    const std::vector<Road> atOnce = {
        {"windowed",
         [](WindowController& c) { return c.applyWindowMode(WindowMode::WINDOWED, NO_FLAGS); },
         {"window mode 0 0"}},
        {"borderless",
         [](WindowController& c) { return c.applyWindowMode(WindowMode::BORDERLESS, NO_FLAGS); },
         {"window mode 2 0"}},
        {"fullscreen 1920x1080",
         [](WindowController& c) { return c.applyExclusiveFullscreenMode(displayMode(1920, 1080), NO_FLAGS); },
         {"fullscreen 1920x1080 0"}},
        {"fullscreen in the present mode",
         [](WindowController& c) { return c.applyExclusiveFullscreenMode(NO_FLAGS); },
         {"fullscreen 1280x720 0"}},
        {"reset", [](WindowController& c) { return c.resetDevice(NO_FLAGS); }, {"reset 1"}},
    };
    // Both rows carry FORCE_DELAY_NEXT_FRAME, so they wait even though the swap chain could change
    // at once. They cover the two kinds of waiting work, a reset and a mode change, which a later
    // reset treats differently.
    const std::vector<Road> scheduled = {
        {"a reset", [](WindowController& c) { return c.resetDevice(ModeChangeFlags::FORCE_DELAY_NEXT_FRAME); }, {}},
        {"a borderless change",
         [](WindowController& c) {
             return c.applyWindowMode(WindowMode::BORDERLESS, ModeChangeFlags::FORCE_DELAY_NEXT_FRAME);
         },
         {}},
    };
    const std::vector<Road> starts = {
        {"windowed", atOnce[0].call, {}},
        {"exclusive fullscreen at 1280x720",
         [](WindowController& c) { return c.applyExclusiveFullscreenMode(displayMode(1280, 720), NO_FLAGS); },
         {}},
    };
    controller_->setWindowedParams(WindowedParams(ari::Rect(100, 100, 900, 700), false, false, 0));
    swapChain_.resetsDevice = true;
    swapChain_.fullscreenMode = displayMode(1280, 720);
    // Two starting modes, two scheduled roads and five immediate ones give 20 combinations, all on
    // the same controller.
    for (const Road& start : starts) {
        for (const Road& first : scheduled) {
            for (const Road& then : atOnce) {
                SCOPED_TRACE(std::string("in ") + start.name + ", " + first.name + " scheduled, then " + then.name +
                             " at once");
                // The preceding pass left the window in whatever mode its immediate road chose, so
                // each pass enters its starting mode again and drains the texts before anything is
                // judged.
                start.call(*controller_);
                settle();
                takeRequests();
                EXPECT_TRUE(first.call(*controller_));
                EXPECT_TRUE(controller_->isModeChangePending());
                EXPECT_TRUE(then.call(*controller_));
                // True for one pairing, the borderless change followed by a reset, once per
                // starting mode. A scheduled reset followed by an immediate one is superseded, not
                // absorbed. The test compares the display names, so changing "reset" or "a reset"
                // in the tables changes the expectation.
                const bool absorbed = std::string(then.name) == "reset" && std::string(first.name) != "a reset";
                EXPECT_EQ(takeRequests(), absorbed ? Texts{} : then.requests);
                EXPECT_EQ(controller_->isModeChangePending(), absorbed);
                // Settling first rules out an unfinished present as the reason for an empty list:
                // nothing comes out because nothing is wanted any more.
                settle();
                frameStart();
                // In the absorbed case the change that had been waiting goes out with its own
                // flags, 2 for BORDERLESS and 4 for the delay. In the other 18 combinations the
                // immediate road has already removed it.
                EXPECT_EQ(takeRequests(), absorbed ? Texts{"window mode 2 4"} : Texts{})
                    << "the next frame start applies only what is still wanted";
                EXPECT_FALSE(controller_->isModeChangePending());
            }
        }
    }
}

// The sequence a user meets: a display change in exclusive fullscreen schedules a reset, and the
// toggle to windowed that follows at once is not undone by the next frame.
TEST_F(WindowControllerTest, AToggleAfterADisplayChangeIsNotUndoneByTheNextFrame) {
    swapChain_.resetsDevice = true;
    swapChain_.fullscreenMode = displayMode(1280, 720);
    controller_->applyExclusiveFullscreenMode(displayMode(1280, 720), NO_FLAGS);
    settle();
    takeRequests();
    // The simulated desktop announces the new 1600x900 mode to the window, and the controller
    // answers by scheduling a reset on its own. No call on the controller is made for it here.
    desktop::changeDisplayModeForTesting(desktop::primaryMonitor(), 1600, 900, 32);
    EXPECT_TRUE(controller_->isModeChangePending()) << "the display change schedules a reset";
    // From exclusive fullscreen the toggle gives WINDOWED, shown by the 0 in the next text. Being
    // applied at once, it takes the display change's reset off the list; otherwise the next frame
    // could put the window back into fullscreen.
    EXPECT_TRUE(controller_->applyWindowMode(controller_->getToggledWindowMode(), NO_FLAGS));
    EXPECT_EQ(takeRequests(), Texts{"window mode 0 0"});
    settle();
    frameStart();
    EXPECT_EQ(takeRequests(), Texts{});
    EXPECT_TRUE(controller_->isWindowed());
}

// Three frame starts with growing readiness: with the present unsettled nothing happens, with a
// swap chain that cannot change the desktop resolution alone is restored, and with both ready the
// request goes out.
TEST_F(WindowControllerTest, FrameStartsThatAreNotReadyKeepTheRequest) {
    controller_->setNeedsDesktopResolutionReset(true);
    swapChain_.BeforeDeviceModeChange.raise(swapChain_, BeforeDeviceModeChangeEventArgs(WindowMode::WINDOWED, 0, 0));
    // The device reset is over but settle() has not been called, so this frame start still counts
    // as too early, even for the desktop resolution reset, which needs no swap chain.
    swapChain_.AfterDeviceReset.raise(swapChain_, AfterDeviceResetEventArgs(true));
    frameStart();
    EXPECT_EQ(desktop::displaySettingsResets(), 0) << "nothing at all before the present settles";
    EXPECT_TRUE(controller_->needsDesktopResolutionReset());
    settle();

    EXPECT_TRUE(controller_->applyWindowMode(WindowMode::BORDERLESS, ModeChangeFlags::FORCE_DELAY_NEXT_FRAME));
    // Separates the two jobs of a frame start. The desktop reset goes ahead and its count rises
    // from 0 to 1, while the mode change stays in place for the next frame with its flags
    // unchanged.
    swapChain_.canChangeNow = false;
    frameStart();
    EXPECT_TRUE(controller_->isModeChangePending()) << "a swap chain that cannot change keeps it for later";
    EXPECT_EQ(desktop::displaySettingsResets(), 1) << "the desktop resolution is still restored";
    swapChain_.canChangeNow = true;
    frameStart();
    EXPECT_EQ(takeRequests(), Texts{"window mode 2 4"});
}

// Readiness depends on the mode. A windowed window may lose activation and still be ready, a
// minimised one is not, and in exclusive fullscreen losing activation is enough.
TEST_F(WindowControllerTest, ActivationDecidesWhetherTheWindowIsReady) {
    desktop::userDeactivate();
    EXPECT_TRUE(controller_->isWindowReady()) << "windowed: only minimising counts";
    desktop::userMinimize(window_.getWindowHandle());
    EXPECT_FALSE(controller_->isWindowReady());
    desktop::userRestore(window_.getWindowHandle());
    // Brings back the activation given up at the start of the test, so that the deactivation in
    // exclusive fullscreen further down is a real change.
    desktop::userActivate(window_.getWindowHandle());
    EXPECT_TRUE(controller_->isWindowReady());
    swapChain_.raiseModeChange(WindowMode::WINDOWED, WindowMode::EXCLUSIVE_FULLSCREEN, 1920, 1080);
    desktop::userDeactivate();
    EXPECT_FALSE(controller_->isWindowReady()) << "exclusive fullscreen: inactive is not ready";
}

TEST_F(WindowControllerTest, SizeMovesAreExtendedWithTheAreaOfTheLastModeChange) {
    // Turns an event into a short text with two left edges, the state of the drag and its kind.
    // "100 200 going on move" reads: client area at 100 at the last mode change, at 200 now,
    // button still held, size unchanged.
    struct Spy {
        Texts seen;
        void extended(WindowController&, const SizeMoveExtendedEventArgs& a) {
            seen.push_back(std::to_string(a.lastModeChangeClientArea.left_) + " " +
                           std::to_string(a.newClientArea.left_) + (a.isSizeMoveFinished ? " finished" : " going on") +
                           (a.isMoveOnly() ? " move" : "") + (a.isResize() ? " resize" : ""));
        }
    } spy;
    subscribe<&Spy::extended>(controller_->SizeMoveExtended, &spy);
    controller_->initialize(WindowedParams(window_.getClientArea(), false, false, 0), FullscreenParams(),
                            BorderlessParams());
    // A change from windowed to windowed moves nothing, but it makes the present area, left edge
    // 100, the one that later size-moves are compared with.
    swapChain_.raiseModeChange(WindowMode::WINDOWED, WindowMode::WINDOWED, 0, 0);
    const platform::win32::HWND hwnd = window_.getWindowHandle();
    platform::win32::RECT frame;
    ASSERT_TRUE(platform::win32::GetWindowRect(hwnd, &frame));
    desktop::userBeginSizeMove(hwnd);
    // Both vertical edges shift by 100 and the size stays, so the event must report a move and no
    // resize. The rectangle is the outer window frame; the client area's left edge goes from 100
    // to 200 with it.
    desktop::userSizeMove(hwnd, desktop::Rect{frame.left + 100, frame.top, frame.right + 100, frame.bottom});
    // Lets the window notice its new place and raise the event in mid-drag. The listener hears of
    // the move here, but the windowed parameters keep 100 until the drag has ended.
    window_.checkSizeMove();
    EXPECT_EQ(controller_->getWindowedState().getParams().clientArea_.left_, 100) << "not during the drag";
    desktop::userEndSizeMove(hwnd);
    window_.checkSizeMove();
    EXPECT_EQ(controller_->getWindowedState().getParams().clientArea_.left_, 200);
    // The first area stays at 100 in both texts: it is the baseline of the last mode change, not
    // the place before the latest step.
    EXPECT_EQ(spy.seen, (Texts{"100 200 going on move", "100 200 finished move"}));
}

// Scheduling reported true, so the later failure has no caller to return to and is told through
// the log. The request is dropped and not tried again at the next frame, and the window mode is
// unchanged.
TEST_F(WindowControllerTest, AFailedScheduledChangeIsAnErrorAndLeavesNothingPending) {
    EXPECT_TRUE(controller_->applyWindowMode(WindowMode::BORDERLESS, ModeChangeFlags::FORCE_DELAY_NEXT_FRAME));
    swapChain_.succeed = false;
    // Created right before the frame start and listening from WARNING upwards, so the exact match
    // below also shows that the failure writes one line and no further warning.
    meshfold::testing::LogCapture log(ZQ::LogLevel::WARNING, "%l: %v");
    frameStart();
    EXPECT_EQ(log.lines(), Texts{"ERROR: ZQ::Windowing::WindowController::handleFrameStartingEvent: Scheduled mode "
                                 "change failed!\n"});
    EXPECT_FALSE(controller_->isModeChangePending());
    EXPECT_TRUE(controller_->isWindowed());
}

// Not being ready stops the mode change but not the fullscreen state's own step at a frame start.
// That step has to run, or a window that lost the focus would stay in DEFOCUSING.
TEST_F(WindowControllerTest, AMinimisedWindowKeepsTheRequestButTheStateStillSeesTheFrame) {
    swapChain_.raiseModeChange(WindowMode::WINDOWED, WindowMode::EXCLUSIVE_FULLSCREEN, 1920, 1080);
    EXPECT_TRUE(controller_->applyWindowMode(WindowMode::BORDERLESS, ModeChangeFlags::FORCE_DELAY_NEXT_FRAME));
    desktop::userDeactivate();
    EXPECT_FALSE(controller_->isWindowReady()) << "exclusive fullscreen needs activation";
    EXPECT_EQ(focus(), "DEFOCUSING");
    // Finishes what the deactivation began: the state goes from DEFOCUSING to DEFOCUSED, the
    // window is minimised and the device state is left. That last step is the one text noted, and
    // the borderless change keeps waiting.
    frameStart();
    EXPECT_EQ(focus(), "DEFOCUSED") << "the state's frame start ran with no mode change";
    EXPECT_TRUE(window_.isMinimized());
    EXPECT_TRUE(controller_->isModeChangePending());
    EXPECT_EQ(takeRequests(), Texts{"leave device state"});
}

TEST_F(WindowControllerTest, ConstraintsArePinnedDuringATransitionAndRestoredAfterIt) {
    // Reads the window's constraints from inside BeforeDeviceReset, in the middle of the
    // transition. Once applyWindowMode has returned, the user's constraints are back and the
    // pinned ones can no longer be seen.
    struct Spy {
        Window* window;
        Texts seen;
        void beforeReset(SwapChainInterface&, const BeforeDeviceResetEventArgs&) {
            const WindowConstraints& c = window->getWindowConstraints();
            seen.push_back(std::to_string(c.minimumWidth_) + "x" + std::to_string(c.minimumHeight_) + " " +
                           std::to_string(c.maximumWidth_) + "x" + std::to_string(c.maximumHeight_) + " at " +
                           std::to_string(c.maximumTopLeftX_) + "," + std::to_string(c.maximumTopLeftY_));
        }
    } spy{&window_, {}};
    subscribe<&Spy::beforeReset>(swapChain_.BeforeDeviceReset, &spy);
    // A minimum of 640x480 with a free position serves as the user's own setting. It differs from
    // the pinned values in size and position, so the checks at the end can tell restored from left
    // over.
    const WindowConstraints user(640, 480, 0, 0, UNCONSTRAINED_POSITION, UNCONSTRAINED_POSITION);
    window_.setWindowConstraints(user);
    controller_->setBorderlessParams(borderlessFixedSizeParams(1280, 720, 1));
    swapChain_.resetsDevice = true;
    controller_->applyWindowMode(WindowMode::BORDERLESS, NO_FLAGS);
    // Minimum and maximum are both the target size, so the window cannot take another. The corner
    // centres 1280x720 on monitor 1, which spans 1920 to 3840 across and 0 to 1080 down: 1920 +
    // (1920 - 1280) / 2 = 2240 and (1080 - 720) / 2 = 160.
    EXPECT_EQ(spy.seen, Texts{"1280x720 1280x720 at 2240,160"});
    EXPECT_EQ(window_.getWindowConstraints().minimumWidth_, 640);
    EXPECT_EQ(window_.getWindowConstraints().maximumTopLeftX_, UNCONSTRAINED_POSITION);
    // The spy is local while the swap chain belongs to the fixture, so the delegate must go before
    // the function returns. remove() takes the object and the function separately; an equal
    // delegate is made just to obtain the function part.
    swapChain_.BeforeDeviceReset.remove(
        &spy,
        ZQ::Event<SwapChainInterface, BeforeDeviceResetEventArgs>::Delegate::make<&Spy::beforeReset>(&spy).function);
}

// The pinned constraints bound what the window system lets a move do while the transition runs:
// the system asks a window for its limits on a move only when it is overlapped or has a sizing
// border, so they hold a windowed window to the target size, and a borderless (popup) window is
// moved as asked.
TEST_F(WindowControllerTest, PinnedConstraintsHoldAMoveToTheTargetSize) {
    // Tries to shrink the window to 300x200 from inside the transition and keeps the client area
    // that results. The attempt has to come from BeforeDeviceReset, because the constraints are
    // pinned while the transition runs.
    struct Spy {
        Window* window;
        ari::Rect seen;
        void beforeReset(SwapChainInterface&, const BeforeDeviceResetEventArgs&) {
            const platform::win32::HWND hwnd = static_cast<Win32Window*>(window)->getWindowHandle();
            // SWP_NOMOVE and SWP_NOZORDER make the system ignore the zero position and the zero
            // insert-after handle, so this is purely a change of size.
            platform::win32::SetWindowPos(hwnd, 0, 0, 0, 300, 200,
                                          platform::win32::SWP_NOZORDER | platform::win32::SWP_NOMOVE);
            // Without this check getClientArea() could still give the area from before
            // SetWindowPos.
            window->checkSizeMove();
            seen = window->getClientArea();
        }
    } spy{&window_, {}};
    subscribe<&Spy::beforeReset>(swapChain_.BeforeDeviceReset, &spy);
    struct Case {
        const char* what;
        WindowMode mode;
        int32_t width;
        int32_t height;
    } cases[] = {
        {"windowed: the shrinking move is held to the pinned size", WindowMode::WINDOWED, 1280, 720},
        {"borderless: the system asks a popup for no limits", WindowMode::BORDERLESS, 300, 200},
    };
    // 3520 - 2240 = 1280 and 880 - 160 = 720: the windowed target is the same place and size on
    // monitor 1 as the borderless one. The two cases then differ in the window style alone, and so
    // does what the system lets the move do.
    controller_->setWindowedParams(WindowedParams(ari::Rect(2240, 160, 3520, 880), false, false, 1));
    controller_->setBorderlessParams(borderlessFixedSizeParams(1280, 720, 1));
    swapChain_.resetsDevice = true;
    for (const Case& c : cases) {
        controller_->applyWindowMode(c.mode, NO_FLAGS);
        EXPECT_EQ(spy.seen.getWidth(), c.width) << c.what;
        EXPECT_EQ(spy.seen.getHeight(), c.height) << c.what;
    }
    swapChain_.BeforeDeviceReset.remove(
        &spy,
        ZQ::Event<SwapChainInterface, BeforeDeviceResetEventArgs>::Delegate::make<&Spy::beforeReset>(&spy).function);
}

// The user's round on the two monitors, with a swap chain that resets its device for every request.
TEST_F(WindowControllerTest, WindowedBorderlessExclusiveFullscreenAwayAndBack) {
    swapChain_.resetsDevice = true;
    swapChain_.fullscreenMode = displayMode(1920, 1080);
    controller_->setBorderlessParams(borderlessFixedSizeParams(1280, 720, 1));
    Texts seen;
    auto note = [&] {
        // Brings the window's own idea of its place up to date first, so the area checks that
        // follow a note read the new placement.
        window_.checkSizeMove();
        seen.push_back(std::string(getWindowModeName(controller_->getCurrentWindowMode())) + " " +
                       describe(controller_->getCurrentState(), false) + " focus " + focus() +
                       (window_.isMinimized() ? " minimised" : ""));
    };
    EXPECT_TRUE(controller_->applyWindowMode(WindowMode::BORDERLESS, NO_FLAGS));
    note();
    EXPECT_EQ(window_.getClientArea(), ari::Rect(2240, 160, 3520, 880));
    // No display mode is given, so the swap chain's present one is used, which gives "fullscreen
    // 1920x1080 0". The window also leaves monitor 1, where the borderless area was, for the
    // device's output at the origin.
    EXPECT_TRUE(controller_->applyExclusiveFullscreenMode(NO_FLAGS));
    note();
    EXPECT_EQ(window_.getClientArea(), ari::Rect(0, 0, 1920, 1080));

    // Losing activation merely starts the loss of focus. The frame start completes it: the window
    // is minimised and the desktop's resolution is restored, which also clears the flag asking for
    // it.
    desktop::userDeactivate();
    settle();
    frameStart();
    note();
    EXPECT_EQ(desktop::displaySettingsResets(), 1) << "the desktop's own mode came back";
    EXPECT_FALSE(controller_->needsDesktopResolutionReset());

    // Restoring and activating take the state to REFOCUSING, and it needs another frame start to
    // become FOCUSED again.
    desktop::userRestore(window_.getWindowHandle());
    desktop::userActivate(window_.getWindowHandle());
    EXPECT_EQ(focus(), "REFOCUSING");
    frameStart();
    note();
    // Losing and regaining the focus leaves and enters the device state; it asks for no second
    // fullscreen change. The first two texts are the two mode requests made above.
    EXPECT_EQ(takeRequests(),
              (Texts{"window mode 2 0", "fullscreen 1920x1080 0", "leave device state", "enter device state"}));
    EXPECT_EQ(seen, (Texts{
                        "BORDERLESS [WINDOWED_FIXED_SIZE] monitor[1] (0,0):(1280,720) [1280x720] focus FOCUSED",
                        "EXCLUSIVE_FULLSCREEN [FOCUSED] [1920x1080] focus FOCUSED",
                        "EXCLUSIVE_FULLSCREEN [DEFOCUSED] [1920x1080] focus DEFOCUSED minimised",
                        "EXCLUSIVE_FULLSCREEN [FOCUSED] [1920x1080] focus FOCUSED",
                    }));

    EXPECT_EQ(controller_->getToggledWindowMode(), WindowMode::WINDOWED);
    controller_->applyWindowMode(controller_->getToggledWindowMode(), NO_FLAGS);
    EXPECT_TRUE(controller_->isWindowed());
    // Going back to windowed makes the mode just left the target of the next toggle.
    EXPECT_EQ(controller_->getToggledWindowMode(), WindowMode::EXCLUSIVE_FULLSCREEN) << "the mode that was left";
    // The first reset came from the loss of focus and this second one from leaving exclusive
    // fullscreen, so the desktop gets its own mode back on both ways out.
    EXPECT_EQ(desktop::displaySettingsResets(), 2) << "leaving exclusive fullscreen";
}

// The toggle gives the preferred mode when windowed and WINDOWED otherwise. A mode actually left
// overrides the preference set by hand: after a visit to borderless, EXCLUSIVE_FULLSCREEN is
// forgotten.
TEST_F(WindowControllerTest, TheTogglePreferenceRemembersTheFullscreenModeLeft) {
    swapChain_.resetsDevice = true;
    EXPECT_EQ(controller_->getToggledWindowMode(), WindowMode::BORDERLESS);
    controller_->setUserPreferredFullscreenToggleMode(WindowMode::EXCLUSIVE_FULLSCREEN);
    EXPECT_EQ(controller_->getToggledWindowMode(), WindowMode::EXCLUSIVE_FULLSCREEN);
    controller_->applyWindowMode(WindowMode::BORDERLESS, NO_FLAGS);
    EXPECT_EQ(controller_->getToggledWindowMode(), WindowMode::WINDOWED);
    controller_->applyWindowMode(WindowMode::WINDOWED, NO_FLAGS);
    EXPECT_EQ(controller_->getToggledWindowMode(), WindowMode::BORDERLESS);
    // For borderless the behaviour decides whether the window counts as windowed. For exclusive
    // fullscreen it has no say: a fixed-size behaviour still gives false.
    EXPECT_TRUE(
        WindowController::isWindowedBehaviour(WindowMode::BORDERLESS, BorderlessBehaviour::WINDOWED_UNCONSTRAINED));
    EXPECT_FALSE(WindowController::isWindowedBehaviour(WindowMode::BORDERLESS, BorderlessBehaviour::FULLSCREEN));
    EXPECT_FALSE(WindowController::isWindowedBehaviour(WindowMode::EXCLUSIVE_FULLSCREEN,
                                                       BorderlessBehaviour::WINDOWED_FIXED_SIZE));
}

TEST_F(WindowControllerTest, MonitorIndicesAndTheirEvents) {
    struct Spy {
        std::vector<uint32_t> indices;
        void changed(WindowController&, const MonitorIndexChangedEventArgs& a) { indices.push_back(a.monitorIndex); }
    } spy;
    subscribe<&Spy::changed>(controller_->MonitorIndexChanged, &spy);
    EXPECT_TRUE(controller_->setMonitorIndex(WindowMode::BORDERLESS, 1));
    // Setting the same index again is a success, not an error, but it is no change either: the
    // list still has one entry afterwards.
    EXPECT_TRUE(controller_->setMonitorIndex(WindowMode::BORDERLESS, 1));
    EXPECT_EQ(spy.indices, std::vector<uint32_t>{1}) << "an index already preferred raises nothing";
    EXPECT_EQ(controller_->getMonitorIndex(WindowMode::BORDERLESS), 1);
    // With the preference on monitor 1 the borderless area is that whole monitor, from 1920 to
    // 3840 across, although the window itself is still on the primary one.
    EXPECT_EQ(controller_->calculateNextClientArea(WindowMode::BORDERLESS), ari::Rect(1920, 0, 3840, 1080));

    const platform::win32::HWND hwnd = window_.getWindowHandle();
    desktop::userBeginSizeMove(hwnd);
    // The new rectangle lies wholly to the right of x = 1920, so after the drag the window belongs
    // to monitor 1. The windowed state's preference follows it there without any call to
    // setMonitorIndex.
    desktop::userSizeMove(hwnd, desktop::Rect{2000, 100, 2816, 739});
    desktop::userEndSizeMove(hwnd);
    window_.checkSizeMove();
    EXPECT_EQ(spy.indices.back(), 1u) << "the window moved onto monitor 1";
    EXPECT_EQ(controller_->getWindowedState().getMonitorPreference(), MonitorPreference(1));
    EXPECT_EQ(controller_->getCurrentClientArea(), window_.getClientArea());
}

// A display change, or a work-area change that alters the mode's area, waits for the next frame as
// a device reset. A fixed-size window merely moves, so it is placed at once and nothing is
// scheduled.
TEST_F(WindowControllerTest, DisplayAndWorkAreaChangesResetTheDeviceAtTheNextFrame) {
    swapChain_.resetsDevice = true;
    controller_->applyWindowMode(WindowMode::BORDERLESS, NO_FLAGS);
    takeRequests();
    settle();
    desktop::changeDisplayModeForTesting(desktop::primaryMonitor(), 1600, 900, 32);
    EXPECT_TRUE(controller_->isModeChangePending());
    EXPECT_TRUE(swapChain_.requests.empty());
    frameStart();
    // A scheduled reset goes out as the present mode asked for again: 2 for BORDERLESS, 4 for the
    // delay flag.
    EXPECT_EQ(takeRequests(), Texts{"window mode 2 4"});

    controller_->setBorderlessParams(borderlessWorkAreaMaximizedParams(-1));
    settle();
    // The bottom 100 rows of the 1600x900 monitor are taken out of the work area. A work-area
    // window has to change its size for that, which needs a device reset.
    desktop::setWorkAreaForTesting(desktop::primaryMonitor(), desktop::Rect{0, 0, 1600, 800});
    EXPECT_TRUE(controller_->isModeChangePending()) << "the work area of a work-area window changed";
    frameStart();
    takeRequests();

    controller_->setBorderlessParams(borderlessFixedSizeParams(1280, 720, 0));
    controller_->resetDevice(NO_FLAGS);
    window_.checkSizeMove();
    // The fixed size is centred in the work area of 1600x800, not in the monitor: (1600 - 1280) /
    // 2 = 160 and (800 - 720) / 2 = 40. The full height of 900 would have given 90.
    EXPECT_EQ(window_.getClientArea(), ari::Rect(160, 40, 1440, 760));
    // A work area 60 rows higher moves the centre down by 30: (860 - 720) / 2 = 70. The size stays
    // 1280x720, so no reset is needed.
    desktop::setWorkAreaForTesting(desktop::primaryMonitor(), desktop::Rect{0, 0, 1600, 860});
    window_.checkSizeMove();
    EXPECT_EQ(window_.getClientArea(), ari::Rect(160, 70, 1440, 790)) << "a fixed size is recentred at once";
    EXPECT_FALSE(controller_->isModeChangePending());
}

// The changes the system announces to the window on its own: a work area, a display mode, a new
// monitor, a monitor's DPI, and the user dragging the window.
std::vector<std::function<void()>> systemChanges(Win32Window& window) {
    // Callers pick entries by index, and a test suite below counts them as Range(0, 5), so an
    // added entry needs that range widened. The last closure keeps a reference to the window,
    // which must outlive the list.
    const desktop::WindowHandle hwnd = window.getWindowHandle();
    return {
        [] {
            desktop::setWorkAreaForTesting(desktop::primaryMonitor(), desktop::Rect{0, 0, 1920, 1000});
        },
        [] { desktop::changeDisplayModeForTesting(desktop::primaryMonitor(), 1600, 900, 32); },
        [] {
            desktop::addMonitorForTesting(desktop::MonitorInfo{{-1280, 0, 0, 1024}, {-1280, 0, 0, 984}, 96});
        },
        [] { desktop::changeMonitorDpiForTesting(desktop::primaryMonitor(), 120); },
        [&window, hwnd] {
            // The placement is checked once in mid-drag and once after its end, so a listener
            // meets both the unfinished and the finished size-move.
            desktop::userBeginSizeMove(hwnd);
            desktop::userSizeMove(hwnd, desktop::Rect{200, 150, 1016, 789});
            window.checkSizeMove();
            desktop::userEndSizeMove(hwnd);
            window.checkSizeMove();
        },
    };
}

// Until the renderer has added its adapter outputs (or when it found none) the controller tracks no
// monitor, while the window already hears the system: each change is taken without a monitor to
// refresh, and nothing is asked of the swap chain.
TEST_F(WindowControllerTest, SystemChangesBeforeAnyMonitorIsTracked) {
    // The fixture's controller gives way to a new one on the same window. describeMonitors() is
    // not called for it, so its tracker holds no record.
    controller_ = windowing_test::makeTestController(window_);
    controller_->attachSwapChainInterface(swapChain_);
    settle();
    for (const auto& change : systemChanges(window_)) {
        change();
        // A reset may be scheduled instead of asked for at once, so a frame start follows each
        // change and would bring a waiting one out.
        frameStart();
        EXPECT_FALSE(controller_->isModeChangePending());
        EXPECT_EQ(takeRequests(), Texts{});
    }
}

// Before any renderer has found an output (a first start-up on a device that lists none) the tracker
// holds no record. Every road of the window states answers that: no monitor index, and the window
// kept where it is. The first parameter is the mode the window is in (windowed, borderless over the
// whole monitor, borderless of a fixed size, exclusive fullscreen); the second whether the renderer's
// swap chain is still coupled or has gone. Each entry runs in that mode, whatever the one before did.
class AnEmptyTrackerTest : public WindowControllerTest, public ::testing::WithParamInterface<std::tuple<int, bool>> {};

TEST_P(AnEmptyTrackerTest, EveryRoadKeepsTheWindowWhereItIs) {
    const auto [mode, coupled] = GetParam();
    // One use of the controller and what may be expected of it. keepsThePlace is switched off for
    // entries that move the window themselves, and needsTheSwapChain marks those whose requests
    // would be refused without an interface.
    struct Entry {
        const char* name;
        std::function<void(TestController&, Win32Window&)> run;
        bool keepsThePlace = true;
        bool needsTheSwapChain = false;
    };
    const WindowMode modes[] = {WindowMode::WINDOWED, WindowMode::BORDERLESS, WindowMode::EXCLUSIVE_FULLSCREEN};
    const std::vector<Entry> entries = {
        {"the monitor of each mode",
         [&](TestController& c, Win32Window&) {
             for (const WindowMode m : modes)
                 EXPECT_FALSE(c.getMonitorIndex(m).has_value()) << static_cast<int>(m);
         }},
        {"the next area of each mode",
         [&](TestController& c, Win32Window& w) {
             // For the other modes it is enough that the call returns without a record to read.
             // The windowed area comes from the parameters, and for fullscreen just the corner is
             // compared with the window's, as the size is the mode's own.
             for (const WindowMode m : modes)
                 c.calculateNextClientArea(m);
             EXPECT_EQ(c.calculateNextClientArea(WindowMode::WINDOWED), c.getWindowedState().getParams().clientArea_);
             const ari::Rect fullscreen = c.calculateNextClientArea(WindowMode::EXCLUSIVE_FULLSCREEN);
             EXPECT_EQ(fullscreen.left_, w.getClientArea().left_);
             EXPECT_EQ(fullscreen.top_, w.getClientArea().top_);
         }},
        {"the current area",
         [](TestController& c, Win32Window& w) {
             const ari::Rect area = c.getCurrentClientArea();
             EXPECT_EQ(area.left_, w.getClientArea().left_);
             EXPECT_EQ(area.top_, w.getClientArea().top_);
         }},
        {"the window's monitor followed", [](TestController& c, Win32Window&) { c.updateMonitorIndex(); }},
        {"the frame's offsets",
         [](TestController& c, Win32Window&) {
             ari::Rect offsets;
             // -1 names no particular monitor and 1 names one that has no record. The frame still
             // has a width in the first case; the second call merely has to return.
             c.getNonClientAreaBorderOffsets(offsets, -1);
             EXPECT_GT(offsets.right_, 0);
             c.getNonClientAreaBorderOffsets(offsets, 1);
         }},
        {"a place by a monitor index",
         [](TestController& c, Win32Window&) {
             // The rectangle lies far to the left of the desktop. With no record 1 to place it by,
             // it comes back unchanged and is not pulled to some other position.
             const ari::Rect rect(-5000, 0, -4200, 600);
             EXPECT_EQ(WindowedState::recalculatePositionFromMonitorIndex(c, rect, 1), rect);
         }},
        {"the system's messages, each followed by a frame",
         [this](TestController&, Win32Window& w) {
             for (const auto& change : systemChanges(w)) {
                 change();
                 frameStart();
             }
             desktop::userMinimize(w.getWindowHandle());
             desktop::userRestore(w.getWindowHandle());
             desktop::userDeactivate();
             desktop::userActivate(w.getWindowHandle());
             w.checkSizeMove();
             frameStart();
         },
         false},
        {"the states' descriptions applied",
         [&](TestController& c, Win32Window&) {
             for (const WindowMode m : modes)
                 c.windowState(m).applyWindowDesc(c, c.windowState(m).calculateNextDesc(c));
         },
         false},
        {"initialised again with its own parameters",
         [](TestController& c, Win32Window& w) {
             // The controller is given its own parameters back, so the expected area is copied out
             // before the call and not read from the controller afterwards.
             const ari::Rect windowed = c.getWindowedState().getParams().clientArea_;
             c.initialize(c.getWindowedState().getParams(), c.getFullscreenState().getParams(),
                          c.getBorderlessState().getParams());
             EXPECT_EQ(w.getClientArea(), windowed);
         },
         false},
        {"resized to a restored windowed area",
         [](TestController& c, Win32Window&) {
             c.transitionToRestoredWindowedStateAndResize(1024, 768);
             EXPECT_EQ(c.getWindowedState().getParams().clientArea_.getWidth(), 1024);
             EXPECT_EQ(c.getWindowedState().getParams().clientArea_.getHeight(), 768);
         },
         false, true},
        {"each mode asked for",
         [](TestController& c, Win32Window&) {
             // Four requests in a row, each reported as successful although no monitor is known.
             // The last one returns the controller to windowed mode.
             EXPECT_TRUE(c.applyWindowMode(WindowMode::BORDERLESS, NO_FLAGS));
             EXPECT_TRUE(c.applyExclusiveFullscreenMode(displayMode(1280, 720), NO_FLAGS));
             EXPECT_TRUE(c.resetDevice(NO_FLAGS));
             EXPECT_TRUE(c.applyWindowMode(WindowMode::WINDOWED, NO_FLAGS));
         },
         false, true},
    };
    // Indexed by the first test parameter, so the order must match the modes listed above the
    // fixture. The two borderless entries set their parameters first, because the request takes
    // its area from them.
    const std::function<void()> enter[] = {
        [this] { controller_->applyWindowMode(WindowMode::WINDOWED, NO_FLAGS); },
        [this] {
            controller_->setBorderlessParams(borderlessFullscreenParams(-1));
            controller_->applyWindowMode(WindowMode::BORDERLESS, NO_FLAGS);
        },
        [this] {
            controller_->setBorderlessParams(borderlessFixedSizeParams(1280, 720, 0));
            controller_->applyWindowMode(WindowMode::BORDERLESS, NO_FLAGS);
        },
        [this] { controller_->applyExclusiveFullscreenMode(displayMode(1920, 1080), NO_FLAGS); },
    };
    controller_ = windowing_test::makeTestController(window_);
    controller_->attachSwapChainInterface(swapChain_);
    // Prefers monitor 1 on purpose: with an empty tracker this index names no record, so roads
    // that go by the preference have to cope with it.
    controller_->setWindowedParams(WindowedParams(window_.getClientArea(), false, false, 1));
    swapChain_.resetsDevice = true;
    // Without a running device there is no output to take the fullscreen place from either, so the
    // controller is left with its preference and the window itself.
    swapChain_.deviceInitialized = false;
    settle();
    for (const Entry& entry : entries) {
        if (entry.needsTheSwapChain && !coupled)
            continue;
        SCOPED_TRACE(entry.name);
        // In the uncoupled variant the previous entry ended with the interface gone. It is
        // attached again because entering a mode is a request, and those are refused without an
        // interface.
        if (!controller_->hasSwapChainInterface())
            controller_->attachSwapChainInterface(swapChain_);
        enter[mode]();
        // Comes after the mode was entered and before the entry runs, so the entry finds the
        // controller in that mode with its swap chain gone.
        if (!coupled)
            swapChain_.announceDestruction();
        takeRequests();
        const ari::Rect before = window_.getClientArea();
        entry.run(*controller_, window_);
        // The system changes include an added monitor, yet the tracker stays empty: announcements
        // from the desktop create no record.
        EXPECT_EQ(controller_->getMonitorTracker().getNumMonitors(), 0);
        if (entry.keepsThePlace) {
            EXPECT_EQ(window_.getClientArea(), before);
        }
    }
}

// Four modes with and without the swap chain make eight runs. The upper bound 4 has to match the
// length of the enter table.
INSTANTIATE_TEST_SUITE_P(ModesWithAndWithoutTheSwapChain, AnEmptyTrackerTest,
                         ::testing::Combine(::testing::Range(0, 4), ::testing::Bool()));

// After the renderer has shut down the controller lives on without a swap chain until the window
// goes, in whichever mode it was left (the first parameter: windowed, borderless over the work area,
// borderless of a fixed size, exclusive fullscreen); each system change (the second) is then taken
// without a device to reset.
class SystemChangesAfterTheSwapChainWentTest : public WindowControllerTest,
                                               public ::testing::WithParamInterface<std::tuple<int, int>> {};

// The mode is entered while the interface is still there, then the interface announces its end,
// and one system change follows. Neither a waiting reset nor a noted request may come from it.
TEST_P(SystemChangesAfterTheSwapChainWentTest, AskNothingOfIt) {
    const std::function<void()> modes[] = {
        [] {},
        [this] {
            controller_->setBorderlessParams(borderlessWorkAreaMaximizedParams(-1));
            controller_->applyWindowMode(WindowMode::BORDERLESS, NO_FLAGS);
        },
        [this] {
            controller_->setBorderlessParams(borderlessFixedSizeParams(1280, 720, 0));
            controller_->applyWindowMode(WindowMode::BORDERLESS, NO_FLAGS);
        },
        [this] { controller_->applyExclusiveFullscreenMode(displayMode(1920, 1080), NO_FLAGS); },
    };
    const auto [mode, change] = GetParam();
    swapChain_.resetsDevice = true;
    modes[mode]();
    swapChain_.announceDestruction();
    takeRequests();
    // The list is built anew for this run and a single entry is called, so the changes do not pile
    // up on one another here.
    systemChanges(window_)[static_cast<size_t>(change)]();
    EXPECT_FALSE(controller_->isModeChangePending());
    EXPECT_EQ(takeRequests(), Texts{});
}

// Four modes times five changes, 20 runs; the second range is the number of entries
// systemChanges() returns.
INSTANTIATE_TEST_SUITE_P(ModesAndChanges, SystemChangesAfterTheSwapChainWentTest,
                         ::testing::Combine(::testing::Range(0, 4), ::testing::Range(0, 5)));

// A swap-chain interface deleted while its controller lives, without any notice from its owner:
// its destructor uncouples both sides, so every system change and the controller's own end touch
// nothing of it.
TEST_F(WindowControllerTest, ASwapChainDeletedFirstLeavesNothingBehind) {
    for (size_t change = 0; change < systemChanges(window_).size(); ++change) {
        SCOPED_TRACE(change);
        // A second controller on the same window, next to the fixture's own. A fresh pair per
        // change means each change meets a controller whose interface has just been deleted.
        auto other = windowing_test::makeTestController(window_);
        auto chain = std::make_unique<windowing_test::FakeSwapChain>();
        other->attachSwapChainInterface(*chain);
        chain.reset();
        EXPECT_FALSE(other->hasSwapChainInterface());
        systemChanges(window_)[change]();
        // The controller ends after its swap chain, so its destructor must not try to unsubscribe
        // from an object that no longer exists.
        other.reset();
    }
}

// The event is passed on when two conditions hold together: the mode is exclusive fullscreen and
// the swap chain does not suppress it. Of the three raises, the windowed and the suppressed one
// are dropped, which leaves a count of 1.
TEST_F(WindowControllerTest, FrameCompletionInExclusiveFullscreen) {
    struct Spy {
        int count = 0;
        void completed(WindowController&, const FullscreenFrameCompletedEventArgs&) { ++count; }
    } spy;
    subscribe<&Spy::completed>(controller_->FullscreenFrameCompleted, &spy);
    swapChain_.FrameCompleted.raise(swapChain_, FrameCompletedEventArgs{});
    EXPECT_EQ(spy.count, 0) << "windowed";
    swapChain_.raiseModeChange(WindowMode::WINDOWED, WindowMode::EXCLUSIVE_FULLSCREEN, 1920, 1080);
    swapChain_.FrameCompleted.raise(swapChain_, FrameCompletedEventArgs{});
    swapChain_.frameCompletionSuppressed = true;
    swapChain_.FrameCompleted.raise(swapChain_, FrameCompletedEventArgs{});
    EXPECT_EQ(spy.count, 1);
}

// The events are raised after the controller's end to show that no delegate still leads to it. The
// two lists are then checked for being empty, on the swap chain's side and on the window's.
TEST_F(WindowControllerTest, ADestroyedControllerHearsNoMoreOfTheSwapChain) {
    controller_.reset();
    frameStart();
    swapChain_.raiseModeChange(WindowMode::WINDOWED, WindowMode::BORDERLESS, 0, 0);
    EXPECT_TRUE(swapChain_.FrameStarting.empty());
    EXPECT_TRUE(window_.SizeMove.empty());
}

TEST_F(WindowControllerTest, ASwapChainThatOutlivesItsControllerCanBeAttachedAgain) {
    controller_.reset();
    EXPECT_FALSE(swapChain_.hasWindowController()) << "no pointer to the destroyed controller is kept";
    const std::unique_ptr<TestController> next = windowing_test::makeTestController(window_);
    next->attachSwapChainInterface(swapChain_);
    // Compares addresses, so it fails if the interface still answers with the earlier controller
    // or with none.
    EXPECT_EQ(&swapChain_.windowController(ZQ::Windowing::OnMainThread::here()), next.get());
}

// A controller whose own part moves its window while it is being made (as a window procedure
// reached from a derived constructor would) and records, for each size-move the controller passes
// on, whether that part was whole. Made only by WindowController::make: `MovesItsWindowWhileMade
// probe(window)` and `std::make_unique<MovesItsWindowWhileMade>(...)` do not compile, as no Making can
// be had outside it.
class MovesItsWindowWhileMade final : public Win32WindowController {
public:
    // followAndMove() runs while moved_ is being initialised, before the constructor's body.
    // whole_ is still false then, which makes a move that arrives too early recognisable in the
    // record.
    MovesItsWindowWhileMade(const Making& making, Window& window)
        : Win32WindowController(making, std::make_unique<windowing_test::DesktopTracker>()),
          moved_(followAndMove(window)) {
        // The derived part counts as whole from here on; a move recorded later is stored as true.
        whole_ = true;
    }

    // Raises the window's event directly with an area shifted 20 to the right. No real window
    // moves, so the same step can be used from the constructor and from the test.
    static void moveWindow(Window& window) {
        window.SizeMove.raise(window,
                              SizeMoveEventArgs(ari::Rect(100, 100, 900, 700), ari::Rect(120, 100, 920, 700), true));
    }

    // One entry per size-move passed on, in order. Members are initialised in the order of
    // declaration, so this list and whole_ have to stand before moved_, whose initialiser may
    // already lead to record().
    std::vector<bool> wholeAtEachMove;

private:
    // Subscribes before it moves the window, so a move passed on during construction would be
    // recorded. The returned true has no meaning beyond giving moved_ a value to be initialised
    // with.
    bool followAndMove(Window& window) {
        SizeMoveExtended.add(
            ZQ::EventDelegateList<WindowController,
                                  SizeMoveExtendedEventArgs>::Delegate::make<&MovesItsWindowWhileMade::record>(this));
        moveWindow(window);
        return true;
    }
    void record(WindowController&, const SizeMoveExtendedEventArgs&) { wholeAtEachMove.push_back(whole_); }

    bool whole_ = false;
    bool moved_;
};

// The window moves while the controller's own part is being made, then right after it is made: only
// the second move reaches it, whole.
TEST_F(WindowControllerTest, AWindowEventReachesOnlyAWholeController) {
    // make() supplies the Making that the constructor demands, and one of the two windows is
    // passed on as the constructor's own argument.
    const std::unique_ptr<MovesItsWindowWhileMade> made =
        WindowController::make<MovesItsWindowWhileMade>(window_, window_);
    MovesItsWindowWhileMade::moveWindow(window_);
    // A single true entry: the move during construction left no trace, and the one made afterwards
    // arrived once. A controller that listened to the window too early would give false, true.
    EXPECT_EQ(made->wholeAtEachMove, std::vector<bool>{true});
    EXPECT_TRUE(made->controls(window_));
}

// The flag is cleared only by a reset that the system accepted. After a failure it stays set, so a
// later frame start can try again.
TEST_F(WindowControllerTest, DesktopResolutionResetsKeepTheRequestOnFailure) {
    controller_->setNeedsDesktopResolutionReset(true);
    desktop::setDisplaySettingsResultForTesting(platform::win32::DISP_CHANGE_FAILED);
    EXPECT_FALSE(controller_->resetDesktopResolution());
    EXPECT_TRUE(controller_->needsDesktopResolutionReset());
    desktop::setDisplaySettingsResultForTesting(platform::win32::DISP_CHANGE_SUCCESSFUL);
    // Empties the call log after the refused attempt, so the single entry checked below belongs to
    // the successful one.
    desktop::clearCallLog();
    EXPECT_TRUE(controller_->resetDesktopResolution());
    EXPECT_FALSE(controller_->needsDesktopResolutionReset());
    EXPECT_EQ(desktop::callLog(), Texts{"ChangeDisplaySettingsExW(\"\", 0x40000004)"});
    EXPECT_TRUE(controller_->resetDesktopResolution()) << "also when nothing asked for it";
    EXPECT_FALSE(controller_->needsDesktopResolutionReset());
}

// The same call takes two roads. In windowed mode the area changes and a reset waits for the next
// frame; from another mode it switches to windowed at once.
TEST_F(WindowControllerTest, ResizingToARestoredWindowedArea) {
    swapChain_.resetsDevice = true;
    controller_->transitionToRestoredWindowedStateAndResize(1024, 768);
    EXPECT_TRUE(controller_->isModeChangePending()) << "windowed: a reset at the next frame";
    EXPECT_TRUE(swapChain_.requests.empty());
    // The windowed parameters carry the new area already, before the window has moved. The frame
    // start then places the window where they say, which the comparison after checkSizeMove()
    // confirms.
    const ari::Rect restored = controller_->getWindowedState().getParams().clientArea_;
    EXPECT_EQ(restored.getWidth(), 1024);
    EXPECT_EQ(restored.getHeight(), 768);
    EXPECT_EQ(controller_->getWindowedState().getMonitorPreference(), MonitorPreference(0));
    frameStart();
    window_.checkSizeMove();
    EXPECT_EQ(window_.getClientArea(), restored);

    controller_->applyWindowMode(WindowMode::BORDERLESS, NO_FLAGS);
    takeRequests();
    controller_->transitionToRestoredWindowedStateAndResize(800, 600);
    EXPECT_EQ(takeRequests(), Texts{"window mode 0 0"}) << "borderless: switched to windowed";
    window_.checkSizeMove();
    EXPECT_EQ(window_.getClientArea().getWidth(), 800);
}

// A maximised window asked for a restored windowed area gets that area: the restore does not bring
// back the placement it had before it was maximised, and the windowed parameters keep the request.
TEST_F(WindowControllerTest, AMaximisedWindowResizedToARestoredAreaKeepsIt) {
    swapChain_.resetsDevice = true;
    window_.maximize();
    window_.checkSizeMove();
    // Without a window that is really maximised the rest would pass without touching the case it
    // is meant for.
    ASSERT_TRUE(window_.isMaximized());
    controller_->transitionToRestoredWindowedStateAndResize(1024, 768);
    const ari::Rect restored = controller_->getWindowedState().getParams().clientArea_;
    frameStart();
    window_.checkSizeMove();
    EXPECT_TRUE(window_.isRestored());
    EXPECT_EQ(window_.getClientArea(), restored);
    // Asks the system as well as the window object, so an outdated area remembered by the window
    // cannot hide a wrong place. The third comparison makes sure that restoring did not write the
    // old placement into the parameters.
    EXPECT_EQ(WinAPI::getScreenRelativeClientArea(window_.getWindowHandle()), restored);
    EXPECT_EQ(controller_->getWindowedState().getParams().clientArea_, restored);
    EXPECT_EQ(restored.getWidth(), 1024);
    EXPECT_EQ(restored.getHeight(), 768);
}

// Outside windowed mode a DPI change leaves the window where its mode put it: the system's
// suggestion scales a framed window, not a borderless or exclusive-fullscreen one.
TEST_F(WindowControllerTest, ADpiChangeOutsideWindowedModeKeepsTheModesArea) {
    struct Mode {
        const char* name;
        std::function<void()> enter;
    };
    const Mode modes[] = {
        {"borderless", [this] { controller_->applyWindowMode(WindowMode::BORDERLESS, NO_FLAGS); }},
        {"exclusive fullscreen",
         [this] { controller_->applyExclusiveFullscreenMode(displayMode(1920, 1080), NO_FLAGS); }},
    };
    swapChain_.resetsDevice = true;
    swapChain_.fullscreenMode = displayMode(1920, 1080);
    for (const Mode& mode : modes) {
        SCOPED_TRACE(mode.name);
        mode.enter();
        settle();
        window_.checkSizeMove();
        const ari::Rect before = WinAPI::getScreenRelativeClientArea(window_.getWindowHandle());
        // Both modes cover the whole primary monitor, so one expected rectangle serves for both.
        // The assertion stops the test if the mode was not entered.
        ASSERT_EQ(before, ari::Rect(0, 0, 1920, 1080));
        desktop::changeMonitorDpiForTesting(desktop::primaryMonitor(), 144);
        window_.checkSizeMove();
        EXPECT_EQ(WinAPI::getScreenRelativeClientArea(window_.getWindowHandle()), before);
        EXPECT_EQ(controller_->getCurrentClientArea(), before);
        // Back to the DPI the pass began with, so that 144 is a real change in the next pass as
        // well.
        desktop::changeMonitorDpiForTesting(desktop::primaryMonitor(), 96);
    }
}

// In windowed mode a maximised window keeps its place on a DPI change, and a minimised one (whose
// suggestion scales its icon) comes back where it was: only a restored window takes the suggestion.
TEST_F(WindowControllerTest, ADpiChangeLeavesAMaximisedOrMinimisedWindowInItsPlace) {
    const platform::win32::HWND hwnd = window_.getWindowHandle();
    for (const bool maximise : {true, false}) {
        SCOPED_TRACE(maximise ? "maximised" : "minimised");
        // The outer rectangle is read afresh in each pass, while the window is restored. The
        // return to 96 at the end of the loop meets a restored window and may change its size.
        platform::win32::RECT restored;
        platform::win32::GetWindowRect(hwnd, &restored);
        maximise ? window_.maximize() : window_.minimize();
        window_.checkSizeMove();
        platform::win32::RECT before;
        platform::win32::GetWindowRect(hwnd, &before);
        desktop::changeMonitorDpiForTesting(desktop::primaryMonitor(), 144);
        window_.checkSizeMove();
        platform::win32::RECT after;
        platform::win32::GetWindowRect(hwnd, &after);
        EXPECT_EQ(after, before);
        // The restored placement is hidden while the window is maximised or minimised. Restoring
        // it is the way to see that the DPI change did not alter it behind the scenes.
        window_.restore();
        window_.checkSizeMove();
        platform::win32::GetWindowRect(hwnd, &after);
        EXPECT_EQ(after, restored) << "the restored placement is kept";
        desktop::changeMonitorDpiForTesting(desktop::primaryMonitor(), 96);
    }
}

// A maximised windowed window that went through another mode comes back maximised, and the user's
// restore brings back the windowed mode's own restored area, not the other mode's placement.
TEST_F(WindowControllerTest, AMaximisedWindowBackFromAnotherModeRestoresToItsWindowedArea) {
    swapChain_.resetsDevice = true;
    swapChain_.fullscreenMode = displayMode(1920, 1080);
    const std::function<void()> away[] = {
        [this] { controller_->applyWindowMode(WindowMode::BORDERLESS, NO_FLAGS); },
        [this] { controller_->applyExclusiveFullscreenMode(displayMode(1920, 1080), NO_FLAGS); },
    };
    // Gives windowed mode a known area, so what the user's restore should bring back differs from
    // the full-monitor areas of the other modes.
    controller_->initialize(WindowedParams(ari::Rect(100, 100, 900, 700), false, false, 0),
                            FullscreenParams(1920, 1080, 0), BorderlessParams());
    window_.checkSizeMove();
    for (size_t i = 0; i < std::size(away); ++i) {
        SCOPED_TRACE(i);
        window_.maximize();
        window_.checkSizeMove();
        // Read while the window is maximised: the parameters hold the area to restore to, not the
        // maximised one. It must come through the visit to the other mode unchanged.
        const ari::Rect restored = controller_->getWindowedState().getParams().clientArea_;
        away[i]();
        settle();
        window_.checkSizeMove();
        controller_->applyWindowMode(WindowMode::WINDOWED, NO_FLAGS);
        settle();
        window_.checkSizeMove();
        EXPECT_TRUE(window_.isMaximized());
        // The user's restore acts on the placement the system holds for the window. The next two
        // checks show that both this placement and the windowed parameters still name the windowed
        // area.
        desktop::userRestore(window_.getWindowHandle());
        window_.checkSizeMove();
        EXPECT_EQ(window_.getClientArea(), restored);
        EXPECT_EQ(controller_->getWindowedState().getParams().clientArea_, restored);
    }
}

// The swap chain's end is heard however it comes: a notice given early and the interface attached
// again, a controller deleted by another listener of the notice, an end between the steps of a
// mode change. Nothing is left pointing at the interface or the controller, and the next interface
// starts afresh.
TEST_F(WindowControllerTest, ASwapChainsEndIsHeardInEveryOrder) {
    // Destroys the controller from inside the swap chain's notice, as an owner that shuts down on
    // that event might do. It holds a pointer to the fixture's unique_ptr, so the fixture sees
    // null afterwards.
    struct DropOnGone {
        std::unique_ptr<TestController>* controller;
        void onGone(SwapChainInterface&, const SwapChainObjectDestructionEventArgs&) { controller->reset(); }
    };
    // The controller accepts one interface at a time and treats a second as fatal, so the
    // fixture's own has to go before the blocks attach theirs.
    swapChain_.announceDestruction();
    {
        SCOPED_TRACE("an early notice, attached again, then deleted");
        auto chain = std::make_unique<windowing_test::FakeSwapChain>();
        controller_->attachSwapChainInterface(*chain);
        chain->announceDestruction();
        // The second coupling with the same object must be ended by its deletion, although that
        // object has already given its notice once.
        controller_->attachSwapChainInterface(*chain);
        chain.reset();
        EXPECT_FALSE(controller_->hasSwapChainInterface());
    }
    {
        SCOPED_TRACE("the end between the steps of a mode change");
        auto chain = std::make_unique<windowing_test::FakeSwapChain>();
        controller_->attachSwapChainInterface(*chain);
        describeMonitors();
        // Opens a transition for which no AfterDeviceReset will ever come, since the interface is
        // deleted next. The end of the coupling has to close it, or the controller would count as
        // in transition with the next interface too.
        chain->BeforeDeviceModeChange.raise(*chain, BeforeDeviceModeChangeEventArgs(WindowMode::BORDERLESS, 0, 0));
        chain.reset();
        EXPECT_FALSE(controller_->isCurrentlyTransitioningWindowMode());
        windowing_test::FakeSwapChain next;
        next.resetsDevice = true;
        controller_->attachSwapChainInterface(next);
        describeMonitors();
        // Gives the new interface its own completed present, so the request below does not depend
        // on anything the deleted one had reached.
        next.PresentCompleted.raise(next, PresentCompletedEventArgs{});
        EXPECT_TRUE(controller_->applyWindowMode(WindowMode::WINDOWED, NO_FLAGS));
        next.announceDestruction();
    }
    {
        // Stands last because it leaves the fixture without a controller. The dropper is added
        // after the controller attached, so the controller is deleted while the notice is still
        // going round.
        SCOPED_TRACE("the controller deleted by another listener of the notice");
        auto chain = std::make_unique<windowing_test::FakeSwapChain>();
        controller_->attachSwapChainInterface(*chain);
        DropOnGone dropper{&controller_};
        chain->SwapChainObjectDestruction.add(
            decltype(chain->SwapChainObjectDestruction)::Delegate::make<&DropOnGone::onGone>(&dropper));
        chain.reset();
        EXPECT_EQ(controller_, nullptr);
    }
}

// An interface that keeps the controllers it was told the coupling with ended, in order.
class CouplingWatcher : public windowing_test::FakeSwapChain {
public:
    explicit CouplingWatcher(std::vector<WindowController*>& ended) : ended_(ended) {}
    // Announces the end from its own destructor. In a base class destructor the virtual call would
    // no longer reach onCouplingEnded() below, and the deletion would go unrecorded.
    ~CouplingWatcher() override { announceDestruction(); }

protected:
    void onCouplingEnded(WindowController& controller) override { ended_.push_back(&controller); }

private:
    // A reference to the test's list, so the record can still be read after the watcher is gone.
    // The list must therefore be declared before the watchers.
    std::vector<WindowController*>& ended_;
};

// What a coupling set ends with it: the next interface names its backend (the same or another),
// waits for its own first present, and gets nothing the gone interface was asked for. The
// interface hears the end of each coupling, whichever owner ends it.
TEST_F(WindowControllerTest, ACouplingEndsWithEverythingItSet) {
    std::vector<WindowController*> ended;
    // Fixes the backend for the present coupling; another one named during the same coupling is
    // fatal. Ending it must lift this, as the DIRECT3D9 pass below shows.
    swapChain_.GraphicsBackendChanged.raise(swapChain_, GraphicsBackendChangedEventArgs(GraphicsBackend::DIRECT3D11));
    ASSERT_TRUE(
        controller_->applyExclusiveFullscreenMode(displayMode(1280, 720), ModeChangeFlags::FORCE_DELAY_NEXT_FRAME));
    ASSERT_TRUE(controller_->isModeChangePending());
    swapChain_.announceDestruction();
    EXPECT_FALSE(controller_->isModeChangePending());
    for (const GraphicsBackend backend : {GraphicsBackend::DIRECT3D11, GraphicsBackend::DIRECT3D9}) {
        SCOPED_TRACE(static_cast<int>(backend));
        CouplingWatcher next(ended);
        next.resetsDevice = true;
        controller_->attachSwapChainInterface(next);
        next.GraphicsBackendChanged.raise(next, GraphicsBackendChangedEventArgs(backend));
        // Raised before the new interface has presented. The fullscreen request scheduled for the
        // previous interface would show up here if it had outlived its coupling.
        next.FrameStarting.raise(next, FrameStartingEventArgs{});
        EXPECT_EQ(next.requests, Texts{});
        next.announceDestruction();
        EXPECT_EQ(ended, std::vector<WindowController*>{controller_.get()});
        // The watcher announces its end once more when it is destroyed at the close of the pass.
        // With the list cleared here, a second report would spoil the next comparison.
        ended.clear();
    }
    {
        SCOPED_TRACE("the interface deleted");
        auto chain = std::make_unique<CouplingWatcher>(ended);
        controller_->attachSwapChainInterface(*chain);
        chain.reset();
        EXPECT_EQ(ended, std::vector<WindowController*>{controller_.get()});
        ended.clear();
    }
    {
        SCOPED_TRACE("the controller deleted");
        CouplingWatcher chain(ended);
        controller_->attachSwapChainInterface(chain);
        // Kept for its address alone; after the reset the pointer is compared and not followed.
        WindowController* const coupled = controller_.get();
        controller_.reset();
        EXPECT_EQ(ended, std::vector<WindowController*>{coupled});
        EXPECT_FALSE(chain.hasWindowController());
    }
}

// The tracked monitors are the outputs of the last renderer that handed its complete list, in one
// step. A coupling keeps the records it finds (a renderer's, or what a caller described before it
// coupled) until its renderer hands its own; a renderer that finds no output replaces nothing, so
// the window that lives on is still placed by the records it had, however the coupling ended.
TEST_F(WindowControllerTest, TheRecordsAreReplacedOnlyByARenderersCompleteList) {
    // This reference belongs to the fixture's first controller. The last block makes a new
    // controller and so asks it for its tracker again.
    MonitorTracker& tracker = controller_->getMonitorTracker();
    const ari::device::MonitorInfo first = tracker.getMonitorInfo(0);
    const ari::device::MonitorInfo second = tracker.getMonitorInfo(1);
    // Judges by the horizontal centre, because the two monitors lie side by side. The window's
    // exact place may differ between the checks as long as its middle stays within the second
    // monitor.
    const auto placedOnSecond = [&] {
        const ari::Rect area = controller_->calculateNextClientArea(WindowMode::WINDOWED);
        const int32_t centre = area.left_ + area.getWidth() / 2;
        return second.monitorArea_.left_ <= centre && centre <= second.monitorArea_.right_;
    };
    controller_->setMonitorIndex(WindowMode::WINDOWED, 1);
    auto current = std::make_unique<windowing_test::FakeSwapChain>();
    swapChain_.announceDestruction();
    controller_->attachSwapChainInterface(*current);
    // The first pass ends the coupling by notice and the second by deletion. The interface that
    // the second pass deletes is the one the first pass handed over at its end.
    for (const bool deleted : {false, true}) {
        SCOPED_TRACE(deleted ? "the interface deleted" : "the interface's notice");
        if (deleted)
            current.reset();
        else
            current->announceDestruction();
        ASSERT_EQ(tracker.getNumMonitors(), 2);
        EXPECT_TRUE(placedOnSecond()) << "the preferred monitor between two renderers";

        auto next = std::make_unique<windowing_test::FakeSwapChain>();
        controller_->attachSwapChainInterface(*next);
        ASSERT_EQ(tracker.getNumMonitors(), 2) << "kept until the next renderer has its outputs";
        EXPECT_TRUE(placedOnSecond());
        // An empty list is refused with false and the old records stay. Taking it would leave the
        // window without any monitor to be placed by.
        EXPECT_FALSE(tracker.replaceMonitors({})) << "a renderer that finds no output";
        ASSERT_EQ(tracker.getNumMonitors(), 2);
        EXPECT_EQ(controller_->getMonitorIndex(WindowMode::WINDOWED), 1);
        EXPECT_TRUE(placedOnSecond());
        next->announceDestruction();
        EXPECT_TRUE(placedOnSecond()) << "after the failed renderer's end";

        // The same object is coupled again after its notice, this time as a renderer that does
        // find an output.
        controller_->attachSwapChainInterface(*next);
        EXPECT_TRUE(tracker.replaceMonitors({second})) << "a renderer that finds one output";
        ASSERT_EQ(tracker.getNumMonitors(), 1);
        EXPECT_EQ(tracker.getMonitorInfo(0), second);
        // The preference still says 1, but the list now has a single record. The index falls to 0,
        // where the former second monitor has moved, so the window stays on the same physical
        // place.
        EXPECT_EQ(controller_->getMonitorIndex(WindowMode::WINDOWED), 0) << "the one output there is";
        EXPECT_TRUE(placedOnSecond());
        // Brings both records back for the next pass, which expects two of them and the preferred
        // one at index 1.
        describeMonitors();
        EXPECT_EQ(tracker.getMonitorInfo(0), first);
        current = std::move(next);
    }
    {
        SCOPED_TRACE("monitors described before the coupling");
        controller_ = windowing_test::makeTestController(window_);
        describeMonitors();
        windowing_test::FakeSwapChain chain;
        controller_->attachSwapChainInterface(chain);
        ASSERT_EQ(controller_->getMonitorTracker().getNumMonitors(), 2);
        EXPECT_EQ(controller_->getMonitorTracker().getMonitorInfo(1), second);
    }
}

// The swap chain's mode size is unsigned: a side of 0 or beyond the signed 32-bit range is refused
// with an ERROR and the fullscreen size stays as it was; a size that fits is taken.
TEST_F(WindowControllerTest, AModeSizeNoWindowCanHaveIsRefused) {
    struct Case {
        uint32_t width;
        uint32_t height;
        int32_t takenWidth;
        int32_t takenHeight;
        bool refused;
    };
    // 0x80000000 is 2147483648, one more than a signed 32-bit side can hold. In the mixed rows one
    // bad side is enough to refuse the pair: 800x0 leaves 1024x768 and does not end as 800x768.
    const Case cases[] = {
        {UINT32_MAX, UINT32_MAX, 1024, 768, true},
        {0x80000000u, 600, 1024, 768, true},
        {800, 0x80000000u, 1024, 768, true},
        {0, 0, 1024, 768, true},
        {0, 600, 1024, 768, true},
        {800, 0, 1024, 768, true},
        {1280, 720, 1280, 720, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        // Each case starts from 1024x768 again, so an accepted size from one row cannot be
        // mistaken for an untouched one in another.
        controller_->setFullscreenParams(FullscreenParams(1024, 768, -1));
        meshfold::testing::LogCapture log(ZQ::LogLevel::ERROR, "%l: %v");
        swapChain_.BeforeDeviceModeChange.raise(
            swapChain_, BeforeDeviceModeChangeEventArgs(WindowMode::EXCLUSIVE_FULLSCREEN, c.width, c.height));
        EXPECT_EQ(controller_->getFullscreenState().getParams().width_, c.takenWidth);
        EXPECT_EQ(controller_->getFullscreenState().getParams().height_, c.takenHeight);
        EXPECT_EQ(log.lines().size(), c.refused ? 1u : 0u);
        // Closes the transition opened by the raise above, for refused sizes as well; the next
        // case opens its own.
        swapChain_.AfterDeviceReset.raise(swapChain_, AfterDeviceResetEventArgs(true));
    }
}

// A request reaches the system only through a coupled swap-chain interface: once the interface has
// gone (a renderer that failed to start or shut down), each request is refused with an ERROR,
// nothing is scheduled, and the window stays in its mode.
TEST_F(WindowControllerTest, ARequestWithoutASwapChainIsRefused) {
    using Call = std::function<bool(WindowController&)>;
    // Covers both mode roads, the two forms of the fullscreen call and the reset, with and without
    // the delay flag. The scheduled ones matter most: they would otherwise report true and wait
    // for a frame that has no interface to serve them.
    const std::vector<std::pair<const char*, Call>> requests = {
        {"windowed", [](WindowController& c) { return c.applyWindowMode(WindowMode::WINDOWED, NO_FLAGS); }},
        {"borderless", [](WindowController& c) { return c.applyWindowMode(WindowMode::BORDERLESS, NO_FLAGS); }},
        {"borderless scheduled",
         [](WindowController& c) {
             return c.applyWindowMode(WindowMode::BORDERLESS, ModeChangeFlags::FORCE_DELAY_NEXT_FRAME);
         }},
        {"fullscreen 1920x1080",
         [](WindowController& c) { return c.applyExclusiveFullscreenMode(displayMode(1920, 1080), NO_FLAGS); }},
        {"fullscreen in the present mode",
         [](WindowController& c) { return c.applyExclusiveFullscreenMode(NO_FLAGS); }},
        {"reset", [](WindowController& c) { return c.resetDevice(NO_FLAGS); }},
        {"reset scheduled", [](WindowController& c) { return c.resetDevice(ModeChangeFlags::FORCE_DELAY_NEXT_FRAME); }},
    };
    swapChain_.announceDestruction();
    ASSERT_FALSE(controller_->hasSwapChainInterface());
    for (const auto& [name, call] : requests) {
        SCOPED_TRACE(name);
        // A new capture for each request, so the count of 1 is one ERROR per refusal and not a
        // running total.
        meshfold::testing::LogCapture log(ZQ::LogLevel::ERROR, "%l: %v");
        EXPECT_FALSE(call(*controller_));
        EXPECT_EQ(log.lines().size(), 1u);
        EXPECT_FALSE(controller_->isModeChangePending());
        EXPECT_EQ(controller_->getCurrentWindowMode(), WindowMode::WINDOWED);
    }
}

// In exclusive fullscreen the current client area is the fullscreen state's own: a size of 0x0
// stands for the whole monitor, on the device's output while a device runs and on the preferred
// monitor otherwise.
TEST_F(WindowControllerTest, TheCurrentFullscreenAreaIsTheStatesDescription) {
    struct Case {
        int32_t width;
        int32_t height;
        int32_t preference;
        bool onDevice;
        ari::Rect area;
    };
    // With a device the corner is 0,0 even if monitor 1 is preferred. Without one the preference
    // decides: 0x0 fills monitor 1 from 1920 to 3840, and 1280x720 starts at its corner and
    // reaches 1920 + 1280 = 3200.
    const Case cases[] = {
        {0, 0, -1, true, ari::Rect(0, 0, 1920, 1080)},     {0, 0, 1, true, ari::Rect(0, 0, 1920, 1080)},
        {0, 0, 1, false, ari::Rect(1920, 0, 3840, 1080)},  {1280, 720, 1, false, ari::Rect(1920, 0, 3200, 720)},
        {1280, 720, -1, true, ari::Rect(0, 0, 1280, 720)},
    };
    swapChain_.resetsDevice = true;
    swapChain_.fullscreenMode = displayMode(1280, 720);
    ASSERT_TRUE(controller_->applyExclusiveFullscreenMode(displayMode(1280, 720), NO_FLAGS));
    settle();
    ASSERT_TRUE(controller_->isExclusiveFullscreen());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " preferring " +
                     std::to_string(c.preference) + (c.onDevice ? " on the device" : " without a device"));
        // Changes the parameters without asking for a mode, so the areas below are calculated from
        // them and no new request is involved. The present and the next area have to agree, as
        // both come from the same description.
        controller_->setFullscreenParams(FullscreenParams(c.width, c.height, c.preference));
        swapChain_.deviceInitialized = c.onDevice;
        EXPECT_EQ(controller_->getCurrentClientArea(), c.area);
        EXPECT_EQ(controller_->calculateNextClientArea(WindowMode::EXCLUSIVE_FULLSCREEN), c.area);
    }
}

// However the coupling of a controller and an interface ends (an early notice, the controller
// deleted by a later listener of that notice, the interface coupled again and then deleted), the
// controller lets go before any listener runs, nothing of it stays on the interface, and each
// listener hears of the interface's end once.
TEST_F(WindowControllerTest, NothingOfAControllerStaysOnItsInterfaceInAnyOrder) {
    // Counts the notices, and on one that finds the controller alive it first looks at whether
    // either side still holds the other, then deletes the controller.
    struct Listener {
        std::unique_ptr<TestController>* dropOnGone = nullptr;
        int notices = 0;
        bool controllerHeldIt = false;
        void onGone(SwapChainInterface& sender, const SwapChainObjectDestructionEventArgs&) {
            ++notices;
            // Both pointers are checked: a listener may have nothing to drop, and the unique_ptr
            // is empty after the first drop.
            if (dropOnGone != nullptr && *dropOnGone != nullptr) {
                controllerHeldIt = (*dropOnGone)->hasSwapChainInterface() || sender.hasWindowController();
                dropOnGone->reset();
            }
        }
    };
    // Adds up the delegates on eight events that the controller may listen to.
    // SwapChainObjectDestruction is left out, because the test's own listener sits there and would
    // keep the sum above zero.
    const auto controllerDelegates = [](const windowing_test::FakeSwapChain& c) {
        return c.GraphicsBackendChanged.size() + c.FrameStarting.size() + c.FrameCompleted.size() +
               c.PresentCompleted.size() + c.BeforeDeviceModeChange.size() + c.BeforeDeviceReset.size() +
               c.AfterDeviceReset.size() + c.CompletedHighLevelReset.size();
    };
    swapChain_.announceDestruction();
    auto chain = std::make_unique<windowing_test::FakeSwapChain>();
    controller_->attachSwapChainInterface(*chain);
    // Added after the controller attached, so this listener is a later one: by the time it runs,
    // the controller should already have let go, which controllerHeldIt records.
    Listener listener{&controller_};
    chain->SwapChainObjectDestruction.add(
        decltype(chain->SwapChainObjectDestruction)::Delegate::make<&Listener::onGone>(&listener));
    chain->announceDestruction();
    EXPECT_EQ(controller_, nullptr);
    EXPECT_FALSE(listener.controllerHeldIt);
    EXPECT_FALSE(chain->hasWindowController());
    EXPECT_EQ(controllerDelegates(*chain), 0u);
    // Raised with the controller gone. A delegate left behind would now lead to a destroyed
    // object.
    chain->PresentCompleted.raise(*chain, PresentCompletedEventArgs{});
    chain->FrameStarting.raise(*chain, FrameStartingEventArgs{});

    auto next = windowing_test::makeTestController(window_);
    next->attachSwapChainInterface(*chain);
    chain->FrameStarting.raise(*chain, FrameStartingEventArgs{});
    chain.reset();
    EXPECT_FALSE(next->hasSwapChainInterface());
    // Still 1 although the interface first announced its end and was later deleted with another
    // controller coupled. The new controller learned of the deletion all the same.
    EXPECT_EQ(listener.notices, 1);
}

// The user's resize to a restored windowed area asks for the windowed mode: whatever waits (a mode
// change asked for before, a reset the system asked for) is superseded, and the next frame applies
// the windowed mode with the new area.
TEST_F(WindowControllerTest, AResizeToWindowedSupersedesWhateverWaits) {
    struct Waiting {
        const char* name;
        std::function<void(WindowController&)> schedule;
    };
    const std::vector<Waiting> waiting = {
        {"exclusive fullscreen",
         [](WindowController& c) {
             c.applyExclusiveFullscreenMode(displayMode(1920, 1080), ModeChangeFlags::FORCE_DELAY_NEXT_FRAME);
         }},
        {"borderless",
         [](WindowController& c) {
             c.applyWindowMode(WindowMode::BORDERLESS, ModeChangeFlags::FORCE_DELAY_NEXT_FRAME);
         }},
        {"a reset", [](WindowController& c) { c.resetDevice(ModeChangeFlags::FORCE_DELAY_NEXT_FRAME); }},
    };
    swapChain_.resetsDevice = true;
    // The width goes 1024, 960, 896 over the three passes, so an area left by the pass before
    // cannot satisfy the check.
    int32_t width = 1024;
    for (const Waiting& w : waiting) {
        SCOPED_TRACE(w.name);
        w.schedule(*controller_);
        // Called with something already waiting. It takes the place of that request in all three
        // cases, even the reset, and the frame start gives a windowed request with the delay flag,
        // "window mode 0 4".
        controller_->transitionToRestoredWindowedStateAndResize(width, 768);
        frameStart();
        EXPECT_EQ(takeRequests(), Texts{"window mode 0 4"});
        EXPECT_TRUE(controller_->isWindowed());
        EXPECT_FALSE(controller_->isModeChangePending());
        window_.checkSizeMove();
        EXPECT_EQ(window_.getClientArea().getWidth(), width);
        width -= 64;
    }
}

// A request at once that fails leaves the reset the system scheduled (a display change's) for the
// next frame, whichever road it took; when it failed on a lost device, the reset the swap chain
// scheduled meanwhile stands instead.
TEST_F(WindowControllerTest, AFailedRequestAtOnceKeepsTheScheduledReset) {
    struct AtOnce {
        const char* name;
        std::function<bool(WindowController&)> call;
    };
    const std::vector<AtOnce> roads = {
        {"windowed", [](WindowController& c) { return c.applyWindowMode(WindowMode::WINDOWED, NO_FLAGS); }},
        {"borderless", [](WindowController& c) { return c.applyWindowMode(WindowMode::BORDERLESS, NO_FLAGS); }},
        {"fullscreen",
         [](WindowController& c) { return c.applyExclusiveFullscreenMode(displayMode(1280, 720), NO_FLAGS); }},
        {"reset", [](WindowController& c) { return c.resetDevice(NO_FLAGS); }},
    };
    // The system's reset, told apart from the swap chain's own by its flags.
    const auto systemReset = static_cast<ModeChangeFlags>(6);
    for (const bool deviceLost : {false, true}) {
        for (const AtOnce& road : roads) {
            SCOPED_TRACE(std::string(road.name) + (deviceLost ? " on a lost device" : ""));
            // Scheduled first in each pass, with 6 as the sum of the delay flag 4 and
            // BRING_TO_FOREGROUND 2. This number marks the request, so the text at the end tells
            // which of two resets was kept.
            controller_->resetDevice(systemReset);
            swapChain_.succeed = false;
            // Runs inside the swap chain's handling of the request and schedules a reset of its
            // own, flags 4, while that request is failing. The controller is thus called again
            // before its first call has returned.
            if (deviceLost)
                swapChain_.duringRequest = [this] {
                    controller_->resetDevice(ModeChangeFlags::FORCE_DELAY_NEXT_FRAME);
                };
            EXPECT_FALSE(road.call(*controller_));
            // The failure and the hook are both taken away before the frame start, so the
            // scheduled reset meets a swap chain that works and schedules nothing further.
            swapChain_.succeed = true;
            swapChain_.duringRequest = nullptr;
            EXPECT_TRUE(controller_->isModeChangePending());
            takeRequests();
            frameStart();
            // The failed request changed no mode, so the reset goes out as windowed, 0. A plain
            // failure leaves the system's reset with flags 6, and a lost device leaves the later
            // one with flags 4.
            EXPECT_EQ(takeRequests(), Texts{deviceLost ? "window mode 0 4" : "window mode 0 6"});
        }
    }
}

// Every road that reads a monitor record by a preferred index places the window on a usable
// monitor: with the preferred record 1 reset, each gives what it gives for the monitor the window is
// on (record 0), never a place taken from the zero record.
TEST_F(WindowControllerTest, EveryRoadByAPreferredMonitorUsesAUsableRecord) {
    // A road gives back the rectangle it arrives at, so places and frame offsets can be compared
    // in the same way. The mode tells the loop whose preferred monitor it has to switch.
    struct Road {
        const char* name;
        WindowMode mode; // whose preferred monitor the road reads
        std::function<ari::Rect(TestController&)> place;
    };
    const std::vector<Road> roads = {
        {"resizing to a restored windowed area", WindowMode::WINDOWED,
         [](TestController& c) {
             c.transitionToRestoredWindowedStateAndResize(1024, 768);
             return c.getWindowedState().getParams().clientArea_;
         }},
        {"the frame's offsets of the windowed state's monitor", WindowMode::WINDOWED,
         [](TestController& c) {
             ari::Rect offsets;
             c.getNonClientAreaBorderOffsets(offsets, -1);
             return offsets;
         }},
        {"the tracker's centring with the frame", WindowMode::WINDOWED,
         [](TestController& c) {
             // The window system's tracker over the same records, asking this controller for the frame.
             Win32MonitorTracker tracker;
             // Copies the records in order, the reset one included, so that an index means the
             // same in both trackers.
             for (int32_t i = 0; i < c.getMonitorTracker().getNumMonitors(); ++i)
                 tracker.addMonitor(c.getMonitorTracker().getMonitorInfo(i));
             // No main controller is needed: the tracker centres the given controller's window.
             return tracker.getCenteredRectOnMonitorEx(c, c.getMonitorIndex(WindowMode::WINDOWED).value(), 1024, 768);
         }},
        {"the exclusive fullscreen state's next area", WindowMode::EXCLUSIVE_FULLSCREEN,
         [](TestController& c) { return c.getFullscreenState().calculateNextDesc(c).clientArea_; }},
        {"the current area in exclusive fullscreen", WindowMode::EXCLUSIVE_FULLSCREEN,
         [](TestController& c) {
             c.applyExclusiveFullscreenMode(displayMode(1280, 720), NO_FLAGS);
             const ari::Rect area = c.getCurrentClientArea();
             // Returns to windowed mode, so the second run of the road starts from the same mode
             // as the first.
             c.applyWindowMode(WindowMode::WINDOWED, NO_FLAGS);
             return area;
         }},
    };
    window_.checkSizeMove();
    controller_->setWindowedParams(WindowedParams(ari::Rect(100, 100, 900, 700), false, false, 0));
    swapChain_.resetsDevice = true;
    swapChain_.deviceInitialized = false; // the fullscreen state follows its preference, not the device's output
    // The record is reset but keeps its index, so a preference for monitor 1 still names an entry
    // that exists. That is the case the roads have to notice.
    controller_->getMonitorTracker().resetMonitor(1);
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        // The first run prefers the usable monitor 0 and supplies the expected value; the second
        // differs in the preference alone. No rectangle is written out, so the check holds
        // whatever the frame's size.
        controller_->setMonitorIndex(road.mode, 0);
        const ari::Rect onTheUsableMonitor = road.place(*controller_);
        controller_->setMonitorIndex(road.mode, 1);
        EXPECT_EQ(road.place(*controller_), onTheUsableMonitor);
        takeRequests();
    }
}

TEST_F(WindowControllerTest, PlatformSlots) {
    EXPECT_TRUE(controller_->isForegroundWindow());
    // Two views of one client area: its own coordinates start at 0,0, and on the screen the same
    // 800x600 begins at 100,100.
    EXPECT_EQ(controller_->nativeGetClientArea(), ari::Rect(0, 0, 800, 600));
    EXPECT_EQ(controller_->nativeGetScreenRelativeClientArea(), ari::Rect(100, 100, 900, 700));
    EXPECT_GT(controller_->getDesktopContextBitsPerPixel(), 0u);
    EXPECT_EQ(controller_->getWindowContextBitsPerPixel(), controller_->getDesktopContextBitsPerPixel());
    ari::Rect borders;
    controller_->getNonClientAreaBorderOffsets(borders, -1);
    // The offsets point outwards from the client area, negative to the left and above, positive to
    // the right. The caption makes the top one the more negative of the two.
    EXPECT_LT(borders.top_, borders.left_) << "the caption is above";
    EXPECT_GT(borders.right_, 0);
}

TEST_F(WindowControllerTest, InitialisingPlacesTheWindow) {
    controller_->initialize(WindowedParams(ari::Rect(200, 150, 1000, 750), false, false, 0), FullscreenParams(),
                            borderlessFixedSizeParams(640, 480, -1));
    EXPECT_EQ(window_.getClientArea(), ari::Rect(200, 150, 1000, 750));
    // The fixed-size parameters hold just a size with its corner at the origin. They are not
    // replaced by the centred place while the window is in windowed mode.
    EXPECT_EQ(controller_->getBorderlessState().getParams().clientArea_, ari::Rect(0, 0, 640, 480));

    // Asks for a maximised start. The given area is then not the one on the screen, but it must be
    // kept both in the parameters and as the place the user's restore goes back to.
    controller_->initialize(WindowedParams(ari::Rect(100, 100, 900, 700), true, false, 0), FullscreenParams(),
                            BorderlessParams());
    EXPECT_TRUE(window_.isMaximized());
    EXPECT_EQ(controller_->getWindowedState().getParams().clientArea_, ari::Rect(100, 100, 900, 700));
    desktop::userRestore(window_.getWindowHandle());
    window_.checkSizeMove();
    EXPECT_EQ(window_.getClientArea(), ari::Rect(100, 100, 900, 700)) << "restored to the given area";
}

// Calls that break a precondition end the process, so each of those statements runs in a child and
// leaves the controller here unchanged for the next one.
TEST_F(WindowControllerTest, ControllerDeathTest) {
    EXPECT_FATAL_ASSERTION(controller_->setUserPreferredFullscreenToggleMode(WindowMode::WINDOWED),
                           "windowMode != WindowMode::WINDOWED");
    EXPECT_FATAL_ASSERTION(controller_->applyWindowMode(WindowMode::EXCLUSIVE_FULLSCREEN, NO_FLAGS),
                           "windowMode != WindowMode::EXCLUSIVE_FULLSCREEN");
    // 3 is none of the window modes, so looking up a state for it is fatal instead of giving some
    // default state.
    EXPECT_FATAL_TEXT(controller_->windowState(static_cast<WindowMode>(3)), ": unexpected Render::WindowMode");
    EXPECT_FATAL_ASSERTION(controller_->attachSwapChainInterface(swapChain_), "!pSwapChainInterface_");
    // Runs here and not in a child, so that the backend is already named in the child that then
    // names another one.
    swapChain_.GraphicsBackendChanged.raise(swapChain_, GraphicsBackendChangedEventArgs(GraphicsBackend::DIRECT3D11));
    EXPECT_FATAL_TEXT(swapChain_.GraphicsBackendChanged.raise(
                          swapChain_, GraphicsBackendChangedEventArgs(GraphicsBackend::DIRECT3D9)),
                      ": Dynamic graphics API changes currently unsupported.");
    windowing_test::FakeSwapChain other;
    // Setting the controller on an interface directly is fatal unless the controller already holds
    // that same interface. The two pointers of a coupling must agree, and attachSwapChainInterface
    // is the call that arranges both.
    EXPECT_FATAL_ASSERTION(other.setWindowController(*controller_),
                           "windowController.hasSwapChainInterface() && &windowController.swapChainInterface() == "
                           "this");
    // The first two statements are harmless: no controller listens to this interface, and the
    // reset starts no transition on a swap chain that does not reset its device. The fatal one is
    // AfterDeviceReset without a BeforeDeviceModeChange before it.
    EXPECT_FATAL_ASSERTION(other.FrameStarting.raise(other, FrameStartingEventArgs{});
                           controller_->resetDevice(NO_FLAGS);
                           swapChain_.AfterDeviceReset.raise(swapChain_, AfterDeviceResetEventArgs(true)),
                           "isCurrentlyTransitioningWindowMode()");
}

} // namespace

} // namespace window_controller_tests
