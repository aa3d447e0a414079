// The rules of the simulated desktop's window-system calls, one test each.
#include "platform/win32.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop.hpp"

namespace {
using namespace platform::win32;
namespace desktop = platform::desktop;

// One call of the window procedure, kept as raw numbers. Where `lParam` carries a pointer
// (WM_GETMINMAXINFO, WM_WINDOWPOSCHANGING, WM_DPICHANGED) it may be followed only while the
// message is being handled, so `text()` never reads it for those messages.
struct Message {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// Calls in order of arrival, for all windows together. Tests clear it just before the step they
// check, so that messages from creating or showing a window do not mix into the expected list.
std::vector<Message> g_messages;
// Runs inside the procedure, after the message is recorded and before the default handling. It may
// therefore change the structure behind `lParam` or call back into the desktop. A hook that
// captures locals by reference must be cleared before those locals go out of scope.
std::function<void(const Message&)> g_hook;
LRESULT g_createAnswer = 0; // what the procedure answers WM_CREATE

// The procedure of the class "test". It records first and calls the hook second, so messages
// caused by the hook stand after the one that triggered them in `g_messages`.
LRESULT recordingProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // The hook gets this local copy and not the element in the vector: a hook that moves or
    // destroys a window re-enters this function, and the nested push_back may reallocate
    // `g_messages`.
    const Message m{hwnd, message, wParam, lParam};
    g_messages.push_back(m);
    if (g_hook)
        g_hook(m);
    if (message == WM_CREATE)
        return g_createAnswer;
    // Everything except WM_CREATE reaches the default procedure, even when a hook ran. Tests
    // depend on that, for instance for WM_SYSCOMMAND, whose maximise is carried out there.
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// A message as a short text: its name and the parameters that matter for it.
std::string text(const Message& m) {
    switch (m.message) {
    case WM_CREATE:
        return "CREATE";
    case WM_DESTROY:
        return "DESTROY";
    case WM_MOVE:
        // Coordinates are signed 16-bit halves of `lParam`: without the cast a client origin of -1
        // would print as 65535. The sizes below are unsigned and need no cast.
        return "MOVE " + std::to_string(static_cast<int16_t>(LOWORD(m.lParam))) + "," +
               std::to_string(static_cast<int16_t>(HIWORD(m.lParam)));
    case WM_SIZE:
        return "SIZE " + std::to_string(m.wParam) + " " + std::to_string(LOWORD(m.lParam)) + "x" +
               std::to_string(HIWORD(m.lParam));
    case WM_ACTIVATE:
        // The low word tells whether the window gains (1) or loses (0) activation; a high word
        // other than 0 marks a minimised window, as in "ACTIVATE 0 minimized".
        return "ACTIVATE " + std::to_string(LOWORD(m.wParam)) + (HIWORD(m.wParam) != 0 ? " minimized" : "");
    case WM_SETFOCUS:
        return "SETFOCUS";
    case WM_KILLFOCUS:
        return "KILLFOCUS";
    case WM_PAINT:
        return "PAINT";
    case WM_SHOWWINDOW:
        return "SHOWWINDOW " + std::to_string(m.wParam);
    case WM_SETTINGCHANGE:
        return "SETTINGCHANGE " + std::to_string(m.wParam);
    case WM_GETMINMAXINFO:
        return "GETMINMAXINFO";
    case WM_WINDOWPOSCHANGING:
        return "POSCHANGING";
    case WM_WINDOWPOSCHANGED:
        return "POSCHANGED";
    case WM_DISPLAYCHANGE:
        return "DISPLAYCHANGE " + std::to_string(m.wParam) + " " + std::to_string(LOWORD(m.lParam)) + "x" +
               std::to_string(HIWORD(m.lParam));
    case WM_SYSCOMMAND:
        return "SYSCOMMAND " + std::to_string(m.wParam);
    case WM_TIMER:
        return "TIMER " + std::to_string(m.wParam);
    case WM_CAPTURECHANGED:
        return "CAPTURECHANGED";
    case WM_ENTERSIZEMOVE:
        return "ENTERSIZEMOVE";
    case WM_EXITSIZEMOVE:
        return "EXITSIZEMOVE";
    case WM_WTSSESSION_CHANGE:
        return "SESSION " + std::to_string(m.wParam);
    case WM_DPICHANGED:
        return "DPICHANGED " + std::to_string(LOWORD(m.wParam));
    default:
        // A message without a case shows its number, so an unexpected one still appears in a
        // failed comparison. WM_USER comes out as "message 1024".
        return "message " + std::to_string(m.message);
    }
}

// The recorded calls as texts, oldest first, either of one window or, with 0, of all of them. 0
// can serve as the wildcard because it is what a failed creation returns and so names no window.
std::vector<std::string> messages(HWND only = 0) {
    std::vector<std::string> result;
    for (const Message& m : g_messages)
        if (only == 0 || m.hwnd == only)
            result.push_back(text(m));
    return result;
}

using Texts = std::vector<std::string>;

// Caption and sizing border, without WS_VISIBLE, so windows made with it start hidden. At 96 DPI
// this frame takes 16 from the width and 39 from the height.
constexpr DWORD kResizable = WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;

// Gives each test a fresh desktop, an empty record and the class "test", whose procedure is
// `recordingProcedure`. The desktop and the globals above are shared by the whole process, so
// anything left over would show up in the next test's handles and messages.
class Win32Desktop : public ::testing::Test {
protected:
    void SetUp() override {
        desktop::resetForTesting();
        g_messages.clear();
        g_hook = nullptr;
        g_createAnswer = 0;
        WNDCLASSEXW windowClass;
        windowClass.lpfnWndProc = &recordingProcedure;
        windowClass.lpszClassName = u"test";
        // Registered after the reset, as part of the new desktop's state. Without the class
        // `window()` could only return 0, so a failure here stops the test.
        ASSERT_NE(RegisterClassExW(&windowClass), 0);
    }
    void TearDown() override {
        // The hook goes first: its lambda may refer to locals of the test body, which has already
        // returned, and must not run should the reset send a message.
        g_hook = nullptr;
        desktop::resetForTesting();
    }

    // A hidden resizable window whose window rectangle is `rect`.
    static HWND window(RECT rect = RECT{100, 100, 916, 739}, DWORD style = kResizable) {
        // The call takes a position and a size, not edges: the default rectangle gives 916 - 100 =
        // 816 by 739 - 100 = 639, which leaves a client area of 800 x 600 at 96 DPI. A failed
        // creation is passed on as 0.
        return CreateWindowExW(0, u"test", u"window", style, rect.left, rect.top, rect.width(), rect.height(), 0, 0, 0,
                               nullptr);
    }

    // The client area in its own coordinates, so left and top are 0 and right and bottom are the
    // size. A failed call is reported by EXPECT but does not stop the test.
    static RECT client(HWND hwnd) {
        RECT r;
        EXPECT_TRUE(GetClientRect(hwnd, &r));
        return r;
    }

    // The outer rectangle with the frame, in screen coordinates.
    static RECT windowRect(HWND hwnd) {
        RECT r;
        EXPECT_TRUE(GetWindowRect(hwnd, &r));
        return r;
    }
};

TEST_F(Win32Desktop, CallsAreLoggedAndFailOnRequest) {
    const HWND hwnd = window();
    // Creating the window above is a call too; clearing here leaves just the two calls below to
    // compare.
    desktop::clearCallLog();
    EXPECT_TRUE(ShowWindow(hwnd, SW_SHOWNA) == FALSE) << "was hidden";
    EXPECT_TRUE(SetWindowPos(hwnd, HWND_NOTOPMOST, 1, 2, 300, 200, SWP_FRAMECHANGED | SWP_NOACTIVATE));
    // The log shows arguments as numbers: SW_SHOWNA is 8, HWND_NOTOPMOST is -2 as a 64-bit value,
    // and SWP_FRAMECHANGED (0x20) with SWP_NOACTIVATE (0x10) gives 0x30. The handle 0x10001 is
    // that of the first window after a reset.
    EXPECT_EQ(desktop::callLog(),
              (Texts{"ShowWindow(0x10001, 8)", "SetWindowPos(0x10001, 0xFFFFFFFFFFFFFFFE, 1, 2, 300, 200, 0x30)"}));

    // Two failures, then the call works again; the failure leaves the window alone.
    desktop::failCallsForTesting("SetWindowPos", ERROR_ACCESS_DENIED, 2);
    SetLastError(0);
    EXPECT_FALSE(SetWindowPos(hwnd, 0, 50, 60, 10, 10, SWP_NOZORDER));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(SetWindowPos(hwnd, 0, 50, 60, 10, 10, SWP_NOZORDER));
    // Still the rectangle from the last call that worked: 1 + 300 = 301 and 2 + 200 = 202. Both
    // requested failures are now used up, so the next call goes through.
    EXPECT_EQ(windowRect(hwnd), (RECT{1, 2, 301, 202}));
    EXPECT_TRUE(SetWindowPos(hwnd, 0, 50, 60, 10, 10, SWP_NOZORDER));

    // A handle that names no window fails with the system's code.
    SetLastError(0);
    RECT r;
    EXPECT_FALSE(GetClientRect(0x4242, &r));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_EQ(errorText(ERROR_INVALID_WINDOW_HANDLE), "Invalid window handle.");
    // A code without a known text gives an empty string rather than an error.
    EXPECT_EQ(errorText(4242), "");
}

TEST_F(Win32Desktop, LastErrorBelongsToTheThreadThatSetIt) {
    SetLastError(ERROR_ACCESS_DENIED);
    // Starts at 1 so that the 0 expected below can only come from the other thread's read. The
    // locals are read after join(), when that thread no longer writes them.
    DWORD seenByOther = 1;
    DWORD otherThread = 0;
    std::thread other([&] {
        seenByOther = GetLastError();
        SetLastError(ERROR_INVALID_PARAMETER);
        otherThread = GetCurrentThreadId();
    });
    other.join();
    EXPECT_EQ(seenByOther, 0u);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_NE(otherThread, GetCurrentThreadId());
    EXPECT_NE(otherThread, 0u);
}

TEST_F(Win32Desktop, FramesFollowTheStyleAndTheMonitorDpi) {
    // A second monitor directly to the right of the primary one, at 144 DPI instead of 96. Its
    // work area ends 40 above the bottom of the screen.
    const HMONITOR second = static_cast<HMONITOR>(
        desktop::addMonitorForTesting(desktop::MonitorInfo{{1920, 0, 3840, 1080}, {1920, 0, 3840, 1040}, 144}));
    // The frame sits on both sides and the caption on top only. At 96 DPI: 816 - 2 * 8 = 800 and
    // 639 - 2 * 8 - 23 = 600. At 144: 824 - 2 * 12 = 800 and 658 - 2 * 12 - 34 = 600. Dialog
    // frame: 806 - 2 * 3 = 800 and 629 - 2 * 3 - 23 = 600.
    struct Case {
        RECT windowRect;
        DWORD style;
        RECT client;
    } cases[] = {
        // Thick frame 8 and caption 23 at 96 DPI; 12 and 34 at 144.
        {{100, 100, 916, 739}, kResizable, {0, 0, 800, 600}},
        {{2000, 100, 2824, 758}, kResizable, {0, 0, 800, 600}},
        // A caption without a thick frame has the dialog frame of 3.
        {{100, 100, 906, 729}, WS_CAPTION | WS_SYSMENU, {0, 0, 800, 600}},
        // A popup has no frame.
        {{100, 100, 900, 700}, WS_POPUP, {0, 0, 800, 600}},
        // A window smaller than its frame has an empty client area.
        {{100, 100, 110, 110}, kResizable, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const HWND hwnd = window(c.windowRect, c.style);
        EXPECT_EQ(client(hwnd), c.client) << c.windowRect.left << " " << c.style;
    }
    const HWND onSecond = window(RECT{2000, 100, 2824, 758});
    EXPECT_EQ(MonitorFromWindow(onSecond, MONITOR_DEFAULTTONULL), second);
    POINT origin;
    ASSERT_TRUE(ClientToScreen(onSecond, &origin));
    // The client origin lies inside the frame: 2000 + 12 = 2012 across and 100 + 12 + 34 = 146
    // down. The call adds the offset to the point passed in, so the point has to start at 0, 0.
    EXPECT_EQ(origin, (POINT{2012, 146}));
}

// A program's resize asks for the window's limits only of an overlapped window or one with a sizing
// border, and not with SWP_NOSENDCHANGING; the limits then bound the size. The user's sizing loop
// asks every window.
TEST_F(Win32Desktop, LimitsAreAskedOnlyOfOverlappedOrSizableWindowsWithoutNoSendChanging) {
    struct Case {
        const char* what;
        DWORD style;
        UINT flags;
        bool asked;
    } cases[] = {
        {"overlapped", WS_CAPTION | WS_SYSMENU, 0, true},
        {"overlapped with a sizing border", kResizable, 0, true},
        {"popup", WS_POPUP, 0, false},
        {"popup with a sizing border", WS_POPUP | WS_THICKFRAME, 0, true},
        {"overlapped, no changing message", kResizable, SWP_NOSENDCHANGING, false},
        {"popup with a sizing border, no changing message", WS_POPUP | WS_THICKFRAME, SWP_NOSENDCHANGING, false},
    };
    // Every window asked holds its size at 500 x 400 or more.
    g_hook = [](const Message& m) {
        if (m.message == WM_GETMINMAXINFO)
            reinterpret_cast<MINMAXINFO*>(m.lParam)->ptMinTrackSize = POINT{500, 400};
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const HWND hwnd = window(RECT{100, 100, 900, 700}, c.style);
        g_messages.clear();
        // SWP_NOMOVE makes the call ignore the position 0, 0, so the window stays at 100, 100 and
        // only the size 300 x 200 is requested.
        ASSERT_TRUE(SetWindowPos(hwnd, 0, 0, 0, 300, 200, SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE | c.flags));
        const Texts seen = messages(hwnd);
        EXPECT_EQ(std::count(seen.begin(), seen.end(), "GETMINMAXINFO"), c.asked ? 1 : 0);
        // A window that was asked is raised from 300 x 200 to 500 x 400, so its edges are 100 +
        // 500 and 100 + 400. One that was not asked gets exactly what was requested: 400 and 300.
        EXPECT_EQ(windowRect(hwnd), c.asked ? (RECT{100, 100, 600, 500}) : (RECT{100, 100, 400, 300}));

        g_messages.clear();
        // The user drags to 250 x 150, below the hook's minimum, and is held at 500 x 400 in each
        // case, also for the plain popup and for SWP_NOSENDCHANGING, which belongs to the
        // program's call alone.
        desktop::userSizeMove(hwnd, desktop::Rect{100, 100, 350, 250});
        EXPECT_EQ(windowRect(hwnd), (RECT{100, 100, 600, 500})) << "the user's sizing loop always asks";
        DestroyWindow(hwnd);
    }
}

TEST_F(Win32Desktop, PositionChangesSendTheirMessagesInOrder) {
    const HWND hwnd = window();
    g_messages.clear();
    ASSERT_TRUE(SetWindowPos(hwnd, 0, 200, 100, 816, 639, SWP_NOZORDER | SWP_NOACTIVATE));
    // WM_MOVE carries the client origin, not the window's corner: 200 + 8 = 208 and 100 + 8 + 23 =
    // 131. The size 816 x 639 is the old one, so neither the limits nor WM_SIZE appear.
    EXPECT_EQ(messages(), (Texts{"POSCHANGING", "POSCHANGED", "MOVE 208,131"})) << "moved, same size";

    g_messages.clear();
    ASSERT_TRUE(MoveWindow(hwnd, 200, 100, 416, 339, TRUE));
    // A changed size brings the question for the limits first and WM_SIZE last. The position is
    // unchanged, so there is no WM_MOVE; 416 - 16 = 400 and 339 - 39 = 300.
    EXPECT_EQ(messages(), (Texts{"GETMINMAXINFO", "POSCHANGING", "POSCHANGED", "SIZE 0 400x300"}))
        << "resized in place";

    // The procedure may change the position it is told about.
    g_hook = [](const Message& m) {
        if (m.message == WM_WINDOWPOSCHANGING)
            reinterpret_cast<WINDOWPOS*>(m.lParam)->cx = 516;
    };
    ASSERT_TRUE(SetWindowPos(hwnd, 0, 0, 0, 600, 339, SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE));
    // The procedure's width of 516 replaces the requested 600: 200 + 516 = 716. What it leaves
    // alone is kept, so the bottom is 100 + 339 = 439.
    EXPECT_EQ(windowRect(hwnd), (RECT{200, 100, 716, 439}));
    g_hook = nullptr;

    // No change: only the two position messages.
    g_messages.clear();
    ASSERT_TRUE(SetWindowPos(hwnd, 0, 0, 0, 0, 0, SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE));
    EXPECT_EQ(messages(), (Texts{"POSCHANGING", "POSCHANGED"}));
}

TEST_F(Win32Desktop, MessagesMayReenterTheDesktop) {
    const HWND hwnd = window();
    ShowWindow(hwnd, SW_SHOWNA);
    // The procedure answers a size message by moving the window again, as a DPI change does.
    int depth = 0;
    g_hook = [&](const Message& m) {
        // Only the first size message moves the window; the counter keeps the hook from answering
        // a later one as well and recursing.
        if (m.message == WM_SIZE && depth++ == 0) {
            // The new size is already in force while WM_SIZE is being handled: the state is stored
            // before the message goes out, and the desktop can be called from inside the
            // procedure.
            RECT inside = client(m.hwnd);
            EXPECT_EQ(inside, (RECT{0, 0, 400, 300}));
            SetWindowPos(m.hwnd, 0, 10, 20, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
    };
    g_messages.clear();
    ASSERT_TRUE(MoveWindow(hwnd, 100, 100, 416, 339, FALSE));
    // The nested move's three messages follow the size message that caused them. The outer call
    // sends nothing more afterwards. 10 + 8 = 18 and 20 + 31 = 51 give the client origin.
    EXPECT_EQ(messages(), (Texts{"GETMINMAXINFO", "POSCHANGING", "POSCHANGED", "SIZE 0 400x300", "POSCHANGING",
                                 "POSCHANGED", "MOVE 18,51"}));
    // The inner move wins over the outer call's 100, 100, with the outer call's size: 10 + 416 =
    // 426 and 20 + 339 = 359.
    EXPECT_EQ(windowRect(hwnd), (RECT{10, 20, 426, 359}));
}

TEST_F(Win32Desktop, ShowCommandsChangeVisibilityAndState) {
    const HWND hwnd = window();
    EXPECT_FALSE(IsWindowVisible(hwnd)) << "windows start hidden without WS_VISIBLE";

    g_messages.clear();
    // The return value tells whether the window was visible before, not whether the call worked;
    // the first show therefore gives FALSE and the later commands TRUE.
    EXPECT_FALSE(ShowWindow(hwnd, SW_SHOWNORMAL));
    EXPECT_EQ(messages(), (Texts{"SHOWWINDOW 1", "POSCHANGED", "ACTIVATE 1", "SETFOCUS"}));

    // Maximised: the work area of the window's monitor.
    g_messages.clear();
    EXPECT_TRUE(ShowWindow(hwnd, SW_SHOWMAXIMIZED));
    // The work area of 1920 x 1040 less the frame is 1920 - 16 = 1904 by 1040 - 39 = 1001. The 2
    // in the size message stands for maximised.
    EXPECT_EQ(messages(), (Texts{"GETMINMAXINFO", "POSCHANGING", "POSCHANGED", "MOVE 8,31", "SIZE 2 1904x1001"}));
    EXPECT_TRUE(IsZoomed(hwnd));
    EXPECT_EQ(windowRect(hwnd), (RECT{0, 0, 1920, 1040}));

    // Minimised from maximised: SIZE_MINIMIZED with no size, activation lost; SW_RESTORE goes back
    // to maximised, SW_SHOWNORMAL to the normal rectangle.
    g_messages.clear();
    EXPECT_TRUE(ShowWindow(hwnd, SW_MINIMIZE));
    EXPECT_EQ(messages(), (Texts{"POSCHANGING", "POSCHANGED", "SIZE 1 0x0", "ACTIVATE 0 minimized", "KILLFOCUS"}));
    EXPECT_TRUE(IsIconic(hwnd));
    // A minimised window is parked far off the screen with a size of 160 x 28: -32000 + 160 =
    // -31840 and -32000 + 28 = -31972. Its client area is empty.
    EXPECT_EQ(windowRect(hwnd), (RECT{-32000, -32000, -31840, -31972}));
    EXPECT_EQ(client(hwnd), (RECT{0, 0, 0, 0}));
    EXPECT_TRUE(ShowWindow(hwnd, SW_RESTORE));
    EXPECT_TRUE(IsZoomed(hwnd));
    EXPECT_TRUE(ShowWindow(hwnd, SW_SHOWNORMAL));
    // The normal rectangle outlived both the maximised and the minimised state; neither overwrites
    // it.
    EXPECT_EQ(windowRect(hwnd), (RECT{100, 100, 916, 739}));

    g_messages.clear();
    EXPECT_TRUE(ShowWindow(hwnd, SW_HIDE));
    EXPECT_EQ(messages(), (Texts{"SHOWWINDOW 0", "POSCHANGED", "ACTIVATE 0", "KILLFOCUS"}));
    EXPECT_EQ(GetForegroundWindow(), 0u);
    EXPECT_FALSE(ShowWindow(hwnd, 12)) << "no such command";

    // Shown through a position change, visibility is announced the same way.
    g_messages.clear();
    // With SWP_NOACTIVATE the window is shown without becoming the foreground window, so no
    // activation or focus message follows.
    SetWindowPos(hwnd, 0, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW | SWP_NOACTIVATE);
    EXPECT_EQ(messages(), (Texts{"POSCHANGING", "SHOWWINDOW 1", "POSCHANGED"}));
}

TEST_F(Win32Desktop, SystemCommandsGoThroughTheDefaultProcedure) {
    const HWND hwnd = window();
    ShowWindow(hwnd, SW_SHOWNORMAL);
    g_messages.clear();
    SendMessageW(hwnd, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    // 61488 is SC_MAXIMIZE. The recording procedure passes the command on to the default
    // procedure, which maximises the window with the same messages as ShowWindow.
    EXPECT_EQ(messages(), (Texts{"SYSCOMMAND 61488", "GETMINMAXINFO", "POSCHANGING", "POSCHANGED", "MOVE 8,31",
                                 "SIZE 2 1904x1001"}));
    desktop::userMinimize(hwnd);
    EXPECT_TRUE(IsIconic(hwnd));
    desktop::userRestore(hwnd);
    // Restoring a minimised window returns it to the state it had before, here maximised, and not
    // straight to its normal rectangle.
    EXPECT_TRUE(IsZoomed(hwnd));
}

TEST_F(Win32Desktop, ForegroundNeedsTheForegroundThreadOrItsInput) {
    const HWND mine = window();
    const HWND theirs = window(RECT{0, 0, 300, 300});
    // The order matters: SW_SHOW activates `theirs`, while SW_SHOWNA shows `mine` without taking
    // the foreground from it.
    ShowWindow(theirs, SW_SHOW);
    ShowWindow(mine, SW_SHOWNA);
    ASSERT_EQ(GetForegroundWindow(), theirs);
    const DWORD otherThread = 99;
    // Both windows were made by this thread. Handing one to an invented thread id sets up a
    // foreground that belongs to someone else without starting a thread.
    desktop::setWindowThreadForTesting(theirs, otherThread);
    EXPECT_EQ(GetFocus(), 0u) << "the focus is on another thread's window";

    SetLastError(0);
    EXPECT_FALSE(SetForegroundWindow(mine));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(GetWindowThreadProcessId(theirs, nullptr), otherThread);

    // Attaching joins this thread's input to that of the foreground thread, which is what lets the
    // same SetForegroundWindow call succeed now.
    ASSERT_TRUE(AttachThreadInput(GetCurrentThreadId(), otherThread, TRUE));
    g_messages.clear();
    EXPECT_TRUE(SetForegroundWindow(mine));
    // The messages alternate between the windows: `theirs` loses activation, `mine` gains it, then
    // `theirs` loses the focus and `mine` receives it. The next check filters out the half that
    // `mine` got.
    EXPECT_EQ(messages(), (Texts{"ACTIVATE 0", "ACTIVATE 1", "KILLFOCUS", "SETFOCUS"}));
    EXPECT_EQ(messages(mine), (Texts{"ACTIVATE 1", "SETFOCUS"}));
    EXPECT_EQ(GetFocus(), mine);
    EXPECT_TRUE(AttachThreadInput(GetCurrentThreadId(), otherThread, FALSE));
    EXPECT_FALSE(AttachThreadInput(GetCurrentThreadId(), otherThread, FALSE)) << "not attached any more";
    EXPECT_FALSE(AttachThreadInput(7, 7, TRUE)) << "a thread cannot attach to itself";

    // The user may activate any window.
    desktop::userActivate(theirs);
    EXPECT_EQ(GetForegroundWindow(), theirs);
    desktop::userDeactivate();
    EXPECT_EQ(GetForegroundWindow(), 0u);
}

TEST_F(Win32Desktop, FocusMovesWithinTheThreadAndActivatesItsWindow) {
    const HWND first = window();
    const HWND second = window();
    ShowWindow(first, SW_SHOW);
    ShowWindow(second, SW_SHOWNA);
    g_messages.clear();
    // SetFocus returns the window that had the focus before. `second` was shown without
    // activation, so it comes to the foreground through this call alone.
    EXPECT_EQ(SetFocus(second), first) << "the previous focus";
    EXPECT_EQ(GetForegroundWindow(), second);
    EXPECT_EQ(GetFocus(), second);
    EXPECT_EQ(SetFocus(0x4242), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(Win32Desktop, PostedMessagesWaitForTheQueueAndPaintComesLast) {
    const HWND hwnd = window();
    ShowWindow(hwnd, SW_SHOWNA);
    // Posting only queues: the message reaches the procedure when the loop below dispatches it,
    // which is why clearing the record after this line loses nothing.
    ASSERT_TRUE(PostMessageW(hwnd, WM_USER, 1, 2));
    ASSERT_NE(SetTimer(hwnd, 7, 100, nullptr), 0u);
    desktop::fireTimersForTesting();
    desktop::fireTimersForTesting(); // a timer is queued once
    g_messages.clear();
    MSG msg;
    // The paint message is produced once the posted message and the timer have been taken.
    // Dispatching it settles the paint that was due; otherwise the loop would never run empty.
    while (PeekMessageW(&msg, 0, 0, 0, PM_REMOVE))
        DispatchMessageW(&msg);
    EXPECT_EQ(messages(), (Texts{"message 1024", "TIMER 7", "PAINT"}));

    // Paint is due after a change of area, and UpdateWindow sends it at once.
    MoveWindow(hwnd, 0, 0, 500, 500, TRUE);
    g_messages.clear();
    EXPECT_TRUE(UpdateWindow(hwnd));
    EXPECT_EQ(messages(), (Texts{"PAINT"}));
    // UpdateWindow has already delivered the paint directly to the procedure, so nothing is left
    // for the queue.
    EXPECT_FALSE(PeekMessageW(&msg, 0, 0, 0, PM_REMOVE));

    EXPECT_TRUE(KillTimer(hwnd, 7));
    // A killed timer no longer fires, so this queues nothing.
    desktop::fireTimersForTesting();
    EXPECT_FALSE(PeekMessageW(&msg, 0, 0, 0, PM_REMOVE));
    EXPECT_FALSE(PostMessageW(0x4242, WM_USER, 0, 0));
}

TEST_F(Win32Desktop, WindowLongsAndPlacement) {
    const HWND hwnd =
        CreateWindowExW(WS_EX_WINDOWEDGE, u"test", u"", kResizable, 100, 100, 816, 631, 0, 0, 0x400000, nullptr);
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)), kResizable);
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(hwnd, GWL_EXSTYLE)), WS_EX_WINDOWEDGE);
    EXPECT_EQ(GetWindowLongPtrW(hwnd, GWLP_HINSTANCE), 0x400000);
    // Leaves an old error code behind on purpose. The previous value is returned, and 0 could also
    // mean failure, so the call has to clear the last error for a caller to tell the two apart.
    SetLastError(5);
    EXPECT_EQ(SetWindowLongPtrW(hwnd, GWLP_USERDATA, 1234), 0);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "a previous value of 0 is not a failure";
    EXPECT_EQ(GetWindowLongPtrW(hwnd, GWLP_USERDATA), 1234);
    EXPECT_EQ(static_cast<DWORD>(SetWindowLongW(hwnd, GWL_STYLE, static_cast<LONG>(WS_POPUP))), kResizable);
    // A popup has no frame, so the client area grows to the full window of 816 x 631 without any
    // call to move or resize it.
    EXPECT_EQ(client(hwnd), (RECT{0, 0, 816, 631})) << "the frame follows the new style";
    // An index that means nothing also yields 0; here the last error marks it as a failure.
    EXPECT_EQ(GetWindowLongW(hwnd, 5), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    WINDOWPLACEMENT placement;
    ASSERT_TRUE(GetWindowPlacement(hwnd, &placement));
    EXPECT_EQ(placement.showCmd, static_cast<UINT>(SW_SHOWNORMAL));
    EXPECT_EQ(placement.rcNormalPosition, (RECT{100, 100, 916, 731}));
    placement.rcNormalPosition = RECT{10, 10, 410, 310};
    ASSERT_TRUE(SetWindowPlacement(hwnd, &placement));
    EXPECT_EQ(windowRect(hwnd), (RECT{10, 10, 410, 310})) << "a restored window moves";
    ShowWindow(hwnd, SW_SHOWMAXIMIZED);
    // While the window is maximised a new normal rectangle is only stored. It takes effect at the
    // SW_RESTORE below.
    placement.rcNormalPosition = RECT{20, 20, 420, 320};
    ASSERT_TRUE(SetWindowPlacement(hwnd, &placement));
    EXPECT_EQ(windowRect(hwnd), (RECT{0, 0, 1920, 1040})) << "a maximised one keeps its place";
    ShowWindow(hwnd, SW_RESTORE);
    EXPECT_EQ(windowRect(hwnd), (RECT{20, 20, 420, 320}));
    // The structure has to carry its own size in `length`; with 0 the call is refused.
    placement.length = 0;
    EXPECT_FALSE(GetWindowPlacement(hwnd, &placement));
}

TEST_F(Win32Desktop, MonitorsAreFoundByAreaPointAndWindow) {
    const HMONITOR primary = static_cast<HMONITOR>(desktop::primaryMonitor());
    const HMONITOR second = static_cast<HMONITOR>(
        desktop::addMonitorForTesting(desktop::MonitorInfo{{1920, 0, 3840, 1080}, {1920, 0, 3840, 1040}, 144}));
    const RECT straddling{1800, 0, 2200, 100};
    const RECT off{5000, 5000, 5100, 5100};
    // Of the rectangle's width of 400, the primary monitor covers 1800 to 1920, which is 120, and
    // the second one 1920 to 2200, which is 280.
    EXPECT_EQ(MonitorFromRect(&straddling, MONITOR_DEFAULTTONULL), second) << "the larger share";
    EXPECT_EQ(MonitorFromRect(&off, MONITOR_DEFAULTTONULL), HMONITOR{});
    EXPECT_EQ(MonitorFromRect(&off, MONITOR_DEFAULTTOPRIMARY), primary);
    // The rectangle touches no monitor, so the flag alone decides: none, the primary, or the
    // closest one, which is the monitor further to the right.
    EXPECT_EQ(MonitorFromRect(&off, MONITOR_DEFAULTTONEAREST), second);
    EXPECT_EQ(MonitorFromPoint(POINT{1920, 5}, MONITOR_DEFAULTTONULL), second) << "right edges are outside";
    EXPECT_EQ(MonitorFromPoint(POINT{1919, 5}, MONITOR_DEFAULTTONULL), primary);
    EXPECT_EQ(MonitorFromPoint(POINT{-1, 5}, MONITOR_DEFAULTTONULL), HMONITOR{});
    EXPECT_EQ(MonitorFromWindow(0x4242, MONITOR_DEFAULTTONULL), HMONITOR{});

    MONITORINFOEXW info;
    info.cbSize = sizeof(info);
    ASSERT_TRUE(GetMonitorInfoW(second, &info));
    EXPECT_EQ(info.rcMonitor, (RECT{1920, 0, 3840, 1080}));
    EXPECT_EQ(info.rcWork, (RECT{1920, 0, 3840, 1040}));
    EXPECT_EQ(info.dwFlags, 0u);
    EXPECT_EQ(std::u16string(info.szDevice), u"\\\\.\\DISPLAY2");
    ASSERT_TRUE(GetMonitorInfoW(primary, &info));
    EXPECT_EQ(info.dwFlags, MONITORINFOF_PRIMARY);
    EXPECT_EQ(std::u16string(info.szDevice), u"\\\\.\\DISPLAY1");
    // `cbSize` tells the call which structure it was given. The short form without the device name
    // is accepted as well as the long one, while a size that matches neither, such as 12, is
    // refused.
    MONITORINFO shortInfo;
    shortInfo.cbSize = sizeof(shortInfo);
    EXPECT_TRUE(GetMonitorInfoW(second, &shortInfo));
    shortInfo.cbSize = 12;
    EXPECT_FALSE(GetMonitorInfoW(second, &shortInfo));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // A handle kept from before stops working once its monitor is removed, with an error of its
    // own rather than stale data.
    desktop::removeMonitorForTesting(static_cast<desktop::MonitorHandle>(second));
    info.cbSize = sizeof(info);
    EXPECT_FALSE(GetMonitorInfoW(second, &info));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_MONITOR_HANDLE);
}

TEST_F(Win32Desktop, DisplaySettingsCarryTheOrientationAndAResetRestoresTheRegistryMode) {
    // The area is given as already turned: 3000 - 1920 = 1080 wide and 1920 high. The mode read
    // below reports these same sizes next to the orientation and does not swap them back.
    desktop::MonitorInfo rotated{{1920, 0, 3000, 1920}, {1920, 0, 3000, 1880}, 96};
    rotated.orientation = DMDO_90;
    rotated.bitsPerPixel = 16;
    desktop::addMonitorForTesting(rotated);
    DEVMODEW mode;
    mode.dmSize = sizeof(mode);
    ASSERT_TRUE(EnumDisplaySettingsW(u"\\\\.\\DISPLAY2", ENUM_CURRENT_SETTINGS, &mode));
    EXPECT_NE(mode.dmFields & DM_DISPLAYORIENTATION, 0u);
    EXPECT_EQ(mode.dmDisplayOrientation, DMDO_90);
    EXPECT_EQ(mode.dmPelsWidth, 1080u);
    EXPECT_EQ(mode.dmPelsHeight, 1920u);
    EXPECT_EQ(mode.dmBitsPerPel, 16u);
    EXPECT_FALSE(EnumDisplaySettingsW(u"\\\\.\\DISPLAY9", ENUM_CURRENT_SETTINGS, &mode));
    // Again a wrong structure size is refused, even though the device, named by null, is the
    // default one.
    mode.dmSize = 200;
    EXPECT_FALSE(EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &mode));

    // A mode change (a fullscreen program) and a reset back to the registry's mode, each announced.
    const HWND hwnd = window();
    const desktop::MonitorHandle primary = desktop::primaryMonitor();
    g_messages.clear();
    desktop::changeDisplayModeForTesting(primary, 1280, 720, 32);
    desktop::MonitorInfo info;
    ASSERT_TRUE(desktop::monitorInfo(primary, info));
    EXPECT_EQ(info.area, (desktop::Rect{0, 0, 1280, 720}));
    // The 40 kept free at the bottom survive the mode change: 720 - 40 = 680.
    EXPECT_EQ(info.workArea, (desktop::Rect{0, 0, 1280, 680}));
    // Null for both the device and the mode asks for the stored settings back, which undoes the
    // change to 1280 x 720.
    EXPECT_EQ(ChangeDisplaySettingsExW(nullptr, nullptr, 0, CDS_RESET | CDS_FULLSCREEN, nullptr),
              DISP_CHANGE_SUCCESSFUL);
    EXPECT_EQ(desktop::displaySettingsResets(), 1);
    ASSERT_TRUE(desktop::monitorInfo(primary, info));
    EXPECT_EQ(info.area, (desktop::Rect{0, 0, 1920, 1080}));
    EXPECT_EQ(messages(hwnd), (Texts{"DISPLAYCHANGE 32 1280x720", "DISPLAYCHANGE 32 1920x1080"}));

    // Nothing to restore: no message. A refused reset changes nothing.
    g_messages.clear();
    EXPECT_EQ(ChangeDisplaySettingsExW(nullptr, nullptr, 0, CDS_RESET | CDS_FULLSCREEN, nullptr),
              DISP_CHANGE_SUCCESSFUL);
    desktop::setDisplaySettingsResultForTesting(DISP_CHANGE_FAILED);
    desktop::changeDisplayModeForTesting(primary, 1280, 720, 32);
    EXPECT_EQ(ChangeDisplaySettingsExW(nullptr, nullptr, 0, CDS_RESET | CDS_FULLSCREEN, nullptr), DISP_CHANGE_FAILED);
    // The one message comes from the mode change itself. The refused reset announces nothing,
    // because the mode stays as it is.
    EXPECT_EQ(messages(hwnd), (Texts{"DISPLAYCHANGE 32 1280x720"}));
}

TEST_F(Win32Desktop, TheDpiLibraryMayBeAbsentOrIncomplete) {
    desktop::MonitorInfo sharp{{1920, 0, 3840, 1080}, {1920, 0, 3840, 1040}, 144};
    // Differs from the effective 144 so that the two queries below cannot be mistaken for each
    // other.
    sharp.rawDpi = 163;
    const HMONITOR second = static_cast<HMONITOR>(desktop::addMonitorForTesting(sharp));
    // Library names are matched without regard to case: this spelling loads, and so the failure of
    // "Shcore.dll" at the end comes from the library being absent.
    const HMODULE shcore = LoadLibraryA("shcore.DLL");
    ASSERT_NE(shcore, 0u);
    const auto getDpi = reinterpret_cast<GetDpiForMonitorFunction>(GetProcAddress(shcore, "GetDpiForMonitor"));
    const auto setAwareness =
        reinterpret_cast<SetProcessDpiAwarenessFunction>(GetProcAddress(shcore, "SetProcessDpiAwareness"));
    ASSERT_NE(getDpi, nullptr);
    ASSERT_NE(setAwareness, nullptr);
    UINT x = 0;
    UINT y = 0;
    EXPECT_EQ(getDpi(second, MDT_EFFECTIVE_DPI, &x, &y), S_OK);
    EXPECT_EQ(x, 144u);
    EXPECT_EQ(getDpi(second, MDT_RAW_DPI, &x, &y), S_OK);
    EXPECT_EQ(x, 163u);
    EXPECT_EQ(getDpi(HMONITOR{}, MDT_RAW_DPI, &x, &y), E_INVALIDARG);
    EXPECT_EQ(setAwareness(PROCESS_PER_MONITOR_DPI_AWARE), S_OK);
    EXPECT_EQ(setAwareness(PROCESS_SYSTEM_DPI_AWARE), E_ACCESSDENIED) << "set once per process";
    // The refused second call left the first setting in place.
    EXPECT_EQ(desktop::processDpiAwareness(), PROCESS_PER_MONITOR_DPI_AWARE);
    EXPECT_EQ(GetProcAddress(shcore, "Nope"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);

    desktop::DpiFunctions missing;
    // Two degrees of absence, one after the other: first the library loads but lacks one function,
    // then it does not load at all. Each has its own error code, so a caller has to check both
    // steps.
    missing.setProcessDpiAwareness = false;
    desktop::setDpiFunctionsForTesting(missing);
    EXPECT_EQ(GetProcAddress(shcore, "SetProcessDpiAwareness"), nullptr);
    missing.shcoreLoads = false;
    desktop::setDpiFunctionsForTesting(missing);
    EXPECT_EQ(LoadLibraryA("Shcore.dll"), 0u);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST_F(Win32Desktop, VersionChecksCompareMajorMinorAndServicePackInTurn) {
    desktop::setWindowsVersionForTesting(6, 2, 1);
    // Each call adds one condition to the mask handed to it, starting from 0, so the three are
    // nested.
    const std::uint64_t atLeast =
        VerSetConditionMask(VerSetConditionMask(VerSetConditionMask(0, VER_MAJORVERSION, VER_GREATER_EQUAL),
                                                VER_MINORVERSION, VER_GREATER_EQUAL),
                            VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
    const DWORD all = VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR;
    struct Case {
        DWORD major, minor;
        WORD servicePack;
        bool expected;
    } cases[] = {
        {6, 2, 1, true}, {6, 2, 2, false}, {6, 1, 9, true}, {6, 3, 0, false}, {5, 9, 9, true}, {7, 0, 0, false},
    };
    for (const Case& c : cases) {
        OSVERSIONINFOEXW wanted;
        wanted.dwMajorVersion = c.major;
        wanted.dwMinorVersion = c.minor;
        wanted.wServicePackMajor = c.servicePack;
        EXPECT_EQ(VerifyVersionInfoW(&wanted, all, atLeast) != FALSE, c.expected) << c.major << "." << c.minor;
    }
    OSVERSIONINFOEXW wanted;
    EXPECT_FALSE(VerifyVersionInfoW(&wanted, all, 0)) << "only 'at least' is known";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(Win32Desktop, InjectedInputIsOnlyRecorded) {
    INPUT inputs[2];
    inputs[0].type = INPUT_KEYBOARD;
    inputs[0].ki.wVk = VK_LWIN;
    inputs[1].type = INPUT_KEYBOARD;
    inputs[1].ki.wVk = VK_LWIN;
    inputs[1].ki.dwFlags = KEYEVENTF_KEYUP;
    EXPECT_EQ(SendInput(2, inputs, sizeof(INPUT)), 2u);
    // The result is the number of events taken. A wrong structure size takes none, and the record
    // below still holds just the first call's two events.
    EXPECT_EQ(SendInput(2, inputs, 3), 0u);
    EXPECT_EQ(desktop::recordedInput(),
              (std::vector<desktop::RecordedInput>{{VK_LWIN, 0}, {VK_LWIN, KEYEVENTF_KEYUP}}));
}

TEST_F(Win32Desktop, DeviceContextsReportTheMonitorsDepth) {
    desktop::MonitorInfo deep{{1920, 0, 3840, 1080}, {1920, 0, 3840, 1040}, 96};
    deep.bitsPerPixel = 16;
    desktop::addMonitorForTesting(deep);
    // The device context takes its depth from the monitor its window is on: this one stands on the
    // primary with 32 bits, the next one on the second with 16.
    const HWND left = window();
    const HWND right = window(RECT{2000, 0, 2500, 500});
    const HDC dc = GetDC(right);
    ASSERT_NE(dc, 0u);
    EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 16);
    EXPECT_EQ(ReleaseDC(right, dc), 1);
    EXPECT_EQ(GetDeviceCaps(GetDC(left), BITSPIXEL), 32);
    EXPECT_EQ(GetDC(0x4242), 0u);
}

TEST_F(Win32Desktop, TheUserDragsWithinTheTrackingLimits) {
    const HWND hwnd = window();
    ShowWindow(hwnd, SW_SHOWNA);
    g_hook = [](const Message& m) {
        if (m.message == WM_GETMINMAXINFO) {
            auto* info = reinterpret_cast<MINMAXINFO*>(m.lParam);
            // The structure arrives filled with defaults, and the smallest size is the bare frame:
            // 2 * 8 = 16 wide and 2 * 8 + 23 = 39 high.
            EXPECT_EQ(info->ptMinTrackSize, (POINT{16, 39})) << "the frame";
            info->ptMaxTrackSize = POINT{616, 439};
        }
    };
    g_messages.clear();
    desktop::userBeginSizeMove(hwnd);
    // 966 - 150 = 816 and 739 - 100 = 639 is the old size, so this step does not ask for the
    // limits.
    desktop::userSizeMove(hwnd, RECT{150, 100, 966, 739});  // moved only
    desktop::userSizeMove(hwnd, RECT{150, 100, 1150, 900}); // grown past the limit
    desktop::userEndSizeMove(hwnd);
    EXPECT_EQ(messages(), (Texts{"ENTERSIZEMOVE", "POSCHANGING", "POSCHANGED", "MOVE 158,131", "GETMINMAXINFO",
                                 "POSCHANGING", "POSCHANGED", "SIZE 0 600x400", "CAPTURECHANGED", "EXITSIZEMOVE"}));
    // The drag asked for 1000 x 800 and was held at 616 x 439: 150 + 616 = 766 and 100 + 439 =
    // 539.
    EXPECT_EQ(windowRect(hwnd), (RECT{150, 100, 766, 539}));
}

// A program's own moves and a maximise are held within the window's tracking sizes as the user's
// drags are: the window system asks the window for its limits before it changes the size.
TEST_F(Win32Desktop, ProgramMovesAndMaximisingKeepTheTrackingLimits) {
    g_hook = [](const Message& m) {
        if (m.message == WM_GETMINMAXINFO) {
            auto* info = reinterpret_cast<MINMAXINFO*>(m.lParam);
            info->ptMinTrackSize = POINT{216, 139};
            info->ptMaxTrackSize = POINT{616, 439};
        }
    };
    // From a window of 816 x 639, already above the maximum of 616 x 439: growing stops at 10 +
    // 616 = 626 and 20 + 439 = 459, shrinking at 10 + 216 = 226 and 20 + 139 = 159. Neither the
    // creation nor a move without a size trims it, hence 30 + 816 = 846.
    struct Case {
        const char* what;
        std::function<void(HWND)> act;
        RECT expected;
    } cases[] = {
        {"SetWindowPos grows past the maximum",
         [](HWND h) { SetWindowPos(h, 0, 10, 20, 2000, 1000, SWP_NOZORDER | SWP_NOACTIVATE); }, RECT{10, 20, 626, 459}},
        {"MoveWindow shrinks below the minimum", [](HWND h) { MoveWindow(h, 10, 20, 50, 50, TRUE); },
         RECT{10, 20, 226, 159}},
        {"a move alone keeps the size", [](HWND h) { SetWindowPos(h, 0, 30, 40, 0, 0, SWP_NOSIZE | SWP_NOZORDER); },
         RECT{30, 40, 846, 679}},
        {"maximised: the work area, bounded by the maximum", [](HWND h) { ShowWindow(h, SW_SHOWMAXIMIZED); },
         RECT{0, 0, 616, 439}},
    };
    for (const Case& c : cases) {
        const HWND hwnd = window();
        ShowWindow(hwnd, SW_SHOWNA);
        c.act(hwnd);
        EXPECT_EQ(windowRect(hwnd), c.expected) << c.what;
        DestroyWindow(hwnd);
    }
}

TEST_F(Win32Desktop, TheSystemAnnouncesLocksWorkAreasAndDpiChanges) {
    const HMONITOR second = static_cast<HMONITOR>(
        desktop::addMonitorForTesting(desktop::MonitorInfo{{1920, 0, 3840, 1080}, {1920, 0, 3840, 1040}, 96}));
    const HWND onPrimary = window();
    const HWND onSecond = window(RECT{2000, 100, 2816, 731});
    // Holds a copy of the rectangle, since the pointer in `lParam` is good only while the message
    // is handled.
    RECT suggested{};
    g_hook = [&](const Message& m) {
        if (m.message == WM_DPICHANGED)
            suggested = *reinterpret_cast<const RECT*>(m.lParam);
    };
    g_messages.clear();
    desktop::lockSessionForTesting(true);
    desktop::lockSessionForTesting(false);
    desktop::setWorkAreaForTesting(static_cast<desktop::MonitorHandle>(second), desktop::Rect{1920, 0, 3840, 1000});
    desktop::changeMonitorDpiForTesting(static_cast<desktop::MonitorHandle>(second), 144);
    // Session and work-area messages go to both windows; the DPI change goes only to the window on
    // the monitor concerned. 7 is the lock, 8 the unlock and 47 the work-area setting.
    EXPECT_EQ(messages(onPrimary), (Texts{"SESSION 7", "SESSION 8", "SETTINGCHANGE 47"}));
    EXPECT_EQ(messages(onSecond), (Texts{"SESSION 7", "SESSION 8", "SETTINGCHANGE 47", "DPICHANGED 144"}));
    // The factor is 144 / 96 = 1.5: 816 becomes 1224, so the right edge is 3224; 631 becomes
    // 946.5, cut to 946, so the bottom is 1046.
    EXPECT_EQ(suggested, (RECT{2000, 100, 3224, 1046})) << "scaled about the top-left corner";
    MONITORINFO info;
    info.cbSize = sizeof(info);
    ASSERT_TRUE(GetMonitorInfoW(second, &info));
    EXPECT_EQ(info.rcWork, (RECT{1920, 0, 3840, 1000}));
}

TEST_F(Win32Desktop, DestroyedWindowsLeaveTheForegroundAndTheQueue) {
    const HWND hwnd = window();
    ShowWindow(hwnd, SW_SHOW);
    PostMessageW(hwnd, WM_USER, 0, 0);
    g_messages.clear();
    EXPECT_TRUE(DestroyWindow(hwnd));
    EXPECT_EQ(messages(), (Texts{"ACTIVATE 0", "KILLFOCUS", "DESTROY"}));
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(GetForegroundWindow(), 0u);
    MSG msg;
    // The message posted before the destruction was dropped with its window and never reaches the
    // procedure.
    EXPECT_FALSE(PeekMessageW(&msg, 0, 0, 0, PM_REMOVE));
    EXPECT_FALSE(DestroyWindow(hwnd));
    EXPECT_EQ(CreateWindowExW(0, u"unknown", u"", 0, 0, 0, 1, 1, 0, 0, 0, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_CLASS_DOES_NOT_EXIST);
}

// A destruction asked for again while the window is being destroyed, from any message the
// destruction sends, is refused: each message comes once and the window goes once.
TEST_F(Win32Desktop, AWindowIsDestroyedOnce) {
    for (const UINT during : {WM_ACTIVATE, WM_KILLFOCUS, WM_DESTROY}) {
        const HWND hwnd = window();
        ShowWindow(hwnd, SW_SHOW);
        // Starts as TRUE so that the FALSE expected below shows that the nested call really ran
        // and was refused.
        BOOL again = TRUE;
        g_hook = [&](const Message& m) {
            if (m.message == during)
                again = DestroyWindow(m.hwnd);
        };
        g_messages.clear();
        EXPECT_TRUE(DestroyWindow(hwnd)) << during;
        // The hook refers to `again`, which lives for one round of the loop only, so it is removed
        // before the round ends.
        g_hook = nullptr;
        EXPECT_FALSE(again) << during;
        EXPECT_EQ(messages(), (Texts{"ACTIVATE 0", "KILLFOCUS", "DESTROY"})) << during;
        EXPECT_FALSE(IsWindow(hwnd)) << during;
    }
}

// A procedure that refuses its creation (-1) or destroys the window while it is created leaves no
// window and no handle.
TEST_F(Win32Desktop, ACreationTheProcedureRefusesOrUndoesFails) {
    struct Case {
        const char* what;
        LRESULT answer;
        bool destroyWhileCreated;
        bool created;
        Texts messages;
    } cases[] = {
        {"answered 0", 0, false, true, {"CREATE", "SHOWWINDOW 1", "POSCHANGED", "ACTIVATE 1", "SETFOCUS"}},
        {"answered -1", -1, false, false, {"CREATE", "DESTROY"}},
        {"destroyed during WM_CREATE", 0, true, false, {"CREATE", "DESTROY"}},
        {"destroyed and answered -1", -1, true, false, {"CREATE", "DESTROY"}},
    };
    for (const Case& c : cases) {
        g_createAnswer = c.answer;
        g_hook = [&](const Message& m) {
            if (c.destroyWhileCreated && m.message == WM_CREATE)
                DestroyWindow(m.hwnd);
        };
        g_messages.clear();
        // WS_VISIBLE makes a successful creation go on to show and activate the window. In the
        // refused cases the list ends with DESTROY instead, which shows that the creation stopped
        // before that.
        const HWND hwnd = window(RECT{100, 100, 916, 739}, kResizable | WS_VISIBLE);
        g_hook = nullptr;
        EXPECT_EQ(hwnd != 0, c.created) << c.what;
        ASSERT_FALSE(g_messages.empty()) << c.what;
        // A failed creation returns 0, so the handle the window had in the meantime can only be
        // learned from its first message. The ASSERT above keeps front() from being called on an
        // empty vector.
        const HWND made = g_messages.front().hwnd;
        EXPECT_EQ(IsWindow(made) != FALSE, c.created) << c.what;
        EXPECT_EQ(messages(), c.messages) << c.what;
        DestroyWindow(made);
    }
}

// Positions and sizes near the end of the 32-bit range, through every call that adds them: the
// window stops at the end of the range instead of wrapping around.
TEST_F(Win32Desktop, PositionsAndSizesStopAtTheEndOfTheRange) {
    // 47 below INT32_MAX, so adding an ordinary width such as 816 would overflow. The window ends
    // up 47 wide instead, with its edge at INT32_MAX.
    constexpr int kFar = 2147483600;
    struct Case {
        const char* what;
        std::function<HWND()> act;
        RECT expected;
    } cases[] = {
        {"CreateWindowExW",
         [] { return CreateWindowExW(0, u"test", u"w", kResizable, kFar, kFar, 816, 639, 0, 0, 0, nullptr); },
         RECT{kFar, kFar, INT32_MAX, INT32_MAX}},
        {"SetWindowPos",
         [] {
             const HWND h = window();
             SetWindowPos(h, 0, kFar, 100, 816, 639, SWP_NOZORDER | SWP_NOACTIVATE);
             return h;
         },
         RECT{kFar, 100, INT32_MAX, 739}},
        {"SetWindowPos moving only",
         [] {
             const HWND h = window();
             // The kept size of 816 x 639 has to be added to the new position here as well, so a
             // move alone can reach the end of the range. The bottom is an ordinary 100 + 639 =
             // 739.
             SetWindowPos(h, 0, kFar, 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
             return h;
         },
         RECT{kFar, 100, INT32_MAX, 739}},
        {"MoveWindow",
         [] {
             const HWND h = window();
             // The same on the other axis: the top is far out and the bottom stops, while the
             // right edge is a normal 100 + 816 = 916.
             MoveWindow(h, 100, kFar, 816, 639, TRUE);
             return h;
         },
         RECT{100, kFar, 916, INT32_MAX}},
        {"maximised where the procedure places it",
         [] {
             const HWND h = window();
             g_hook = [](const Message& m) {
                 // The procedure chooses where the maximised window goes, and the work area's size
                 // is added to that: the right edge stops at INT32_MAX, the bottom is 0 + 1040.
                 if (m.message == WM_GETMINMAXINFO)
                     reinterpret_cast<MINMAXINFO*>(m.lParam)->ptMaxPosition = POINT{kFar, 0};
             };
             ShowWindow(h, SW_SHOWMAXIMIZED);
             g_hook = nullptr;
             return h;
         },
         RECT{kFar, 0, INT32_MAX, 1040}},
        {"the desktop's own move",
         [] {
             const HWND h = window();
             desktop::moveWindow(h, kFar, 0, 816, 639);
             return h;
         },
         RECT{kFar, 0, INT32_MAX, 639}},
    };
    for (const Case& c : cases) {
        const HWND hwnd = c.act();
        ASSERT_NE(hwnd, 0u) << c.what;
        EXPECT_EQ(windowRect(hwnd), c.expected) << c.what;
        const RECT inside = client(hwnd);
        // Taking the frame of 16 from the remaining 47 must not produce a negative width.
        EXPECT_GE(inside.width(), 0) << c.what;
        POINT origin{};
        EXPECT_TRUE(ClientToScreen(hwnd, &origin)) << c.what;
        // The frame offset is added to a far position too; a sum that wrapped would fall to the
        // left of the window.
        EXPECT_GE(origin.x, c.expected.left) << c.what;
        DestroyWindow(hwnd);
    }
}

} // namespace
