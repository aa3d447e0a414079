/*
 * Checks how the windowed, borderless and exclusive fullscreen states turn their parameters, the
 * monitor records and the window into the description of the next window, and how window and swap
 * chain events change those states. Most tests build a state by hand and ask it for
 * calculateNextDesc with the fixture's controller. The FullscreenFrames tests instead drive the
 * controller's own fullscreen state: activation events only record a wish, and onFrameStarted
 * carries it out against the fake swap chain. The last two tests raise the swap chain's events, so
 * that the controller itself runs the transition between modes. The fixture's window starts at
 * (100,100)-(900,700) on monitor 0, and much of the expected geometry follows from that.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controller_test_support.hpp"
#include "fatal_test_support.hpp"
#include "testing/log_capture.hpp"
#include "windowing/borderless_state.hpp"
#include "windowing/fullscreen_state.hpp"
#include "windowing/window_state_transition.hpp"
#include "windowing/windowed_state.hpp"
#include "windowing/windowing_debugging.hpp"

// The file's own names, apart from those of the test files a unity build compiles with it.
namespace window_state_tests {

namespace {
using namespace ZQ::Windowing;
using windowing_test::ControllerOnTheDesktop;
using FocusState = FullscreenState::FocusState;

// Zero needs the cast because the flags are an enum type. The formatter prints it as "0x0 (NONE)".
constexpr WindowFlags NO_FLAGS = static_cast<WindowFlags>(0);
constexpr WindowFlags BORDERLESS_FLAGS = WindowFlags::BORDERLESS | WindowFlags::FIXED_SIZE;

// Expected and actual descriptions are compared as text, so a mismatch prints readable flags and
// coordinates. The builder writes straight into the local buffer, which is copied into the
// returned string before it goes out of scope. Text longer than the buffer is cut, so the buffer
// must stay larger than the longest description compared.
std::string descText(const WindowDesc& desc) {
    char buffer[160];
    XJ::StringBuilder out(buffer);
    WindowingDebugging::formatWindowDesc(out, desc);
    return buffer;
}

WindowDesc desc(const ari::Rect& area, WindowMode mode, WindowFlags flags, int32_t monitor) {
    WindowDesc d;
    d.clientArea_ = area;
    d.mode_ = mode;
    d.windowFlags_ = flags;
    d.monitorIndex_ = monitor;
    return d;
}

using WindowStates = ControllerOnTheDesktop;

// Centring uses the work area, not the whole monitor. With a work area of 1920x1040, a size of
// 1024x768 gives left (1920-1024)/2 = 448 and top (1040-768)/2 = 136, and 800x600 gives 560 and
// 220. On the second monitor the same size starts at 1920+560 = 2480.
TEST_F(WindowStates, WindowedNextDescriptions) {
    // Asked of the tracker instead of written as numbers, since the maximised area depends on the
    // flags passed in. The flags must be the same as those in the expected description below.
    const ari::Rect maximisedOnSecond =
        controller_->getMonitorTracker().getMaxWindowedClientArea(1, WindowFlags::MAXIMIZED | WindowFlags::MINIMIZED);
    // The area and the preferred monitor work together: an area already on the preferred monitor
    // is left alone, an area elsewhere keeps its size and is centred on the preferred one, and an
    // index of -1 means the window's own monitor. In the off-monitor case the width of 900 is
    // first cut to the maximum of 800, and the result is then centred.
    struct Case {
        const char* what;
        WindowedParams params;
        WindowConstraints constraints;
        WindowDesc expected;
    } cases[] = {
        {"no area yet: the constraints' smallest size centred on the window's monitor", WindowedParams(),
         WindowConstraints(1024, 768, 0, 0, UNCONSTRAINED_POSITION, UNCONSTRAINED_POSITION),
         desc(ari::Rect(448, 136, 1472, 904), WindowMode::WINDOWED, NO_FLAGS, 0)},
        {"no preference: recentred on the monitor of the window",
         WindowedParams(ari::Rect(2000, 100, 2800, 700), false, false, -1),
         {},
         desc(ari::Rect(560, 220, 1360, 820), WindowMode::WINDOWED, NO_FLAGS, 0)},
        {"area on monitor 1, preference 0: moved to monitor 0 with its size",
         WindowedParams(ari::Rect(2000, 100, 2800, 700), false, false, 0),
         {},
         desc(ari::Rect(560, 220, 1360, 820), WindowMode::WINDOWED, NO_FLAGS, 0)},
        {"area on its preferred monitor stays",
         WindowedParams(ari::Rect(2000, 100, 2800, 700), false, false, 1),
         {},
         desc(ari::Rect(2000, 100, 2800, 700), WindowMode::WINDOWED, NO_FLAGS, 1)},
        {"a vanished preferred monitor falls back to the last",
         WindowedParams(ari::Rect(2000, 100, 2800, 700), false, false, 2),
         {},
         desc(ari::Rect(2000, 100, 2800, 700), WindowMode::WINDOWED, NO_FLAGS, 1)},
        {"off every monitor: recentred on the closest, size constrained",
         WindowedParams(ari::Rect(5000, 100, 5900, 700), false, false, 1),
         WindowConstraints(0, 0, 800, 600, UNCONSTRAINED_POSITION, UNCONSTRAINED_POSITION),
         desc(ari::Rect(2480, 220, 3280, 820), WindowMode::WINDOWED, NO_FLAGS, 1)},
        {"maximised and minimised: both flags and the maximised area",
         WindowedParams(ari::Rect(2000, 100, 2800, 700), true, true, 1),
         {},
         desc(maximisedOnSecond, WindowMode::WINDOWED, WindowFlags::MAXIMIZED | WindowFlags::MINIMIZED, 1)},
    };
    for (const Case& c : cases) {
        // Set for each case, also when the constraints are empty, because the window outlives the
        // loop and would otherwise carry the limits of one case into the next.
        window_.setWindowConstraints(c.constraints);
        WindowedState state(c.params);
        EXPECT_EQ(descText(state.calculateNextDesc(*controller_)), descText(c.expected)) << c.what;
    }
}

// Two static helpers with different triggers. The first moves an area only when it lies on no
// monitor. The second also moves an area that lies on a monitor other than the requested one.
TEST_F(WindowStates, OutOfBoundsAreasAndMonitorIndices) {
    const ari::Rect onFirst(100, 100, 900, 700);
    const ari::Rect centredOnSecond(2480, 220, 3280, 820);
    const ari::Rect centredOnFirst(560, 220, 1360, 820);
    EXPECT_EQ(WindowedState::adjustClientAreaForOutOfBoundsArea(*controller_, onFirst), onFirst);
    // The area begins at x = 5000, right of both monitors, so the second is the closest. Its
    // 800x600 size is kept and centred there.
    EXPECT_EQ(WindowedState::adjustClientAreaForOutOfBoundsArea(*controller_, ari::Rect(5000, 0, 5800, 600)),
              centredOnSecond);
    // The index is clamped to the known monitors before it is used, so 7 becomes 1 and -3 becomes
    // 0. A negative index here does not mean "no preference", as it does in the parameters of a
    // state.
    struct Case {
        ari::Rect rect;
        int32_t monitorIndex;
        ari::Rect expected;
    } cases[] = {
        {onFirst, 0, onFirst},
        {onFirst, 1, centredOnSecond},
        {onFirst, 7, centredOnSecond},         // clamped to the last
        {centredOnSecond, -3, centredOnFirst}, // clamped to the first
        {ari::Rect(-5000, 0, -4200, 600), 0, centredOnFirst},
        {ari::Rect(-5000, 0, -4200, 600), 1, centredOnSecond},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WindowedState::recalculatePositionFromMonitorIndex(*controller_, c.rect, c.monitorIndex), c.expected)
            << c.monitorIndex;
}

// An index below zero has a different effect on each path: reset keeps the old preference,
// setPreferredMonitorIndex ignores the call, and handleUpdatedMonitorIndex clears the preference
// of a windowed state. Code that passes an unknown monitor on has to choose the path with the
// effect it wants.
TEST_F(WindowStates, PreferencesSurviveWhatCarriesNone) {
    WindowedState state(WindowedParams(ari::Rect(0, 0, 10, 10), false, false, 1));
    state.reset(WindowedParams(ari::Rect(0, 0, 20, 20), false, false, -1));
    EXPECT_EQ(state.getMonitorPreference(), MonitorPreference(1)) << "reset without a preference keeps it";
    state.setPreferredMonitorIndex(*controller_, -5);
    EXPECT_EQ(state.getMonitorPreference(), MonitorPreference(1)) << "a negative index is ignored";
    state.handleUpdatedMonitorIndex(0);
    EXPECT_EQ(state.getMonitorPreference(), MonitorPreference(0));
    state.handleUpdatedMonitorIndex(-5);
    EXPECT_FALSE(state.getMonitorPreference().containsPreference()) << "an updated negative index clears it";
    state.setPreferredMonitorIndex(*controller_, 1);
    // The returned value is the preference after clearing, which equals an empty one, and not the
    // index 1 that was just dropped.
    EXPECT_EQ(state.clearPreferredMonitorIndex(), MonitorPreference());
    EXPECT_FALSE(state.getMonitorPreference().containsPreference());

    // The preference is kept over a reset even when the behaviour changes with it, here from
    // fullscreen to the maximised work area.
    BorderlessState borderless(borderlessFullscreenParams(1));
    borderless.reset(borderlessWorkAreaMaximizedParams(-1));
    EXPECT_EQ(borderless.getMonitorPreference(), MonitorPreference(1));
    borderless.handleUpdatedMonitorIndex(-5);
    EXPECT_EQ(borderless.getMonitorPreference(), MonitorPreference(1)) << "only the windowed state follows";
    FullscreenState fullscreen(FullscreenParams(0, 0, 1));
    fullscreen.reset(FullscreenParams(1280, 720, -1));
    EXPECT_EQ(fullscreen.getMonitorPreference(), MonitorPreference(1));

    // Parameters can also be taken from a description. The maximised flag becomes a field, the
    // hidden flag leaves the minimised field unset, and the negative monitor index turns into an
    // empty preference.
    const WindowedParams fromDesc(
        desc(ari::Rect(1, 2, 3, 4), WindowMode::WINDOWED, WindowFlags::MAXIMIZED | WindowFlags::HIDDEN, -4));
    EXPECT_TRUE(fromDesc.maximized_);
    EXPECT_FALSE(fromDesc.minimized_);
    EXPECT_FALSE(fromDesc.monitorPreference_.containsPreference());
}

// The stored area is the one to restore to, so it takes over a new area only when the move has
// ended and the window is not maximised. Otherwise the positions during a drag or the maximised
// area would replace it.
TEST_F(WindowStates, WindowedStateFollowsFinishedMovesOfARestoredWindow) {
    WindowedState state(WindowedParams(ari::Rect(100, 100, 900, 700), false, false, -1));
    const ari::Rect moved(200, 200, 1000, 800);
    // The last argument tells whether the move has finished. With false the state keeps its old
    // area, although the event already carries the new one.
    state.handleSizeMoveEvent(window_, SizeMoveEventArgs(ari::Rect(100, 100, 900, 700), moved, false));
    EXPECT_EQ(state.getParams().clientArea_, ari::Rect(100, 100, 900, 700)) << "during a drag";
    state.handleSizeMoveEvent(window_, SizeMoveEventArgs(ari::Rect(100, 100, 900, 700), moved, true));
    EXPECT_EQ(state.getParams().clientArea_, moved);
    // The event does not say that the window is maximised, so the state has to ask the window
    // itself. Without this call the next finished move would be stored as the restored area.
    window_.maximize();
    state.handleSizeMoveEvent(window_, SizeMoveEventArgs(moved, ari::Rect(0, 0, 1920, 1040), true));
    EXPECT_EQ(state.getParams().clientArea_, moved) << "maximised";

    // The second value holds the new flags and decides the result. Maximised and minimised can
    // both be set at once, and the stored area stays the restored one.
    state.handleWindowFlagsChangedEvent(window_, {NO_FLAGS, WindowFlags::MAXIMIZED | WindowFlags::MINIMIZED});
    EXPECT_EQ(describe(state), "WINDOWED [MAXIMIZED] [MINIMIZED] (200,200):(1000,800) [800x600]");
    // The new flags hold neither maximised nor minimised, so both are cleared and the description
    // says RESTORED.
    state.handleWindowFlagsChangedEvent(window_, {WindowFlags::MAXIMIZED, WindowFlags::HIDDEN});
    state.setPreferredMonitorIndex(*controller_, 1);
    EXPECT_EQ(describe(state, false), "[RESTORED] monitor[1] (200,200):(1000,800) [800x600]");

    // Twelve characters leave room for eleven and the terminator, and "WINDOWED [R" is exactly
    // eleven long. Describing into a short buffer cuts the text and still ends it properly.
    char small[12];
    XJ::StringBuilder out(small);
    state.describe(out, true);
    EXPECT_STREQ(small, "WINDOWED [R") << "cut at the builder's capacity";
}

TEST(WindowStateTransition, HoldsBothDescriptionsWhileInProgress) {
    WindowStateTransition transition;
    EXPECT_FALSE(transition.isInProgress());
    const WindowDesc from = desc(ari::Rect(0, 0, 800, 600), WindowMode::WINDOWED, NO_FLAGS, 0);
    const WindowDesc to = desc(ari::Rect(0, 0, 1920, 1080), WindowMode::BORDERLESS, BORDERLESS_FLAGS, 0);
    transition.startTransition(from, to);
    EXPECT_TRUE(transition.isInProgress());
    EXPECT_EQ(transition.fromDesc(), from);
    // Replaces only the target while the transition runs. The source description stays the one
    // given at the start.
    transition.updateToDesc(from);
    EXPECT_EQ(transition.toDesc(), from);
    transition.endTransition();
    EXPECT_FALSE(transition.isInProgress());
}

// Each accessor and step asserts its phase: the descriptions can be read, updated and ended only
// between start and end, and a second start is refused until the first transition has ended. The
// suite name ends in DeathTest because GoogleTest runs such suites before the others.
TEST(WindowStateTransitionDeathTest, CallsInTheWrongPhaseAreFatal) {
    WindowStateTransition transition;
    EXPECT_FATAL_ASSERTION(transition.endTransition(), "inProgress_");
    EXPECT_FATAL_ASSERTION(transition.fromDesc(), "inProgress_");
    EXPECT_FATAL_ASSERTION(transition.updateToDesc(WindowDesc()), "inProgress_");
    // A transition has to be open for the next check, which expects the opposite condition, and it
    // has to be closed again before toDesc is expected to fail.
    transition.startTransition(WindowDesc(), WindowDesc());
    EXPECT_FATAL_ASSERTION(transition.startTransition(WindowDesc(), WindowDesc()), "!inProgress_");
    transition.endTransition();
    EXPECT_FATAL_ASSERTION(transition.toDesc(), "inProgress_");
}

// A rectangle whose right edge lies left of its left edge must not get into a windowed state,
// neither through the constructor of the parameters nor through reset.
TEST(WindowedParamsDeathTest, NegativeSizesAreFatal) {
    // The edges are set one by one to get a width of 5 - 10 = -5.
    ari::Rect inverted;
    inverted.left_ = 10;
    inverted.right_ = 5;
    inverted.bottom_ = 10;
    EXPECT_FATAL_ASSERTION(WindowedParams(inverted, false, false, 0), "isValid()");
    WindowedState state;
    // Built valid and spoiled afterwards, which gets past the check in the constructor. That
    // leaves the assertion in reset as the one that must catch it.
    WindowedParams invalid;
    invalid.clientArea_ = inverted;
    EXPECT_FATAL_ASSERTION(state.reset(invalid), "params.isValid()");
}

} // namespace

namespace {

// One monitor (0,0)-(1920,1080) with a 1040-high work area, and a second at (1920,0).
TEST_F(WindowStates, BorderlessNextDescriptions) {
    // A fixed size is first cut to the monitor and then tested against the work area. 1280x720
    // fits and is centred at (1920-1280)/2 = 320 and (1040-720)/2 = 160. 2560x1440 becomes
    // 1920x1080, which is higher than 1040, so the window covers the whole monitor from (0,0). An
    // unconstrained area is used as given, without any move onto a monitor.
    struct Case {
        const char* what;
        BorderlessParams params;
        ari::Rect expected;
        int32_t monitor;
    } cases[] = {
        {"fullscreen", borderlessFullscreenParams(-1), ari::Rect(0, 0, 1920, 1080), 0},
        {"fullscreen on the preferred second monitor", borderlessFullscreenParams(1), ari::Rect(1920, 0, 3840, 1080),
         1},
        {"fixed size fits the work area", borderlessFixedSizeParams(1280, 720, -1), ari::Rect(320, 160, 1600, 880), 0},
        {"fixed size too high for the work area covers the monitor", borderlessFixedSizeParams(1920, 1080, -1),
         ari::Rect(0, 0, 1920, 1080), 0},
        {"fixed size cut to the monitor first", borderlessFixedSizeParams(2560, 1440, -1), ari::Rect(0, 0, 1920, 1080),
         0},
        {"unconstrained, even off every monitor", borderlessUnconstrainedParams(ari::Rect(5000, 10, 5100, 110)),
         ari::Rect(5000, 10, 5100, 110), 0},
        {"work area maximised", borderlessWorkAreaMaximizedParams(1), ari::Rect(1920, 0, 3840, 1040), 1},
    };
    for (const Case& c : cases) {
        BorderlessState state(c.params);
        EXPECT_EQ(state.calculateNextDesc(*controller_),
                  desc(c.expected, WindowMode::BORDERLESS, BORDERLESS_FLAGS, c.monitor))
            << c.what;
    }
    // The return value tells whether the fixed size fits the work area: 720 is within 1040, while
    // 1080 is not. A false result is the case in which calculateNextDesc covers the monitor
    // instead.
    ari::Rect area;
    EXPECT_TRUE(BorderlessState(borderlessFixedSizeParams(1280, 720, -1))
                    .calculateFixedResClientAreaForCurrentWorkArea(*controller_, area));
    EXPECT_FALSE(BorderlessState(borderlessFixedSizeParams(1920, 1080, -1))
                     .calculateFixedResClientAreaForCurrentWorkArea(*controller_, area));
}

TEST_F(WindowStates, APreferredMonitorWithAResetRecordFallsBackToTheClosestMonitor) {
    // A reset record keeps its index but no longer stands for a usable monitor. Placement
    // therefore falls back to monitor 0, where the window is, while the description still carries
    // the preferred index 1.
    controller_->getMonitorTracker().resetMonitor(1);
    BorderlessState fixed(borderlessFixedSizeParams(1280, 720, 1));
    EXPECT_EQ(fixed.calculateNextDesc(*controller_).clientArea_, ari::Rect(320, 160, 1600, 880));
    BorderlessState fullscreen(borderlessFullscreenParams(1));
    EXPECT_EQ(fullscreen.calculateNextDesc(*controller_).clientArea_, ari::Rect(0, 0, 1920, 1080));
    EXPECT_EQ(fullscreen.calculateNextDesc(*controller_).monitorIndex_, 1) << "the preference is kept";
}

// With every record reset (the device lost all its outputs), nothing stands for a monitor: the
// states keep the window where it is instead of placing it on the zero record.
TEST_F(WindowStates, EveryRecordResetKeepsTheWindowsArea) {
    // The size and position are checked before the area is read, so the area kept for comparison
    // is the current one, (100,100)-(900,700).
    window_.checkSizeMove();
    const ari::Rect kept = window_.getClientArea();
    controller_->getMonitorTracker().resetMonitor(0);
    controller_->getMonitorTracker().resetMonitor(1);
    // With no usable monitor the window's own area takes the monitor's place in the calculation.
    // 400x300 is centred in the 800x600 area at (100,100), giving left 100+200 = 300 and top
    // 100+150 = 250. 1280x720 is larger in both directions and is cut to that area.
    struct Case {
        const char* what;
        BorderlessParams params;
        ari::Rect expected;
    } cases[] = {
        {"fixed size larger than the window: cut to the window's area", borderlessFixedSizeParams(1280, 720, 1), kept},
        {"fixed size smaller than the window: centred in it", borderlessFixedSizeParams(400, 300, -1),
         ari::Rect(300, 250, 700, 550)},
        {"fullscreen", borderlessFullscreenParams(0), kept},
        {"work area maximised", borderlessWorkAreaMaximizedParams(-1), kept},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BorderlessState(c.params).calculateNextDesc(*controller_).clientArea_, c.expected) << c.what;
    // The preferred index 1 has no effect here, as there is no usable record to centre on.
    WindowedState windowed(WindowedParams(ari::Rect(2000, 100, 2800, 700), false, false, 1));
    EXPECT_EQ(windowed.calculateNextDesc(*controller_).clientArea_, ari::Rect(2000, 100, 2800, 700))
        << "a windowed area stays where it is";
}

// The windowed area that centring on a reset record leaves, around the origin, is on no monitor
// while the record at the origin is reset: it is moved onto the usable monitor, never kept there.
TEST_F(WindowStates, AnAreaAroundTheOriginOfAResetRecordIsMovedOntoAUsableMonitor) {
    // With its record intact, monitor 0 would overlap this area and the area would count as
    // visible. Once the record is reset only the second monitor is left, and the 1024x768 size is
    // centred there at 1920+448 = 2368 and 136.
    controller_->getMonitorTracker().resetMonitor(0);
    const ari::Rect aroundTheOrigin(-512, -384, 512, 384);
    const ari::Rect centredOnSecond(2368, 136, 3392, 904);
    EXPECT_EQ(WindowedState::adjustClientAreaForOutOfBoundsArea(*controller_, aroundTheOrigin), centredOnSecond);
    WindowedState windowed(WindowedParams(aroundTheOrigin, false, false, -1));
    EXPECT_EQ(windowed.calculateNextDesc(*controller_).clientArea_, centredOnSecond);
    EXPECT_EQ(windowed.calculateNextDesc(*controller_).monitorIndex_, 1);
}

// The preference names a monitor whose record is empty. Centring 800x600 on that record would give
// the point (-400,-300), so the closest usable monitor is taken instead.
TEST_F(WindowStates, AWindowedPreferenceForAResetMonitorUsesTheClosestUsableMonitor) {
    controller_->getMonitorTracker().resetMonitor(1);
    const ari::Rect centredOnFirst(560, 220, 1360, 820);
    WindowedState state(WindowedParams(ari::Rect(2000, 100, 2800, 700), false, false, 1));
    const WindowDesc next = state.calculateNextDesc(*controller_);
    EXPECT_EQ(next.clientArea_, centredOnFirst) << "not centred on the zero record at (-400,-300)";
    // The static helper needs the same fallback, because index 1 is within the range of known
    // monitors and clamping alone would leave it on the empty record.
    EXPECT_EQ(WindowedState::recalculatePositionFromMonitorIndex(*controller_, ari::Rect(-5000, 0, -4200, 600), 1),
              centredOnFirst);
}

// Looking up a behaviour by name is case-sensitive, and a name that matches no entry gives the
// fallback passed by the caller. The opposite lookup has no fallback and asserts on an unknown
// value.
TEST(BorderlessParams, NamesMakersAndValidity) {
    EXPECT_STREQ(getBorderlessBehaviourName(BorderlessBehaviour::WINDOWED_UNCONSTRAINED), "WINDOWED_UNCONSTRAINED");
    EXPECT_EQ(getBorderlessBehaviourByName("WORKAREA_MAXIMIZED", BorderlessBehaviour::FULLSCREEN),
              BorderlessBehaviour::WORKAREA_MAXIMIZED);
    EXPECT_EQ(getBorderlessBehaviourByName("workarea_maximized", BorderlessBehaviour::FULLSCREEN),
              BorderlessBehaviour::FULLSCREEN);
    EXPECT_EQ(getBorderlessBehaviourByName("WINDOWED_FIXED", BorderlessBehaviour::WINDOWED_FIXED_SIZE),
              BorderlessBehaviour::WINDOWED_FIXED_SIZE);

    using B = BorderlessBehaviour;
    // What each behaviour does with the rectangle it is given. A fixed size drops the position, as
    // it is centred later. An unconstrained one keeps it, so (5,6) with 800x600 ends at (805,606).
    // Fullscreen and maximised work area store no rectangle. A width or height of zero turns the
    // two sized behaviours into fullscreen, whereas a negative one is fatal.
    struct Case {
        B behaviour;
        int32_t x, y, width, height;
        B expected;
        ari::Rect area;
    } cases[] = {
        {B::WINDOWED_FIXED_SIZE, 5, 5, 800, 600, B::WINDOWED_FIXED_SIZE, ari::Rect(0, 0, 800, 600)},
        {B::WINDOWED_UNCONSTRAINED, 5, 6, 800, 600, B::WINDOWED_UNCONSTRAINED, ari::Rect(5, 6, 805, 606)},
        {B::WORKAREA_MAXIMIZED, 5, 6, 800, 600, B::WORKAREA_MAXIMIZED, ari::Rect()},
        {B::FULLSCREEN, 5, 6, 800, 600, B::FULLSCREEN, ari::Rect()},
        {B::WINDOWED_FIXED_SIZE, 0, 0, 0, 600, B::FULLSCREEN, ari::Rect()},
        {B::WINDOWED_UNCONSTRAINED, 0, 0, 800, 0, B::FULLSCREEN, ari::Rect()},
        {B::WORKAREA_MAXIMIZED, 0, 0, 0, 0, B::WORKAREA_MAXIMIZED, ari::Rect()},
    };
    for (const Case& c : cases) {
        const BorderlessParams params = borderlessParamsForBehaviour(c.behaviour, c.x, c.y, c.width, c.height);
        EXPECT_EQ(params.behaviour_, c.expected) << getBorderlessBehaviourName(c.behaviour) << " " << c.width;
        EXPECT_EQ(params.clientArea_, c.area) << getBorderlessBehaviourName(c.behaviour) << " " << c.width;
        // The function takes no monitor index, so a caller that wants a certain monitor has to set
        // the preference separately.
        EXPECT_FALSE(params.monitorPreference_.containsPreference());
    }

    // Validity ties the rectangle to the behaviour: a maximised work area must have none, and a
    // fixed size needs a width and a height above zero. The fields are public, so a valid object
    // can become invalid later.
    BorderlessParams workArea = borderlessWorkAreaMaximizedParams(0);
    EXPECT_TRUE(workArea.isValid());
    workArea.clientArea_ = ari::Rect(0, 0, 10, 10);
    EXPECT_FALSE(workArea.isValid());
    BorderlessParams fixed = borderlessFixedSizeParams(10, 10, -1);
    fixed.clientArea_ = ari::Rect(0, 0, 0, 10);
    EXPECT_FALSE(fixed.isValid());
}

TEST(BorderlessParamsDeathTest, InvalidParametersAreFatal) {
    EXPECT_FATAL_ASSERTION(BorderlessParams(BorderlessBehaviour::WORKAREA_MAXIMIZED, ari::Rect(0, 0, 10, 10), -1),
                           "isValid()");
    EXPECT_FATAL_ASSERTION(borderlessFixedSizeParams(0, 10, -1), "width > 0 && height > 0");
    EXPECT_FATAL_ASSERTION(borderlessParamsForBehaviour(BorderlessBehaviour::WINDOWED_FIXED_SIZE, 0, 0, -5, 10),
                           "width > 0 && height > 0");
    EXPECT_FATAL_ASSERTION(getBorderlessBehaviourName(static_cast<BorderlessBehaviour>(4)),
                           "hasKey(entries, lookupKey)");
    // The value is written after construction, so the assertion must come from isValid itself. For
    // an unknown behaviour it asserts instead of returning false. The expected text is the
    // asserted expression as written in the source, with __FUNCTION__ unexpanded.
    BorderlessParams params;
    params.behaviour_ = static_cast<BorderlessBehaviour>(7);
    EXPECT_FATAL_ASSERTION(params.isValid(), "false && __FUNCTION__ \": unexpected BorderlessBehaviour\"");
}

// A fixed size is stored at the origin, so the description shows (0,0) and not the later centred
// position. The monitor part is left out when there is no preference, and false as the second
// argument drops the name of the mode.
TEST_F(WindowStates, BorderlessDescriptions) {
    EXPECT_EQ(describe(BorderlessState(borderlessFixedSizeParams(1280, 720, 1))),
              "BORDERLESS [WINDOWED_FIXED_SIZE] monitor[1] (0,0):(1280,720) [1280x720]");
    EXPECT_EQ(describe(BorderlessState(), false), "[FULLSCREEN] (0,0):(0,0) [0x0]");
}

// Exclusive fullscreen takes its origin from the output and its size from the parameters. The
// default state has no resolution and gets the full 1920x1080 of the output.
TEST_F(WindowStates, FullscreenLiesOnTheSwapChainsOutput) {
    FullscreenState state;
    EXPECT_EQ(state.calculateNextDesc(*controller_),
              desc(ari::Rect(0, 0, 1920, 1080), WindowMode::EXCLUSIVE_FULLSCREEN, BORDERLESS_FLAGS, 0));
    // The swap chain now sits on the second output, so 1280x720 starts at (1920,0) and ends at x =
    // 3200.
    swapChain_.selectedOutput = 1;
    state.reset(FullscreenParams(1280, 720, -1));
    EXPECT_EQ(state.calculateNextDesc(*controller_),
              desc(ari::Rect(1920, 0, 3200, 720), WindowMode::EXCLUSIVE_FULLSCREEN, BORDERLESS_FLAGS, 0))
        << "the monitor index stays the preference's";
    swapChain_.deviceInitialized = false;
    // Only a resolution left out as a whole is replaced by the size of the output. A single zero
    // is used as given, which yields an area without height.
    state.reset(FullscreenParams(1280, 0, 1));
    EXPECT_EQ(state.calculateNextDesc(*controller_).clientArea_, ari::Rect(1920, 0, 3200, 0)) << "one dimension empty";
}

// Runs each focus state through an activation and two kinds of deactivation. An activation that
// arrives with the window minimised counts as a deactivation.
TEST(FullscreenState, FocusTransitions) {
    Win32Window window;
    const FocusState all[] = {FocusState::FOCUSED, FocusState::DEFOCUSING, FocusState::DEFOCUSED,
                              FocusState::REFOCUSING};
    // The rows follow the order of the states in the array above and are matched by index, so both
    // must be changed together. A row reads as follows: from DEFOCUSED, an activation leads to
    // REFOCUSING, while a deactivation changes nothing.
    struct Case {
        FocusState activated;
        FocusState deactivated;
    } expected[] = {
        {FocusState::FOCUSED, FocusState::DEFOCUSING},
        {FocusState::REFOCUSING, FocusState::DEFOCUSING},
        {FocusState::REFOCUSING, FocusState::DEFOCUSED},
        {FocusState::REFOCUSING, FocusState::DEFOCUSING},
    };
    for (size_t i = 0; i < 4; ++i) {
        FullscreenState state;
        state.changeFocusState(all[i]);
        state.handleActivationEvent(window, {true, false});
        EXPECT_STREQ(FullscreenState::focusStateName(state.getFocusState()),
                     FullscreenState::focusStateName(expected[i].activated))
            << FullscreenState::focusStateName(all[i]);
        for (const WindowActivationEventArgs deactivation :
             {WindowActivationEventArgs{false, false}, WindowActivationEventArgs{true, true}}) {
            // Put back before each event, since the previous one may already have moved the state
            // on.
            state.changeFocusState(all[i]);
            state.handleActivationEvent(window, deactivation);
            EXPECT_STREQ(FullscreenState::focusStateName(state.getFocusState()),
                         FullscreenState::focusStateName(expected[i].deactivated))
                << FullscreenState::focusStateName(all[i]) << (deactivation.isMinimized ? " minimised" : "");
        }
    }
}

// Works on the fullscreen state owned by the controller, not on a separate one, so that a frame
// start acts on the same window and swap chain the tests inspect. The focus is returned by name to
// keep failures readable.
class FullscreenFrames : public ControllerOnTheDesktop {
protected:
    FullscreenState& state() { return controller_->getFullscreenState(); }
    std::string focus() { return FullscreenState::focusStateName(state().getFocusState()); }
};

// An activation event sets only a pending state, and the device and the window change at the next
// frame start. When the second argument says that the mode changes in this frame, the work stays
// pending and no request reaches the swap chain.
TEST_F(FullscreenFrames, FocusChangesAreMadeAtTheFrameStart) {
    state().handleActivationEvent(window_, {false, false});
    state().onFrameStarted(*controller_, true);
    EXPECT_EQ(focus(), "DEFOCUSING") << "a mode change this frame";
    EXPECT_TRUE(swapChain_.requests.empty());

    // Without a mode change the pending step is completed: the device state is left, the window is
    // minimised and the desktop resolution is marked for a reset.
    state().onFrameStarted(*controller_, false);
    EXPECT_EQ(focus(), "DEFOCUSED");
    EXPECT_EQ(swapChain_.requests, std::vector<std::string>{"leave device state"});
    EXPECT_TRUE(window_.isMinimized());
    EXPECT_TRUE(controller_->needsDesktopResolutionReset());

    // Cleared by hand, so that the check after the refocus shows that regaining focus does not ask
    // for another reset.
    controller_->setNeedsDesktopResolutionReset(false);
    state().handleActivationEvent(window_, {true, false});
    state().onFrameStarted(*controller_, false);
    EXPECT_EQ(focus(), "FOCUSED");
    EXPECT_FALSE(window_.isMinimized());
    EXPECT_EQ(swapChain_.requests.back(), "enter device state");
    EXPECT_FALSE(controller_->needsDesktopResolutionReset());

    state().onFrameStarted(*controller_, false);
    EXPECT_EQ(swapChain_.requests.size(), 2u) << "nothing pending";
}

// The second event overwrites the pending defocus before a frame has carried it out. The device
// state is therefore never left, but it is still entered again, as the single request shows.
TEST_F(FullscreenFrames, DeactivatedAndActivatedBeforeTheFrameTakesTheModeAgain) {
    state().handleActivationEvent(window_, {false, false});
    state().handleActivationEvent(window_, {true, false});
    EXPECT_EQ(focus(), "REFOCUSING");
    state().onFrameStarted(*controller_, false);
    EXPECT_EQ(focus(), "FOCUSED");
    EXPECT_EQ(swapChain_.requests, std::vector<std::string>{"enter device state"});
}

// When the swap chain cannot change its device state, the focus states run through the same
// sequence and the window is still minimised and restored. No request is made, and the desktop
// reset is still marked.
TEST_F(FullscreenFrames, WithoutDeviceStateChangesOnlyTheWindowMoves) {
    swapChain_.canChangeDeviceState = false;
    state().handleActivationEvent(window_, {false, false});
    state().onFrameStarted(*controller_, false);
    EXPECT_EQ(focus(), "DEFOCUSED");
    EXPECT_TRUE(window_.isMinimized());
    EXPECT_TRUE(controller_->needsDesktopResolutionReset());
    state().handleActivationEvent(window_, {true, false});
    state().onFrameStarted(*controller_, false);
    EXPECT_EQ(focus(), "FOCUSED");
    EXPECT_FALSE(window_.isMinimized());
    EXPECT_TRUE(swapChain_.requests.empty());
}

// A failed refocus must end in DEFOCUSED and not stay in REFOCUSING, as a pending state would be
// tried again at the next frame start. The window goes back to minimised, and a new activation is
// needed for another attempt.
TEST_F(FullscreenFrames, AFailedRefocusEndsDefocusedWithOneError) {
    state().changeFocusState(FocusState::DEFOCUSED);
    state().handleActivationEvent(window_, {true, false});
    swapChain_.succeed = false;
    // Created just before the frame start, so only the lines of the failed refocus are captured.
    // The whole list is compared, which means a second message would fail the test as well.
    meshfold::testing::LogCapture log(ZQ::LogLevel::TRACE, "%l: %v");
    state().onFrameStarted(*controller_, false);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"ERROR: ZQ::Windowing::FullscreenState::onFrameStarted: failed to "
                                                     "perform exclusive fullscreen refocus... defocusing!\n"}));
    EXPECT_EQ(focus(), "DEFOCUSED");
    EXPECT_TRUE(window_.isMinimized());
    EXPECT_TRUE(controller_->needsDesktopResolutionReset());
    state().handleActivationEvent(window_, {true, false});
    EXPECT_EQ(focus(), "REFOCUSING") << "a later activation tries again";
}

// Changing the device state can itself bring window messages. An activation handled in the middle
// of the change must not turn the running defocus into a refocus.
TEST_F(FullscreenFrames, ActivationsDuringTheDeviceStateChangeAreIgnored) {
    state().handleActivationEvent(window_, {false, false});
    std::string seen;
    // The hook runs inside onFrameStarted and stores the focus right after the nested event.
    // DEFOCUSING shows that the event had no effect, since outside a frame start it would have led
    // to REFOCUSING.
    swapChain_.duringDeviceStateChange = [&] {
        state().handleActivationEvent(window_, {true, false});
        seen = focus();
    };
    state().onFrameStarted(*controller_, false);
    EXPECT_EQ(seen, "DEFOCUSING");
    EXPECT_EQ(focus(), "DEFOCUSED");
}

// The second argument is the state that comes next. If it is the fullscreen state itself, nothing
// changes. For another mode the focus goes back to FOCUSED, so that a later return does not begin
// defocused, and the desktop resolution is marked for a reset.
TEST_F(FullscreenFrames, LeavingForAnotherModeRefocusesAndResetsTheDesktop) {
    state().changeFocusState(FocusState::DEFOCUSED);
    state().onLeave(*controller_, controller_->getFullscreenState());
    EXPECT_EQ(focus(), "DEFOCUSED") << "staying in exclusive fullscreen";
    EXPECT_FALSE(controller_->needsDesktopResolutionReset());
    state().onLeave(*controller_, controller_->getBorderlessState());
    EXPECT_EQ(focus(), "FOCUSED");
    EXPECT_TRUE(controller_->needsDesktopResolutionReset());
}

// Exclusive fullscreen is described by its resolution alone, without a position, because the
// output decides where it lies.
TEST_F(FullscreenFrames, Descriptions) {
    state().reset(FullscreenParams(1280, 720, 1));
    EXPECT_EQ(describe(state()), "EXCLUSIVE_FULLSCREEN[FOCUSED] monitor[1] [1280x720]");
    state().changeFocusState(FocusState::REFOCUSING);
    EXPECT_EQ(describe(state(), false), "[REFOCUSING] monitor[1] [1280x720]");
}

// A negative width is refused when the parameters are built. The four focus states have values
// below 4, so that value finds no entry in the table of names.
TEST(FullscreenStateDeathTest, InvalidValuesAreFatal) {
    EXPECT_FATAL_ASSERTION(FullscreenParams(-1, 0, 0), "isValid()");
    EXPECT_FATAL_ASSERTION(FullscreenState::focusStateName(static_cast<FocusState>(4)), "hasKey(entries, lookupKey)");
}

// The whole round on the two monitors, as the swap chain resets its device for each change.
TEST_F(WindowStates, WindowedToBorderlessToExclusiveFullscreenAndBack) {
    // The windowed side has no preferred monitor, while the borderless side prefers monitor 1. The
    // round can therefore show both placement on a chosen monitor and placement on whichever
    // monitor the window is on.
    controller_->setWindowedParams(WindowedParams(window_.getClientArea(), false, false, -1));
    controller_->setBorderlessParams(borderlessFixedSizeParams(1280, 720, 1));
    // A transition replaces the window's constraints for its duration. The minimum width of 640
    // serves as a mark by which each step can tell that these were put back.
    const WindowConstraints userConstraints(640, 480, 0, 0, UNCONSTRAINED_POSITION, UNCONSTRAINED_POSITION);
    window_.setWindowConstraints(userConstraints);
    std::vector<std::string> seen;
    // Performs one complete mode change from the current mode, then checks that the transition has
    // ended before it records the state and the actual window. The monitor index in the recorded
    // text is a fixed 0, so it says nothing about where the window is. The coordinates show that.
    auto step = [&](WindowMode mode, uint32_t width, uint32_t height) {
        const WindowMode from = controller_->getCurrentWindowMode();
        swapChain_.raiseModeChange(from, mode, width, height);
        window_.checkSizeMove();
        const WindowStateTransition& transition = controller_->getStateTransition();
        EXPECT_FALSE(transition.isInProgress());
        EXPECT_EQ(window_.getWindowConstraints().minimumWidth_, 640) << "the user's constraints are back";
        seen.push_back(describe(controller_->getCurrentState()) + " | " +
                       descText(WindowDesc{
                           window_.getClientArea(),
                           mode,
                           window_.getWindowFlags(),
                           0,
                       }));
    };
    // The 1280x720 size is centred in the second work area: 1920+320 = 2240 across and 160 down.
    step(WindowMode::BORDERLESS, 0, 0);
    EXPECT_EQ(window_.getClientArea(), ari::Rect(2240, 160, 3520, 880));
    step(WindowMode::EXCLUSIVE_FULLSCREEN, 1920, 1080);
    EXPECT_EQ(window_.getClientArea(), ari::Rect(0, 0, 1920, 1080)) << "on the swap chain's output 0";
    // Exclusive fullscreen has brought the window to monitor 0, so the windowed size of 800x600 is
    // centred there and does not return to its old place at (100,100).
    step(WindowMode::WINDOWED, 0, 0);
    EXPECT_EQ(window_.getClientArea(), ari::Rect(560, 220, 1360, 820))
        << "without a preferred monitor the windowed area comes back centred on the window's monitor";
    EXPECT_EQ(platform::desktop::displaySettingsResets(), 1) << "leaving exclusive fullscreen";
    // The first half of each line is what the state remembers, the second what the window really
    // has. The borderless state keeps its rectangle at the origin while the window is at
    // (2240,160). The windowed state began without a preference and ends with monitor 0 and the
    // new area.
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "BORDERLESS [WINDOWED_FIXED_SIZE] monitor[1] (0,0):(1280,720) [1280x720] | "
                        " windowFlags=0x18 (BORDERLESS|FIXED_SIZE) (2240,160):(3520,880) [1280x720] monitorIndex=0 ",
                        "EXCLUSIVE_FULLSCREEN[FOCUSED] [1920x1080] | "
                        " windowFlags=0x18 (BORDERLESS|FIXED_SIZE) (0,0):(1920,1080) [1920x1080] monitorIndex=0 ",
                        "WINDOWED [RESTORED] monitor[0] (560,220):(1360,820) [800x600] | "
                        " windowFlags=0x0 (NONE) (560,220):(1360,820) [800x600] monitorIndex=0 ",
                    }));
}

// Raises only the first of the two events, which holds the transition open so that the state in
// between can be inspected.
TEST_F(WindowStates, ConstraintsArePinnedToTheTargetDuringATransition) {
    controller_->setBorderlessParams(borderlessFixedSizeParams(1280, 720, -1));
    swapChain_.BeforeDeviceModeChange.raise(swapChain_, BeforeDeviceModeChangeEventArgs(WindowMode::BORDERLESS, 0, 0));
    EXPECT_TRUE(controller_->isCurrentlyTransitioningWindowMode());
    // A reference, so it reads the window's current constraints. Minimum and maximum are both the
    // target size of 1280x720, and the maximum position is the target's corner (320,160), which
    // leaves the window no other size while the device changes.
    const WindowConstraints& pinned = window_.getWindowConstraints();
    EXPECT_EQ((std::vector<int32_t>{pinned.minimumWidth_, pinned.minimumHeight_, pinned.maximumWidth_,
                                    pinned.maximumHeight_, pinned.maximumTopLeftX_, pinned.maximumTopLeftY_}),
              (std::vector<int32_t>{1280, 720, 1280, 720, 320, 160}));
    // The source description is the window as it was before the event, although the controller
    // already reports the borderless mode.
    EXPECT_EQ(controller_->getStateTransition().fromDesc(),
              desc(ari::Rect(100, 100, 900, 700), WindowMode::WINDOWED, NO_FLAGS, 0));
    EXPECT_TRUE(controller_->isBorderless());
    // The reset of the device completes the transition and brings back the constraints from before
    // it. This window had none, so none may remain.
    swapChain_.AfterDeviceReset.raise(swapChain_, AfterDeviceResetEventArgs(true));
    EXPECT_FALSE(window_.getWindowConstraints().hasConstraints());
}

} // namespace

} // namespace window_state_tests
