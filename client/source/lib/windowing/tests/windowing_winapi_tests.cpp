/*
 * Tests the Win32 windowing wrappers against a simulated desktop, on which Win32-style calls act
 * and which logs them as text. The fixture rebuilds that desktop around each test with two
 * monitors of different DPI, has the DPI functions looked up again, and empties the call log last.
 * A test then creates hidden windows, calls a wrapper, and compares returned values, window state
 * or logged calls with figures worked out from frame sizes and monitor areas. Failures are
 * injected by naming the call that should fail, and broken preconditions are checked as fatal
 * assertions. Handles, the log and the looked-up DPI functions are shared state, so tests clear
 * the log just before the calls they measure.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "ari/device/device_info.hpp"
#include "desktop_test_support.hpp"
#include "fatal_test_support.hpp"
#include "platform/desktop.hpp"
#include "windowing/windowing_winapi.hpp"

// The file's own names, apart from those of the test files a unity build compiles with it.
namespace windowing_winapi_tests {

namespace {
using namespace ZQ::Windowing;
using namespace platform::win32;
namespace desktop = platform::desktop;
using Texts = std::vector<std::string>;

// With no flag set, getWindowStyleFlags yields the visible, resizable, framed style 0x14CF0000, as
// the first row of StyleTable shows.
constexpr WindowFlags NO_FLAGS = static_cast<WindowFlags>(0);

// A desktop with the primary monitor at 96 DPI and a second one, to its right, at 144 DPI; the DPI
// functions looked up again for what the desktop offers.
class WinApi : public ::testing::Test {
protected:
    // Resetting before and after means that a test which removes DPI functions or changes the
    // Windows version leaves neither behind for the next test in the process.
    void SetUp() override { resetDesktop(desktop::DpiFunctions{}); }
    void TearDown() override { resetDesktop(desktop::DpiFunctions{}); }

    // Takes the minor version before the major one, the reverse of the helper it calls:
    // resetDesktop(functions, 3, 6) means Windows 6.3. The monitor handles are fetched afresh
    // since the desktop has just been rebuilt, the window class must exist before window() can use
    // it, and the log is cleared last so that none of this setup appears in a test's expected
    // calls.
    void resetDesktop(const desktop::DpiFunctions& functions, uint32_t minor = 0, uint32_t major = 10) {
        windowing_test::resetDesktop(functions, major, minor);
        desktop::MonitorInfo second = windowing_test::secondMonitor();
        // A rotation other than the default lets the monitor record test tell a value that was
        // read from one that was merely left at its default.
        second.orientation = DMDO_270;
        secondMonitor_ = static_cast<HMONITOR>(desktop::addMonitorForTesting(second));
        primaryMonitor_ = static_cast<HMONITOR>(desktop::primaryMonitor());
        WNDCLASSEXW windowClass;
        windowClass.lpfnWndProc = &DefWindowProcW;
        windowClass.lpszClassName = u"window";
        RegisterClassExW(&windowClass);
        desktop::clearCallLog();
    }

    // WS_VISIBLE is stripped so that the window starts hidden and a test decides when it is shown.
    // The size 816 x 639 is an 800 x 600 client area plus the resizable frame at 96 DPI: 8 + 8
    // across and 31 + 8 down.
    static HWND window(int x, int y, DWORD style = 0x14CF0000) {
        return CreateWindowExW(0, u"window", u"", style & ~WS_VISIBLE, x, y, 816, 639, 0, 0, 0, nullptr);
    }

    // The calls logged since the last clear, without their arguments.
    static Texts callNames() {
        Texts names;
        // Keeps the text before the first bracket, so "ShowWindow(0x10002, 9)" becomes
        // "ShowWindow". Order and repeats are preserved, which lets tests compare whole call
        // sequences.
        for (const std::string& line : desktop::callLog())
            names.push_back(line.substr(0, line.find('(')));
        return names;
    }

    // Matches a whole log line, arguments included. After a reset the first window created is
    // logged as 0x10001 and the second as 0x10002, so the expected lines depend on the order in
    // which a test creates its windows.
    static bool logged(const std::string& line) {
        // One local copy, so that begin() and end() belong to the same vector.
        const Texts log = desktop::callLog();
        return std::find(log.begin(), log.end(), line) != log.end();
    }

    // Both handles are replaced by each resetDesktop call, including those made in the middle of a
    // test.
    HMONITOR primaryMonitor_{};
    HMONITOR secondMonitor_{};
};

// Each row gives the flag bits and the exact styles they must produce. For 0x03, 0x14CF0000 loses
// WS_VISIBLE (0x10000000) and gains WS_MAXIMIZE (0x01000000), giving 0x05CF0000. FIXED_SIZE clears
// 0x00070000, the sizing border and the minimise and maximise boxes, turning CF into C8.
TEST_F(WinApi, StyleTable) {
    struct Case {
        uint32_t flags;
        uint32_t style;
        uint32_t extendedStyle;
    } cases[] = {
        {0x00, 0x14CF0000, 0x100}, // resizable
        {0x10, 0x14C80000, 0},     // FIXED_SIZE
        {0x18, 0x94000000, 0},     // BORDERLESS wins over FIXED_SIZE
        {0x08, 0x94000000, 0},     // BORDERLESS
        {0x03, 0x05CF0000, 0x100}, // HIDDEN | MAXIMIZED: WS_MAXIMIZE added, WS_VISIBLE removed
        {0x04, 0x34CF0000, 0x100}, // MINIMIZED
        {0x19, 0x84000000, 0},     // hidden borderless
        {0x16, 0x35C80000, 0},     // fixed, maximised and minimised at once
    };
    for (const Case& c : cases) {
        // Starting from 1 shows that the outputs are assigned outright: a bit merely ORed into the
        // old value would leave the 1 behind.
        uint32_t style = 1;
        uint32_t extendedStyle = 1;
        EXPECT_TRUE(WinAPI::getWindowStyleFlags(static_cast<WindowFlags>(c.flags), style, extendedStyle));
        EXPECT_EQ(style, c.style) << std::hex << c.flags;
        EXPECT_EQ(extendedStyle, c.extendedStyle) << std::hex << c.flags;
    }
}

// Adding the frame to a client rectangle and taking it off again must return the same rectangle,
// whether the DPI comes from a monitor handle or from a window on that monitor.
TEST_F(WinApi, ClientAndWindowRectanglesRoundTripAt96And144Dpi) {
    const HWND onPrimary = window(100, 100);
    const HWND onSecond = window(2000, 100);
    struct Where {
        HMONITOR monitor;
        HWND hwnd;
        // Offsets added to the client edges, not widths: left and top are negative, right and
        // bottom positive. At 144 DPI the 8 pixel border becomes 12 and the 31 pixel top becomes
        // 46.
        ari::Rect resizableFrame;
    } places[] = {
        {primaryMonitor_, onPrimary, ari::Rect(-8, -31, 8, 8)},
        {secondMonitor_, onSecond, ari::Rect(-12, -46, 12, 12)},
    };
    for (const Where& at : places) {
        uint32_t style = 0;
        uint32_t extendedStyle = 0;
        WinAPI::getWindowStyleFlags(NO_FLAGS, style, extendedStyle);
        EXPECT_EQ(WinAPI::getNonClientAreaBorderOffsetsNoMenu(style, extendedStyle, at.monitor), at.resizableFrame);
        EXPECT_EQ(WinAPI::getNonClientAreaBorderOffsetsNoMenu(style, extendedStyle, at.hwnd), at.resizableFrame);
        // Resizable, fixed size, borderless and maximised, in that order.
        for (uint32_t flags : {0x00u, 0x10u, 0x08u, 0x02u}) {
            WinAPI::getWindowStyleFlags(static_cast<WindowFlags>(flags), style, extendedStyle);
            // This rectangle lies on the second monitor in both passes, so in the primary pass its
            // own position and the monitor or window handed in disagree.
            const ari::Rect client(2100, 200, 2900, 800);
            ari::Rect byMonitor = client;
            ASSERT_TRUE(WinAPI::recalcSizePositionNoMenu(byMonitor, style, extendedStyle, at.monitor));
            const ari::Rect offsets = WinAPI::getNonClientAreaBorderOffsetsNoMenu(style, extendedStyle, at.monitor);
            // The bounds include 0 because a borderless window has no frame at all.
            EXPECT_LE(offsets.left_, 0);
            EXPECT_LE(offsets.top_, 0);
            EXPECT_GE(offsets.right_, 0);
            EXPECT_GE(offsets.bottom_, 0);
            EXPECT_EQ(WinAPI::getClientAreaFromWindowRectNoMenu(byMonitor, static_cast<WindowFlags>(flags), at.monitor),
                      client)
                << std::hex << flags;
            ari::Rect byWindow = client;
            ASSERT_TRUE(WinAPI::recalcSizePositionNoMenu(byWindow, style, extendedStyle, at.hwnd));
            EXPECT_EQ(byWindow, byMonitor);
            EXPECT_EQ(WinAPI::getClientAreaFromWindowRectNoMenu(byWindow, static_cast<WindowFlags>(flags), at.hwnd),
                      client);
        }
    }
    // The rectangle picks its own monitor; the window's own styles are those it has.
    ari::Rect onTheRight(2100, 200, 2900, 800);
    ASSERT_TRUE(WinAPI::recalcSizePositionFromRectNoMenu(onTheRight, 0x14CF0000, 0x100));
    // The rectangle lies on the 144 DPI monitor, so the larger frame applies: 2100 - 12, 200 - 46,
    // 2900 + 12 and 800 + 12.
    EXPECT_EQ(onTheRight, ari::Rect(2088, 154, 2912, 812));
    ari::Rect existing(100, 100, 900, 700);
    // The window was created with a frame; replacing its style here shows that the next call reads
    // the current style from the window.
    SetWindowLongW(onPrimary, GWL_STYLE, static_cast<LONG>(0x94000000));
    ASSERT_TRUE(WinAPI::recalcSizePositionNoMenuExistingStyle(existing, onPrimary));
    EXPECT_EQ(existing, ari::Rect(100, 100, 900, 700)) << "a popup has no frame";
}

// When the monitor DPI functions are unavailable, the frame is computed for DPI 0 and comes out
// empty: the call still succeeds but hands the rectangle back unchanged. The direct DPI wrappers
// report false instead.
TEST_F(WinApi, WithoutShcoreTheMonitorFormAdjustsAtDpiZero) {
    for (int variant = 0; variant < 2; ++variant) {
        desktop::DpiFunctions functions;
        if (variant == 0)
            functions.shcoreLoads = false;
        // The first pass is Windows 10.0 with a library that fails to load; the second is version
        // 6.2, where the library could load but the functions are still not looked up.
        resetDesktop(functions, variant == 0 ? 0 : 2, variant == 0 ? 10 : 6); // or Windows 8
        EXPECT_EQ(WinAPI::HighDPI::getDPIForMonitorPtr, nullptr);
        EXPECT_EQ(WinAPI::HighDPI::setProcessDPIAwarenessPtr, nullptr);
        ari::Rect rect(100, 100, 900, 700);
        EXPECT_TRUE(WinAPI::recalcSizePositionNoMenu(rect, 0x14CF0000, 0x100, secondMonitor_));
        EXPECT_EQ(rect, ari::Rect(100, 100, 900, 700));
        uint32_t x = 0;
        uint32_t y = 0;
        EXPECT_FALSE(WinAPI::HighDPI::getDpiForMonitor(secondMonitor_, 0, x, y));
        EXPECT_FALSE(WinAPI::HighDPI::setProcessDpiAwareness(2));
    }
}

TEST_F(WinApi, ShcoreFunctionsAreLoadedOnceAtWindows81OrLater) {
    // Version 6.3, the lowest at which the functions are expected to be found.
    resetDesktop(desktop::DpiFunctions{}, 3, 6);
    ASSERT_NE(WinAPI::HighDPI::getDPIForMonitorPtr, nullptr);
    uint32_t x = 0;
    uint32_t y = 0;
    EXPECT_TRUE(WinAPI::HighDPI::getDpiForMonitor(secondMonitor_, 0, x, y));
    EXPECT_EQ(x, 144u);
    // A null monitor makes the underlying call fail, and the wrapper passes that on as false.
    EXPECT_FALSE(WinAPI::HighDPI::getDpiForMonitor(HMONITOR{}, 0, x, y));
    EXPECT_EQ(desktop::processDpiAwareness(), -1) << "the loader does not set the awareness";
    EXPECT_TRUE(WinAPI::HighDPI::setProcessDpiAwareness(2));
    EXPECT_EQ(desktop::processDpiAwareness(), 2);
    EXPECT_TRUE(WinAPI::IsWindowsVersionOrGreater(6, 3, 0));
    // Major, minor and service pack are compared in that order: on 6.3 with service pack 0, minor
    // 3 beats 2 and the 5 no longer matters. With equal minors, as in the next check, service pack
    // 1 is more than the 0 present.
    EXPECT_TRUE(WinAPI::IsWindowsVersionOrGreater(6, 2, 5));
    EXPECT_FALSE(WinAPI::IsWindowsVersionOrGreater(6, 3, 1));
    EXPECT_FALSE(WinAPI::IsWindowsVersionOrGreater(10, 0, 0));
}

// A library that loads but lacks one of the two functions is treated as an error, unlike one that
// does not load, which leaves both pointers null. The lookup runs inside resetDesktop, so the
// assertion fires there.
TEST_F(WinApi, AnIncompleteShcoreIsFatalDeathTest) {
    desktop::DpiFunctions functions;
    functions.getDpiForMonitor = false;
    EXPECT_FATAL_ASSERTION(resetDesktop(functions),
                           "getDPIForMonitorPtr && setProcessDPIAwarenessPtr && \"[HIGH DPI] Library is found, but "
                           "functions are missing\"");
}

// Client size limits must be turned into window sizes for the frame in use, and fields with no
// matching limit must keep what the system put there. A size limit of 0 means none, and each axis
// is handled separately: a maximum height of 600 alone changes just the y value, to 600 + 31 + 8 =
// 639. For a width of INT32_MAX from left edge 1000, the right edge is held at INT32_MAX and the
// left border still adds 8, giving INT32_MAX - 1000 + 8.
TEST_F(WinApi, ConstraintsBecomeTrackingSizes) {
    const HWND hwnd = window(100, 100);
    constexpr int32_t U = UNCONSTRAINED_POSITION;
    struct Case {
        const char* what;
        WindowConstraints constraints;
        bool enabled;
        POINT maxPosition, minTrack, maxTrack;
    } cases[] = {
        {"unset limits leave it untouched", WindowConstraints(), true, {7, 7}, {7, 7}, {7, 7}},
        {"disabled constraints leave it untouched",
         WindowConstraints(800, 600, 0, 0, U, U),
         false,
         {7, 7},
         {7, 7},
         {7, 7}},
        {"a minimum only still sets the maximised position",
         WindowConstraints(800, 600, 0, 0, U, U),
         true,
         {0, 0},
         {816, 639},
         {7, 7}},
        {"a maximum height only", WindowConstraints(0, 0, 0, 600, U, U), true, {0, 0}, {7, 7}, {7, 639}},
        {"both sizes", WindowConstraints(800, 600, 1024, 768, U, U), true, {0, 0}, {816, 639}, {1040, 807}},
        // The top-left bound moves the unbounded candidate (0, 0, 2^31 - 1, 2^31 - 1) right: its
        // far edges stop at the end of the range instead of overflowing.
        {"a top-left bound without a maximum", WindowConstraints(0, 0, 0, 0, 100, 50), true, {100, 50}, {7, 7}, {7, 7}},
        {"a top-left bound with a maximum width",
         WindowConstraints(0, 0, 1000, 0, 100, 50),
         true,
         {100, 50},
         {7, 7},
         {1016, 7}},
        {"a huge maximum beyond a top-left bound",
         WindowConstraints(0, 0, INT32_MAX, 0, 1000, 0),
         true,
         {1000, 0},
         {7, 7},
         {INT32_MAX - 1000 + 8, 7}},
        // "No limit" at the end of the range: the framed rectangle runs from -8 past the range, and
        // its size stops at the largest the record's fields hold.
        {"maximum sizes at the end of the range",
         WindowConstraints(0, 0, INT32_MAX, INT32_MAX, U, U),
         true,
         {0, 0},
         {7, 7},
         {INT32_MAX, INT32_MAX}},
    };
    for (Case& c : cases) {
        // Set here for every row, so the enabled column decides, whatever the constraints object
        // was built with.
        c.constraints.enabled_ = c.enabled ? 1 : 0;
        MINMAXINFO info;
        // The 7s mark fields nobody wrote. ptMaxSize and ptReserved must keep them in every case.
        info.ptReserved = info.ptMaxSize = info.ptMaxPosition = info.ptMinTrackSize = info.ptMaxTrackSize = POINT{7, 7};
        WinAPI::applyConstraintsToMinMaxInfo(hwnd, c.constraints, 0x14CF0000, 0x100, info);
        EXPECT_EQ(info.ptMaxPosition, c.maxPosition) << c.what;
        EXPECT_EQ(info.ptMinTrackSize, c.minTrack) << c.what;
        EXPECT_EQ(info.ptMaxTrackSize, c.maxTrack) << c.what;
        EXPECT_EQ(info.ptMaxSize, (POINT{7, 7})) << c.what;
        EXPECT_EQ(info.ptReserved, (POINT{7, 7})) << c.what;
    }
}

// With both windows on one thread no input attachment is needed, so the sequence goes straight to
// SetForegroundWindow. The cursor is then moved if it is on a different monitor from the window.
TEST_F(WinApi, BringingForwardOnTheSameThread) {
    const HWND first = window(100, 100);
    const HWND second = window(2000, 100);
    ShowWindow(first, SW_SHOW);
    ShowWindow(second, SW_MINIMIZE);
    // Puts the cursor on the primary monitor, away from the second window, so that the move to
    // (2880, 540) has to happen: the monitor spans 1920 to 3840 and 0 to 1080.
    SetCursorPos(10, 10);
    desktop::clearCallLog();
    WinAPI::BringToForeground(second);
    EXPECT_EQ(callNames(), (Texts{"GetForegroundWindow", "GetWindowThreadProcessId", "GetWindowThreadProcessId",
                                  "SetForegroundWindow", "IsIconic", "ShowWindow", "MonitorFromWindow",
                                  "GetMonitorInfoW", "GetCursorPos", "MonitorFromPoint", "SetCursorPos"}));
    EXPECT_TRUE(logged("ShowWindow(0x10002, 9)")) << "a minimised window is restored";
    EXPECT_TRUE(logged("SetCursorPos(2880, 540)")) << "the centre of the window's monitor";
    EXPECT_EQ(GetForegroundWindow(), second);

    // Already in front, or no window: nothing at all.
    desktop::clearCallLog();
    WinAPI::BringToForeground(second);
    WinAPI::BringToForeground(0);
    WinAPI::tryToBringToForeground(second);
    WinAPI::tryToBringToForeground(0);
    // Four calls leave just two foreground lookups in the log, with no activation, show or cursor
    // call.
    EXPECT_EQ(callNames(), (Texts{"GetForegroundWindow", "GetForegroundWindow"}));

    // The cursor already on the window's monitor stays where it is.
    desktop::clearCallLog();
    WinAPI::tryToBringToForeground(first);
    WinAPI::BringToForeground(second);
    // 5 is SW_SHOW: a window that is not minimised is shown as it is, where the minimised one
    // above got SW_RESTORE (9).
    EXPECT_TRUE(logged("ShowWindow(0x10001, 5)"));
    // The cursor was left on the second monitor, so bringing the first window forward moves it to
    // the centre of the primary one. Bringing the second forward then moves it back, which
    // accounts for the single (2880, 540) line counted below.
    EXPECT_TRUE(logged("SetCursorPos(960, 540)"));
    const Texts log = desktop::callLog();
    EXPECT_EQ(std::count(log.begin(), log.end(), "SetCursorPos(2880, 540)"), 1);
}

// If another thread owns the foreground window, the caller's input is attached to that thread, the
// window is raised and activated, and the input is detached again. The detach has to follow, or
// the two threads would go on sharing input state.
TEST_F(WinApi, BringingForwardAcrossThreadsAttachesTheInput) {
    const HWND theirs = window(100, 100);
    const HWND mine = window(200, 100);
    ShowWindow(theirs, SW_SHOW);
    // SW_SHOWNA shows the window without activating it, so the other thread's window stays in
    // front and the attach path is taken.
    ShowWindow(mine, SW_SHOWNA);
    desktop::setWindowThreadForTesting(theirs, 77);
    const std::string me = std::to_string(desktop::currentThreadId());
    // Already on the window's monitor, which is why the expected sequence ends at MonitorFromPoint
    // with no SetCursorPos.
    SetCursorPos(500, 500);
    desktop::clearCallLog();
    WinAPI::BringToForeground(mine);
    EXPECT_EQ(callNames(),
              (Texts{"GetForegroundWindow", "GetWindowThreadProcessId", "GetWindowThreadProcessId", "AttachThreadInput",
                     "BringWindowToTop", "SetForegroundWindow", "AttachThreadInput", "IsIconic", "ShowWindow",
                     "MonitorFromWindow", "GetMonitorInfoW", "GetCursorPos", "MonitorFromPoint"}));
    // The last argument is 1 to attach and 0 to detach; the thread pair must be the same in both
    // calls.
    EXPECT_TRUE(logged("AttachThreadInput(" + me + ", 77, 1)"));
    EXPECT_TRUE(logged("AttachThreadInput(" + me + ", 77, 0)"));
    EXPECT_EQ(GetForegroundWindow(), mine);

    // When the input cannot be attached the window is only shown.
    desktop::userActivate(theirs);
    desktop::failCallsForTesting("AttachThreadInput", ERROR_ACCESS_DENIED);
    desktop::clearCallLog();
    WinAPI::BringToForeground(mine);
    const Texts names = callNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "SetForegroundWindow"), 0);
    EXPECT_EQ(GetForegroundWindow(), theirs);
}

// The cursor moves only when the window is on a non-primary monitor and the cursor is on some
// other monitor. BringToForeground differs: it recentres on the primary monitor as well.
TEST_F(WinApi, TheCursorIsRecentredOnlyAwayFromThePrimaryMonitor) {
    const HWND onPrimary = window(100, 100);
    const HWND onSecond = window(2000, 100);
    SetCursorPos(3000, 10);
    desktop::clearCallLog();
    WinAPI::checkAndRestoreMouseCursor(onPrimary);
    EXPECT_FALSE(logged("SetCursorPos(960, 540)")) << "never for a window on the primary monitor";
    SetCursorPos(10, 10);
    WinAPI::checkAndRestoreMouseCursor(onSecond);
    EXPECT_TRUE(logged("SetCursorPos(2880, 540)"));
    SetCursorPos(-50, -50); // on no monitor
    // The move checked just above is still in the log, and would make the next check fail if it
    // were not cleared.
    desktop::clearCallLog();
    WinAPI::checkAndRestoreMouseCursor(onSecond);
    EXPECT_FALSE(logged("SetCursorPos(2880, 540)"));
}

// The result is the DMDO value plus one, so DMDO_DEFAULT (0) gives 1 and DMDO_270 (3) gives 4.
// That leaves 0 free for "unspecified" in the monitor record.
TEST_F(WinApi, OrientationOfADisplayMode) {
    DEVMODEW mode;
    mode.dmFields = DM_DISPLAYORIENTATION;
    const uint32_t expected[] = {1, 2, 3, 4};
    for (uint32_t orientation = DMDO_DEFAULT; orientation <= DMDO_270; ++orientation) {
        mode.dmDisplayOrientation = orientation;
        EXPECT_EQ(WinAPI::getDisplayOrientationFromDevMode(mode), expected[orientation]);
    }
}

// The caller must make sure that the mode reports an orientation and that it is one of the four
// known values; 4 is the first value past DMDO_270.
TEST_F(WinApi, OrientationOfADisplayModeDeathTest) {
    DEVMODEW mode;
    mode.dmFields = DM_PELSWIDTH;
    EXPECT_FATAL_ASSERTION(WinAPI::getDisplayOrientationFromDevMode(mode),
                           "deviceMode.dmFields & DM_DISPLAYORIENTATION");
    mode.dmFields = DM_DISPLAYORIENTATION;
    mode.dmDisplayOrientation = 4;
    EXPECT_FATAL_ASSERTION(WinAPI::getDisplayOrientationFromDevMode(mode),
                           "false && __FUNCTION__ \": unexpected dmDisplayOrientation value\"");
}

// One record is reused throughout, so each successful update must overwrite what the previous
// monitor left in it.
TEST_F(WinApi, MonitorRecordsWithTheirOrientation) {
    ari::device::MonitorInfo info;
    ASSERT_TRUE(WinAPI::updateMonitorInfo(secondMonitor_, info));
    EXPECT_EQ(info.monitorArea_, ari::Rect(1920, 0, 3840, 1080));
    EXPECT_EQ(info.workArea_, ari::Rect(1920, 0, 3840, 1040));
    EXPECT_EQ(info.rotation_, 4u) << "270 degrees clockwise";
    EXPECT_EQ(info.flags_, 0u);
    EXPECT_EQ(info.name_, u"\\\\.\\DISPLAY2");
    EXPECT_EQ(info.handle_, static_cast<uint64_t>(secondMonitor_));
    // The device name from the monitor record is used to ask for the display mode, and -1 is
    // ENUM_CURRENT_SETTINGS.
    EXPECT_TRUE(logged("EnumDisplaySettingsW(\"\\\\.\\DISPLAY2\", -1)"));
    ASSERT_TRUE(WinAPI::updateMonitorInfo(primaryMonitor_, info));
    EXPECT_EQ(info.rotation_, 1u);
    EXPECT_EQ(info.flags_, 1u) << "primary";

    // A display mode that does not say, or says something unknown: unspecified.
    for (bool reported : {false, true}) {
        desktop::MonitorInfo odd{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 96};
        odd.orientationReported = reported;
        odd.orientation = 9;
        odd.deviceName = u"\\\\.\\DISPLAY1";
        desktop::setMonitorInfoForTesting(static_cast<desktop::MonitorHandle>(primaryMonitor_), odd);
        ASSERT_TRUE(WinAPI::updateMonitorInfo(primaryMonitor_, info));
        EXPECT_EQ(info.rotation_, 0u);
    }
    // Losing the display mode costs only the rotation; the monitor's areas and name come from
    // another call, so the update still returns true.
    desktop::failCallsForTesting("EnumDisplaySettingsW", ERROR_INVALID_PARAMETER);
    ASSERT_TRUE(WinAPI::updateMonitorInfo(secondMonitor_, info));
    EXPECT_EQ(info.rotation_, 0u);

    // Unreadable: false and the record untouched.
    const ari::device::MonitorInfo before = info;
    EXPECT_FALSE(WinAPI::updateMonitorInfo(HMONITOR{0x4242}, info));
    EXPECT_EQ(info, before);
}

// The window is a frameless popup, yet its restored rectangle is given the resizable frame: (100,
// 100, 900, 700) is stored as (92, 69, 908, 708), which is 816 x 639.
TEST_F(WinApi, RestoredPlacementHasTheFrameOfAResizableWindow) {
    const HWND hwnd = window(0, 0, 0x94000000);
    ASSERT_TRUE(WinAPI::setWindowRestoredClientArea(hwnd, ari::Rect(100, 100, 900, 700)));
    WINDOWPLACEMENT placement;
    ASSERT_TRUE(GetWindowPlacement(hwnd, &placement));
    EXPECT_EQ(placement.rcNormalPosition, (RECT{92, 69, 908, 708}));
    int32_t width = 0;
    int32_t height = 0;
    ASSERT_TRUE(WinAPI::getWindowRestoredDimensions(hwnd, width, height));
    EXPECT_EQ(width, 816);
    EXPECT_EQ(height, 639);

    // A normal rectangle stored the wrong way round still gives positive sizes.
    ShowWindow(hwnd, SW_SHOWMAXIMIZED);
    // Left exceeds right and top exceeds bottom, so plain subtraction would give -400 and -300.
    placement.rcNormalPosition = RECT{500, 400, 100, 100};
    ASSERT_TRUE(SetWindowPlacement(hwnd, &placement));
    ASSERT_TRUE(WinAPI::getWindowRestoredDimensions(hwnd, width, height));
    EXPECT_EQ(width, 400);
    EXPECT_EQ(height, 300);

    desktop::failCallsForTesting("GetWindowPlacement", ERROR_ACCESS_DENIED);
    // The -1 shows that a failed read leaves the output alone. Storing a client area fails along
    // with it, so that function depends on reading the placement too.
    width = height = -1;
    EXPECT_FALSE(WinAPI::getWindowRestoredDimensions(hwnd, width, height));
    EXPECT_EQ(width, -1);
    EXPECT_FALSE(WinAPI::setWindowRestoredClientArea(hwnd, ari::Rect(0, 0, 10, 10)));
}

// The steps share one window and build on each other: the position set by
// applyWindowPositionSizeAndRepaint determines the rectangles checked later, and showing the
// window gives it the foreground and the focus.
TEST_F(WinApi, WrappersPassTheirArgumentsAndResults) {
    const HWND hwnd = window(100, 100);
    desktop::clearCallLog();
    EXPECT_FALSE(WinAPI::nativeShowWindow(hwnd, SW_SHOWNA)) << "was hidden";
    WinAPI::showWindowRestored(hwnd, true);
    WinAPI::showWindowRestored(hwnd, false);
    // The wrapper takes edges but SetWindowPos wants a size, so (10, 20, 310, 220) is logged as
    // 10, 20, 300, 200. The handle ending in FE is HWND_NOTOPMOST, or -2.
    EXPECT_TRUE(WinAPI::nativeSetWindowPosNoTopMost(hwnd, ari::Rect(10, 20, 310, 220), 0x20));
    EXPECT_TRUE(WinAPI::applyWindowPositionSizeAndRepaint(hwnd, POINT{5, 6}, SIZE{300, 200}));
    EXPECT_TRUE(WinAPI::nativeUpdateWindow(hwnd));
    EXPECT_TRUE(WinAPI::setWindowText(hwnd, "Fenêtre"));
    // The log shows "?" for the accented letter, so the following check compares the stored window
    // text itself.
    EXPECT_EQ(desktop::callLog(), (Texts{"ShowWindow(0x10001, 8)", "ShowWindow(0x10001, 3)", "ShowWindow(0x10001, 1)",
                                         "SetWindowPos(0x10001, 0xFFFFFFFFFFFFFFFE, 10, 20, 300, 200, 0x20)",
                                         "MoveWindow(0x10001, 5, 6, 300, 200, 1)", "UpdateWindow(0x10001)",
                                         "SetWindowTextW(0x10001, \"Fen?tre\")"}));
    EXPECT_EQ(desktop::windowText(hwnd), u"Fenêtre");

    // The 300 x 200 window less its frame: 300 - 16 = 284 and 200 - 39 = 161. On screen the client
    // area starts at 5 + 8 = 13 and 6 + 31 = 37.
    EXPECT_EQ(WinAPI::getClientArea(hwnd), ari::Rect(0, 0, 284, 161));
    EXPECT_EQ(WinAPI::getScreenRelativeClientArea(hwnd), ari::Rect(13, 37, 297, 198));
    RECT rect;
    EXPECT_TRUE(WinAPI::getWindowRectScreenCoords(hwnd, &rect));
    EXPECT_EQ(rect, (RECT{5, 6, 305, 206}));
    EXPECT_TRUE(WinAPI::isWindow(hwnd));
    EXPECT_FALSE(WinAPI::isWindowMinimized(hwnd));
    // The window was created without WS_VISIBLE; the bit is present because the window has been
    // shown since.
    EXPECT_EQ(WinAPI::getWindowStyle(hwnd), 0x14CF0000u | WS_VISIBLE);
    EXPECT_EQ(WinAPI::getWindowExtendedStyle(hwnd), 0u);
    EXPECT_TRUE(WinAPI::setWindowStyle(hwnd, 0x94000000)) << "the previous style was not 0";
    EXPECT_EQ(WinAPI::getApplicationInstanceHandle(hwnd), 0u);
    // Returns the previous value, so the first call on a new window gives 0.
    EXPECT_EQ(WinAPI::setWindowUserData(hwnd, 99), 0);
    EXPECT_EQ(WinAPI::getWindowUserData(hwnd), 99);
    EXPECT_EQ(WinAPI::getWindowDeviceContextBitsPerPixel(hwnd), 32u);
    // Without a device context the wrapper falls back to 32 bits per pixel.
    desktop::failCallsForTesting("GetDC", ERROR_ACCESS_DENIED);
    EXPECT_EQ(WinAPI::getWindowDeviceContextBitsPerPixel(hwnd), 32u);
    EXPECT_EQ(WinAPI::getUserForegroundWindow(), hwnd);
    EXPECT_EQ(WinAPI::getWindowWithKeyboardFocus(), hwnd);
    EXPECT_TRUE(WinAPI::setKeyboardFocusWindow(hwnd)) << "the focus was on a window";
    EXPECT_EQ(WinAPI::getDesktopWindowHandle(), desktop::desktopWindow());
    EXPECT_TRUE(WinAPI::setCursorPosition(3, 4));
    POINT cursor;
    GetCursorPos(&cursor);
    EXPECT_EQ(cursor, (POINT{3, 4}));
    desktop::failCallsForTesting("SetCursorPos", ERROR_ACCESS_DENIED);
    EXPECT_FALSE(WinAPI::setCursorPosition(3, 4));

    WinAPI::SimulateWinKeyPress();
    // The left Windows key (0x5B) must be released as well as pressed, or it would remain held
    // down.
    EXPECT_EQ(desktop::recordedInput(), (std::vector<desktop::RecordedInput>{{0x5B, 0}, {0x5B, KEYEVENTF_KEYUP}}));
}

// Null arguments are fatal. So is a handle that is no window, for the helpers that return a
// rectangle by value and thus have no way to report failure.
TEST_F(WinApi, WrappersDeathTest) {
    EXPECT_FATAL_ASSERTION(WinAPI::nativeShowWindow(0, SW_SHOW), "windowHandle");
    EXPECT_FATAL_ASSERTION(WinAPI::getClientRect(window(0, 0), nullptr), "pRect");
    EXPECT_FATAL_ASSERTION(WinAPI::getClientArea(0x4242), "getClientRect(windowHandle, &r)");
    EXPECT_FATAL_ASSERTION(WinAPI::getScreenRelativeClientArea(0x4242),
                           "getScreenRelativeClientRect(windowHandle, &r)");
}

} // namespace

} // namespace windowing_winapi_tests
