/*
 * Drives Win32Window against a simulated desktop and checks the events it raises, the window
 * system calls it makes, and the geometry and flags it reports. Actions on the desktop send
 * messages to applicationProcedure, which hands them to the window in g_window and then to the
 * default procedure; EventRecorder turns the resulting events into texts. The usual order is to
 * clear the call log or take the recorded events, act, then compare what was added. Moves and
 * resizes are reported from checkSizeMove, so it has to run before a test compares the tracked
 * area.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop_test_support.hpp"
#include "fatal_test_support.hpp"
#include "platform/desktop.hpp"
#include "testing/log_capture.hpp"
#include "windowing/win32_window.hpp"
#include "windowing/windowing_debugging.hpp"
#include "windowing/windowing_winapi.hpp"
#include "xj/string_builder.hpp"

namespace {
using namespace ZQ::Windowing;
using namespace platform::win32;
namespace desktop = platform::desktop;
using Texts = std::vector<std::string>;

// No flag set means shown, neither minimised nor maximised, and with the normal frame; flagsText
// writes it as (NONE).
constexpr WindowFlags NO_FLAGS = static_cast<WindowFlags>(0);

// The builder writes into the local buffer, and the return makes a std::string of it before the
// buffer goes away. The result looks like (HIDDEN|MINIMIZED).
std::string flagsText(WindowFlags flags) {
    char buffer[96];
    XJ::StringBuilder out(buffer);
    formatWindowFlags(out, flags);
    return buffer;
}

// Gives both corners and the size, so a rect from 100,100 to 900,700 reads (100,100):(900,700)
// [800x600].
std::string rectText(const ari::Rect& r) {
    char buffer[96];
    XJ::StringBuilder out(buffer);
    WindowingDebugging::formatRect(out, r);
    return buffer;
}

// Sender and Args are deduced from the event, so a caller names only the handler. The delegate is
// made from the object's address; the object has to be there whenever the event is raised.
template <auto Method, typename Sender, typename Args, typename Class>
void subscribe(ZQ::EventDelegateList<Sender, Args>& event, Class* object) {
    event.add(ZQ::EventDelegateList<Sender, Args>::Delegate::template make<Method>(object));
}

// Subscribes to all thirteen events of a window and writes each one down as a short text.
class EventRecorder {
public:
    // Events raised before the recorder is built are not seen. A test that wants the creation
    // event therefore builds the recorder before it calls create.
    explicit EventRecorder(Window& window) : window_(window) {
        subscribe<&EventRecorder::creation>(window.WindowObjectCreation, this);
        subscribe<&EventRecorder::destruction>(window.WindowObjectDestruction, this);
        subscribe<&EventRecorder::flags>(window.WindowFlagsChanged, this);
        subscribe<&EventRecorder::activation>(window.WindowActivation, this);
        subscribe<&EventRecorder::sessionLock>(window.SessionLock, this);
        subscribe<&EventRecorder::paint>(window.WindowPaint, this);
        subscribe<&EventRecorder::sizeMove>(window.SizeMove, this);
        subscribe<&EventRecorder::focus>(window.KeyboardFocus, this);
        subscribe<&EventRecorder::displayChange>(window.DisplayChange, this);
        subscribe<&EventRecorder::workAreaChange>(window.WorkAreaChange, this);
        subscribe<&EventRecorder::timer>(window.SizeMoveTimer, this);
        subscribe<&EventRecorder::enterSizeMove>(window.EnterSizeMove, this);
        subscribe<&EventRecorder::dpi>(window.DPIChange, this);
    }

    // The window outlives the recorder and announces its own end to whoever still listens.
    ~EventRecorder() {
        // The removal names the subscription by a delegate built again from the same method and
        // object as in the constructor.
        window_.WindowObjectDestruction.remove(
            decltype(window_.WindowObjectDestruction)::Delegate::make<&EventRecorder::destruction>(this));
    }

    // Empties the record as it returns it, so each comparison covers just what happened since the
    // previous take. A call whose result is dropped serves to discard events that the next check
    // does not care about.
    Texts take() { return std::exchange(events_, {}); }

private:
    // Every handler goes through here, so the sender is checked for each event and the texts stay
    // in the order in which the events were raised.
    void note(Window& sender, std::string text) {
        EXPECT_EQ(&sender, &window_);
        events_.push_back(std::move(text));
    }
    void creation(Window& w, const WindowObjectCreationEventArgs&) { note(w, "Creation"); }
    void destruction(Window& w, const WindowObjectDestructionEventArgs&) { note(w, "Destruction"); }
    void flags(Window& w, const WindowFlagsChangedEventArgs& a) {
        // Old and new flags are both written, even when equal, since the window also raises this
        // event for a WM_SIZE that changes no flag.
        note(w, "Flags " + flagsText(a.oldFlags) + "->" + flagsText(a.newFlags));
    }
    void activation(Window& w, const WindowActivationEventArgs& a) {
        note(w, std::string("Activation ") + (a.isActive ? "1" : "0") + (a.isMinimized ? " 1" : " 0"));
    }
    void sessionLock(Window& w, const SessionLockEventArgs& a) { note(w, a.isLocked ? "Lock 1" : "Lock 0"); }
    void paint(Window& w, const WindowPaintEventArgs&) { note(w, "Paint"); }
    void sizeMove(Window& w, const SizeMoveEventArgs& a) {
        // The last word tells a report made during a drag, going on, from the one that closes a
        // move, finished.
        note(w, "SizeMove " + rectText(a.oldClientArea) + " -> " + rectText(a.newClientArea) +
                    (a.isSizeMoveFinished ? " finished" : " going on"));
    }
    void focus(Window& w, const KeyboardFocusEventArgs& a) { note(w, a.hasFocus ? "Focus 1" : "Focus 0"); }
    void displayChange(Window& w, const DisplayChangeEventArgs&) { note(w, "DisplayChange"); }
    void workAreaChange(Window& w, const WorkAreaChangeEventArgs&) { note(w, "WorkAreaChange"); }
    void timer(Window& w, const SizeMoveTimerEventArgs& a) { note(w, "Timer " + std::to_string(a.timerId)); }
    void enterSizeMove(Window& w, const EnterSizeMoveEventArgs&) { note(w, "EnterSizeMove"); }
    void dpi(Window& w, const DPIChangeEventArgs& a) {
        char text[48];
        // The scale is printed with two decimals and the raw DPI as a whole number, as in DPI 1.50
        // 163, so the comparison does not depend on how a float is printed.
        std::snprintf(text, sizeof(text), "DPI %.2f %u", static_cast<double>(a.scale), a.rawDpi);
        note(w, text);
    }

    Window& window_;
    Texts events_;
};

// The application's window procedure: every message of the window goes to the window, then to the
// default procedure.
Win32Window* g_window = nullptr;
// What the application does on a message after the window has handled it.
std::function<void(HWND, UINT)> g_then;

// Messages for a handle that the window does not hold skip it and get the default handling alone.
// The hook g_then runs once handleWindowsMessage has returned, so a hook that deletes or destroys
// the window does so outside that call, though possibly inside another call of the window that
// caused the message.
LRESULT applicationProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (g_window != nullptr && g_window->getWindowHandle() == hwnd)
        g_window->handleWindowsMessage(hwnd, message, wParam, lParam);
    if (g_then)
        g_then(hwnd, message);
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// The window is a member of the fixture and so outlives TearDown, by which time the globals no
// longer point to it and the desktop has been reset.
class Win32WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every test starts from a freshly reset desktop, which is why the expected texts can name
        // fixed handles such as window 0x10001 and monitor 0x1000.
        windowing_test::resetDesktop();
        desktop::MonitorInfo second = windowing_test::secondMonitor();
        // The raw DPI of 163 differs from the 144 that belongs to this monitor's scale of 1.5, so
        // a test can tell from which of the two a value was taken.
        second.rawDpi = 163;
        secondMonitor_ = desktop::addMonitorForTesting(second);
        WNDCLASSEXW windowClass;
        windowClass.lpfnWndProc = &applicationProcedure;
        windowClass.lpszClassName = u"application";
        RegisterClassExW(&windowClass);
        // Set before any test creates a window, because the procedure forwards nothing while this
        // is null.
        g_window = &window_;
    }
    void TearDown() override {
        // The hook goes first, as it may hold references to locals of a test that has ended.
        g_then = nullptr;
        g_window = nullptr;
        desktop::resetForTesting();
    }

    // The rect is the client area, 800 by 600. With this frame, 8 wide at the left, right and
    // bottom and 31 at the top, the native window lies at 92,69 and measures 816 by 639; those
    // numbers come back in the expected calls. The window stays hidden until a geometry without
    // the HIDDEN flag is applied.
    HWND create(int32_t firstShowCommand = SW_SHOWDEFAULT, WindowFlags flags = WindowFlags::HIDDEN) {
        return window_.createWindow(0x400000, u"application", u"main", firstShowCommand, ari::Rect(100, 100, 900, 700),
                                    flags);
    }

    // The whole line has to match, arguments included.
    static bool logged(const std::string& line) {
        const Texts log = desktop::callLog();
        return std::find(log.begin(), log.end(), line) != log.end();
    }

    // The opening bracket is part of the prefix, so a name that is only the beginning of a longer
    // one does not match. Lines keep the order of the calls, and an empty result means that the
    // function was not called since the log was cleared.
    static Texts calls(const std::string& name) {
        Texts found;
        for (const std::string& line : desktop::callLog())
            if (line.rfind(name + "(", 0) == 0)
                found.push_back(line);
        return found;
    }

    // The window gets a local copy of the area, so tests can pass temporaries; whatever the call
    // leaves in that rect is dropped.
    void apply(const ari::Rect& area, WindowFlags flags, bool force = false) {
        ari::Rect wanted = area;
        window_.applyWindowGeometry(wanted, flags, force);
    }

    Win32Window window_;
    desktop::MonitorHandle secondMonitor_ = 0;
};

TEST_F(Win32WindowTest, MessagesBecomeEvents) {
    // The flags in the event come from the kind of WM_SIZE, while the minimised part of the
    // activation also looks at the size: SIZE_RESTORED with 0 by 0 leaves the flags at HIDDEN yet
    // gives Activation 1 1. For WM_ACTIVATE the high word of wParam is the minimised state, so
    // WA_INACTIVE with 1 gives Activation 0 1, and going inactive adds Focus 0.
    struct Case {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        Texts events;
    } cases[] = {
        {WM_SIZE, SIZE_RESTORED, MAKELPARAM(800, 600), {"Flags (HIDDEN)->(HIDDEN)", "Activation 1 0"}},
        {WM_SIZE, SIZE_MINIMIZED, 0, {"Flags (HIDDEN)->(HIDDEN|MINIMIZED)", "Activation 1 1"}},
        {WM_SIZE, SIZE_MAXIMIZED, MAKELPARAM(800, 600), {"Flags (HIDDEN)->(HIDDEN|MAXIMIZED)", "Activation 1 0"}},
        {WM_SIZE, SIZE_MAXSHOW, MAKELPARAM(800, 600), {"Flags (HIDDEN)->(HIDDEN)", "Activation 1 0"}},
        {WM_SIZE, SIZE_MAXHIDE, MAKELPARAM(800, 600), {"Flags (HIDDEN)->(HIDDEN)", "Activation 0 0"}},
        {WM_SIZE, SIZE_RESTORED, 0, {"Flags (HIDDEN)->(HIDDEN)", "Activation 1 1"}},
        {WM_ACTIVATE, WA_ACTIVE, 0, {"Activation 1 0"}},
        {WM_ACTIVATE, MAKEWPARAM(WA_CLICKACTIVE, 1), 0, {"Activation 1 1"}},
        {WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 1), 0, {"Activation 0 1", "Focus 0"}},
        {WM_SETFOCUS, 0, 0, {"Focus 1"}},
        {WM_KILLFOCUS, 0, 0, {"Focus 0"}},
        {WM_PAINT, 0, 0, {"Paint"}},
        {WM_SHOWWINDOW, TRUE, 0, {"Flags (HIDDEN)->(NONE)"}},
        {WM_SHOWWINDOW, FALSE, 0, {"Flags (HIDDEN)->(HIDDEN)"}},
        {WM_SETTINGCHANGE, SPI_SETWORKAREA, 0, {"WorkAreaChange"}},
        {WM_SETTINGCHANGE, 0x30, 0, {}},
        {WM_GETMINMAXINFO, 0, 0, {}}, // unconstrained: the record is not even looked at
        {WM_DISPLAYCHANGE, 32, MAKELPARAM(1920, 1080), {"DisplayChange"}},
        {WM_TIMER, 7, 0, {}},          // outside a drag
        {WM_EXITSIZEMOVE, 0, 0, {}},   // outside a drag
        {WM_CAPTURECHANGED, 0, 0, {}}, // outside a drag
        {WM_ENTERSIZEMOVE, 0, 0, {"Focus 0", "EnterSizeMove"}},
        {WM_WTSSESSION_CHANGE, WTS_SESSION_LOCK, 0, {"Lock 1"}},
        {WM_WTSSESSION_CHANGE, WTS_SESSION_UNLOCK, 0, {"Lock 0"}},
        {WM_WTSSESSION_CHANGE, 5, 0, {}},
        {WM_MOVE, 0, 0, {}},
    };
    // Each case has its own desktop, window and recorder, so a drag begun or a flag set by one
    // case cannot change the next. The recorder is attached after the takeover and thus sees the
    // message under test alone.
    for (const Case& c : cases) {
        desktop::resetForTesting();
        Win32Window window;
        // The style contains WS_VISIBLE (0x10000000), but a window taken over still starts with
        // the HIDDEN flag, which is why the flag changes in the table begin there.
        const HWND hwnd = desktop::createWindow(0, desktop::Rect{100, 100, 916, 739}, 0x14CF0000, 0, u"");
        window.initializeFromExistingHandle(reinterpret_cast<void*>(hwnd));
        EventRecorder recorder(window);
        // The message parameters are handed over as modifiable variables. The case keeps its own
        // values, which the failure text below prints.
        WPARAM wParam = c.wParam;
        LPARAM lParam = c.lParam;
        // False is expected for every message in the table, including those that raised events.
        EXPECT_FALSE(window.handleWindowsMessage(hwnd, c.message, wParam, lParam));
        EXPECT_EQ(recorder.take(), c.events)
            << WindowingDebugging::formatWindowsMessage(hwnd, c.message, c.wParam, c.lParam);
    }
}

// WM_ENTERSIZEMOVE opens the drag, so the first timer is reported as Timer 7. The two messages
// that can end a drag come one after the other and give a single Focus 1, since the second end
// finds no drag open; the last timer is ignored for the same reason.
TEST_F(Win32WindowTest, DragMessagesOnlyCountDuringADrag) {
    create();
    EventRecorder recorder(window_);
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    const HWND hwnd = window_.getWindowHandle();
    window_.handleWindowsMessage(hwnd, WM_ENTERSIZEMOVE, wParam, lParam);
    wParam = 7;
    window_.handleWindowsMessage(hwnd, WM_TIMER, wParam, lParam);
    window_.handleWindowsMessage(hwnd, WM_CAPTURECHANGED, wParam, lParam);
    window_.handleWindowsMessage(hwnd, WM_EXITSIZEMOVE, wParam, lParam);
    window_.handleWindowsMessage(hwnd, WM_TIMER, wParam, lParam);
    EXPECT_EQ(recorder.take(), (Texts{"Focus 0", "EnterSizeMove", "Timer 7", "Focus 1"}));
}

// A window dragged or placed at the far ends of the desktop's range is found a monitor without
// overflowing any area or distance.
TEST_F(Win32WindowTest, PlacementsAtTheEndsOfTheRangeFindAMonitor) {
    const HWND hwnd = create();
    // The first two are the ordinary outer size pushed into opposite corners; the second has its
    // right and bottom edges exactly at INT32_MAX. The third spans the whole range, so its width
    // is 4294967295, which a 32-bit integer cannot hold as a signed value.
    const desktop::Rect ends[] = {
        desktop::Rect::at(INT32_MIN, INT32_MIN, 816, 639),
        desktop::Rect::at(INT32_MAX - 816, INT32_MAX - 639, 816, 639),
        desktop::Rect{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX},
    };
    for (const desktop::Rect& end : ends) {
        desktop::userBeginSizeMove(hwnd);
        desktop::userSizeMove(hwnd, end);
        desktop::userEndSizeMove(hwnd);
        window_.checkSizeMove();
        EXPECT_NE(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), HMONITOR{});
    }
    // The frame of this client area would have to start 8 to the left of INT32_MIN, which cannot
    // be represented. The window may therefore end up as much as 8 further right, and the check
    // allows for that.
    ari::Rect area(INT32_MIN, INT32_MIN, INT32_MIN + 800, INT32_MIN + 600);
    window_.applyWindowGeometry(area, static_cast<WindowFlags>(0), false);
    window_.checkSizeMove();
    EXPECT_LE(window_.getClientArea().left_, INT32_MIN + 8) << "as far left as its frame lets it";
}

TEST_F(Win32WindowTest, DpiChangesMoveTheWindowToTheSuggestion) {
    const HWND hwnd = create();
    EventRecorder recorder(window_);
    // The suggestion is an outer rect given by its edges: 3224 - 2000 is 1224 wide and 1058 - 100
    // is 958 high, the size expected in the call. The DPI of 144 over the base of 96 gives the
    // scale 1.5.
    RECT suggested{2000, 100, 3224, 1058};
    WPARAM wParam = MAKEWPARAM(144, 144);
    LPARAM lParam = reinterpret_cast<LPARAM>(&suggested);
    desktop::clearCallLog();
    window_.handleWindowsMessage(hwnd, WM_DPICHANGED, wParam, lParam);
    // 0x14 is SWP_NOZORDER with SWP_NOACTIVATE, so following a DPI change neither raises nor
    // activates the window.
    EXPECT_TRUE(logged("SetWindowPos(0x10001, 0x0, 2000, 100, 1224, 958, 0x14)"));
    EXPECT_EQ(recorder.take(), (Texts{"Flags (HIDDEN)->(HIDDEN)", "Activation 1 0", "DPI 1.50 163"}))
        << "resized, then the raw DPI of the monitor it is on now";

    // The user's DPI change reaches the window through its procedure.
    desktop::changeMonitorDpiForTesting(secondMonitor_, 192);
    EXPECT_EQ(recorder.take(), (Texts{"Flags (HIDDEN)->(HIDDEN)", "Activation 1 0", "DPI 2.00 163"}));
    // Going from 144 to 192 scales the width by 4/3, from 1224 to 1632, which puts the right edge
    // at 3632. The height would become about 1277 but stops at 1158, hence the bottom edge at
    // 1258.
    RECT moved;
    GetWindowRect(hwnd, &moved);
    // The suggestion is taller than the system lets a window be (the virtual screen with the frame),
    // so the move keeps the maximum tracking height.
    EXPECT_EQ(moved, (RECT{2000, 100, 3632, 1258}));
    // The raw DPI stays as it was while the scale follows the user's setting, 192 over 96.
    EXPECT_EQ(window_.getDPIInfo().rawDpi, 163u);
    EXPECT_FLOAT_EQ(window_.getDPIInfo().scale, 2.0f);
}

TEST_F(Win32WindowTest, ConstraintsBoundTheUsersResizing) {
    const HWND hwnd = create();
    // The values are the minimum width and height, then the maximum width and height, then the
    // position; a maximum of 0 sets no bound.
    window_.setWindowConstraints(WindowConstraints(400, 300, 1000, 0, UNCONSTRAINED_POSITION, UNCONSTRAINED_POSITION));
    // The user asks for an outer size of 100 by 100, less than the minimum. The client area
    // becomes 400 by 300, so the bounds apply to the client area and not to the frame.
    desktop::userSizeMove(hwnd, desktop::Rect{92, 69, 192, 169});
    EXPECT_EQ(WinAPI::getScreenRelativeClientArea(hwnd), ari::Rect(100, 100, 500, 400)) << "the minimum";
    // The wanted client width is 3000 - 92 - 16, or 2892, and is cut to 1000, giving the right
    // edge 1100. The height has no upper bound: 900 - 69 - 39 is 792, giving the bottom edge 892.
    desktop::userSizeMove(hwnd, desktop::Rect{92, 69, 3000, 900});
    EXPECT_EQ(WinAPI::getScreenRelativeClientArea(hwnd), ari::Rect(100, 100, 1100, 892)) << "the maximum width only";
}

TEST_F(Win32WindowTest, AWindowIsShownMaximisedDraggedAndHidden) {
    EventRecorder recorder(window_);
    desktop::clearCallLog();
    const HWND hwnd = create();
    // The style 0x4CF0000 lacks WS_VISIBLE. The nearest monitor and its DPI are asked for before
    // the window is made.
    EXPECT_EQ(desktop::callLog(),
              (Texts{"MonitorFromRect(100, 100, 900, 700, 2)", "GetDpiForMonitor(0x1000, 0)",
                     "CreateWindowExW(0x0, \"application\", 0x4CF0000, 92, 69, 816, 639, 0x0)", "IsWindow(0x10001)"}))
        << "made invisible, with the frame of the resizable style";
    EXPECT_EQ(recorder.take(), (Texts{"Creation"}));
    EXPECT_TRUE(window_.isHidden());
    EXPECT_EQ(window_.getNativeHandle(), reinterpret_cast<void*>(hwnd));
    EXPECT_EQ(window_.getPlatform(), WindowingPlatform::WINDOWS_DESKTOP);

    // The first show: the position with SWP_SHOWWINDOW, the start-up command, the DPI, then the
    // normal show; the flags follow from the messages.
    desktop::clearCallLog();
    apply(ari::Rect(100, 100, 900, 700), NO_FLAGS);
    // The insert-after handle ending in FE is -2, HWND_NOTOPMOST, and 0x40 is SWP_SHOWWINDOW.
    EXPECT_EQ(calls("SetWindowPos"), (Texts{"SetWindowPos(0x10001, 0xFFFFFFFFFFFFFFFE, 92, 69, 816, 639, 0x40)"}));
    // 10 is SW_SHOWDEFAULT, the command given to create, and 1 is SW_SHOWNORMAL.
    EXPECT_EQ(calls("ShowWindow"), (Texts{"ShowWindow(0x10001, 10)", "ShowWindow(0x10001, 1)"}));
    EXPECT_TRUE(calls("SetWindowLongW").empty());
    EXPECT_EQ(recorder.take(), (Texts{"Flags (HIDDEN)->(NONE)", "Activation 1 0", "Focus 1", "DPI 1.00 96"}));
    EXPECT_EQ(window_.getWindowFlags(), NO_FLAGS);
    // The tracked area is still empty after the show, so the first check reports a change from a 0
    // by 0 rect even though the window was placed just once.
    window_.checkSizeMove();
    EXPECT_EQ(recorder.take(), (Texts{"SizeMove (0,0):(0,0) [0x0] -> (100,100):(900,700) [800x600] finished"}));

    // Maximising changes no style: WM_SYSCOMMAND does it, and WM_SIZE brings the flag.
    desktop::clearCallLog();
    window_.maximize();
    EXPECT_TRUE(calls("SetWindowLongW").empty());
    // 0x112 is WM_SYSCOMMAND and 0xF030 is SC_MAXIMIZE.
    EXPECT_EQ(calls("SendMessageW"), (Texts{"SendMessageW(0x10001, 0x112, 0xF030, 0x0)"}));
    EXPECT_EQ(calls("ShowWindow"), Texts{}) << "only the first show uses the start-up command";
    EXPECT_EQ(recorder.take(), (Texts{"Flags (NONE)->(MAXIMIZED)", "Activation 1 0"}));
    EXPECT_TRUE(window_.isMaximized());
    window_.checkSizeMove();
    // This is an outer rect of 1920 by 1040 at the origin without its frame: 8 and 31 at the top
    // left, 1920 - 8 and 1040 - 8 at the bottom right.
    EXPECT_EQ(window_.getClientArea(), ari::Rect(8, 31, 1912, 1032));
    recorder.take();

    window_.restore();
    EXPECT_EQ(recorder.take(), (Texts{"Flags (MAXIMIZED)->(NONE)", "Activation 1 0"}));
    window_.checkSizeMove();
    EXPECT_EQ(window_.getClientArea(), ari::Rect(100, 100, 900, 700));
    recorder.take();

    // The user drags: one check during the drag, one after.
    desktop::userBeginSizeMove(hwnd);
    // The outer rect moves by 100 and 50 at an unchanged size, so the client area becomes 200,150
    // to 1000,750.
    desktop::userSizeMove(hwnd, desktop::Rect{192, 119, 1008, 758});
    window_.checkSizeMove();
    desktop::userEndSizeMove(hwnd);
    window_.checkSizeMove();
    // The check before this one closes the drag with a finished report although the area has not
    // changed since the last report. This further check has to add nothing.
    window_.checkSizeMove();
    EXPECT_EQ(recorder.take(),
              (Texts{"Focus 0", "EnterSizeMove",
                     "SizeMove (100,100):(900,700) [800x600] -> (200,150):(1000,750) [800x600] going on", "Focus 1",
                     "SizeMove (200,150):(1000,750) [800x600] -> (200,150):(1000,750) [800x600] finished"}));

    // Hiding keeps the place; the flag comes with WM_SHOWWINDOW.
    desktop::clearCallLog();
    window_.hide();
    EXPECT_EQ(calls("ShowWindow"), (Texts{"ShowWindow(0x10001, 0)"}));
    // Losing activation and losing the keyboard focus are separate messages and each raises Focus
    // 0, so it appears twice.
    EXPECT_EQ(recorder.take(), (Texts{"Flags (NONE)->(HIDDEN)", "Activation 0 0", "Focus 0", "Focus 0"}));
    EXPECT_TRUE(window_.isHidden());
}

TEST_F(Win32WindowTest, StyleChangesAndMinimising) {
    create(SW_SHOWNORMAL);
    apply(ari::Rect(100, 100, 900, 700), NO_FLAGS);
    window_.checkSizeMove();
    EventRecorder recorder(window_);

    // Borderless: a new style with the frame changed, the flags stored at once.
    desktop::clearCallLog();
    apply(ari::Rect(0, 0, 1920, 1080), WindowFlags::BORDERLESS);
    // Index -16 is GWL_STYLE. The value is WS_POPUP, WS_VISIBLE and WS_CLIPSIBLINGS, so the shown
    // window keeps its visible bit while it loses the frame.
    EXPECT_EQ(calls("SetWindowLongW"), (Texts{"SetWindowLongW(0x10001, -16, 0x94000000)"}));
    // Without a frame the outer rect equals the client area. 0x20 is SWP_FRAMECHANGED, which makes
    // the system apply the new style to the frame.
    EXPECT_EQ(calls("SetWindowPos"), (Texts{"SetWindowPos(0x10001, 0xFFFFFFFFFFFFFFFE, 0, 0, 1920, 1080, 0x20)"}));
    // The first flags event comes from storing the new flags, the second from the WM_SIZE that the
    // placement causes, which finds them already in place.
    EXPECT_EQ(recorder.take(),
              (Texts{"Flags (NONE)->(BORDERLESS)", "Flags (BORDERLESS)->(BORDERLESS)", "Activation 1 0"}));
    window_.checkSizeMove();
    EXPECT_EQ(window_.getClientArea(), ari::Rect(0, 0, 1920, 1080));
    recorder.take();

    // Minimising places nothing and goes through WM_SYSCOMMAND.
    desktop::clearCallLog();
    window_.minimize();
    EXPECT_TRUE(calls("SetWindowPos").empty());
    // 0xF020 is SC_MINIMIZE. The BORDERLESS flag survives next to MINIMIZED, so the window's kind
    // is still known while it is minimised.
    EXPECT_EQ(calls("SendMessageW"), (Texts{"SendMessageW(0x10001, 0x112, 0xF020, 0x0)"}));
    EXPECT_EQ(recorder.take(), (Texts{"Flags (BORDERLESS)->(MINIMIZED|BORDERLESS)", "Activation 1 1", "Activation 0 1",
                                      "Focus 0", "Focus 0"}));
    window_.checkSizeMove();
    EXPECT_EQ(recorder.take(), Texts{}) << "still minimised";

    // Found minimised without the flag: the flag and an inactive, minimised activation.
    window_.updateWindowFlags(WindowFlags::BORDERLESS);
    recorder.take();
    window_.checkSizeMove();
    EXPECT_EQ(recorder.take(), (Texts{"Flags (BORDERLESS)->(MINIMIZED|BORDERLESS)", "Activation 0 1"}));

    // Forcing re-applies the same geometry.
    desktop::userRestore(window_.getWindowHandle());
    recorder.take();
    desktop::clearCallLog();
    apply(ari::Rect(0, 0, 1920, 1080), WindowFlags::BORDERLESS, true);
    // The flags are 0x0 this time: the style is already the borderless one, so no frame change is
    // asked for.
    EXPECT_EQ(calls("SetWindowPos"), (Texts{"SetWindowPos(0x10001, 0xFFFFFFFFFFFFFFFE, 0, 0, 1920, 1080, 0x0)"}));
}

TEST_F(Win32WindowTest, ATrackedAreaThatDiffersFromTheWindowIsReported) {
    create(SW_SHOWNORMAL);
    apply(ari::Rect(100, 100, 900, 700), NO_FLAGS);
    // Changes the tracked area only; the native window stays where it was shown, at 100,100 with
    // 800 by 600.
    window_.updateClientArea(ari::Rect(10, 10, 20, 20));
    meshfold::testing::LogCapture log(ZQ::LogLevel::TRACE, "%l: %v");
    desktop::clearCallLog();
    apply(ari::Rect(10, 10, 20, 20), NO_FLAGS);
    EXPECT_EQ(log.lines(),
              (Texts{"ERROR: ZQ::Windowing::Win32Window::applyWindowGeometry: tracked client area mismatch"}));
    // The wanted area is applied in spite of the logged error. A client area of 10 by 10 at 10,10
    // gets its frame: 10 - 8 is 2, 10 - 31 is -21, 10 + 16 is 26 and 10 + 39 is 49.
    EXPECT_EQ(calls("SetWindowPos"), (Texts{"SetWindowPos(0x10001, 0xFFFFFFFFFFFFFFFE, 2, -21, 26, 49, 0x0)"}));
    // Not given: the tracked area is used and nothing is said.
    window_.updateClientArea(ari::Rect(50, 50, 60, 60));
    log.clear();
    // An empty rect stands for no area given. The tracked area still differs from the native one,
    // but without a wanted area that is not logged.
    apply(ari::EMPTY_RECT, NO_FLAGS);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(Win32WindowTest, PaintingTitlesForegroundAndDestruction) {
    const HWND hwnd = create(SW_SHOWNORMAL);
    desktop::clearCallLog();
    window_.paintDefaultBackgroundColor();
    window_.paintDefaultBackgroundColor();
    // The rect is relative to the client area and so starts at 0,0, not at the window's place on
    // the screen.
    EXPECT_EQ(calls("FillRect"), (Texts{"FillRect(0x40010001, 0, 0, 800, 600, 0x50000000)",
                                        "FillRect(0x40010001, 0, 0, 800, 600, 0x50000000)"}));
    // The count may be 0, because an earlier test in the same process can already have made the
    // brush.
    EXPECT_LE(calls("CreateSolidBrush").size(), 1u) << "one brush for the process";
    EXPECT_TRUE(window_.setWindowTitle(u"title"));
    EXPECT_EQ(desktop::windowText(hwnd), u"title");

    // The window is shown first, then another one takes the foreground, so that there is something
    // to win back.
    apply(ari::Rect(100, 100, 900, 700), NO_FLAGS);
    desktop::userDeactivate();
    window_.tryStealForeground();
    EXPECT_EQ(GetForegroundWindow(), hwnd);

    window_.destroyWindow();
    EXPECT_FALSE(window_.isWindow());
    EXPECT_FALSE(IsWindow(hwnd));
    window_.destroyWindow(); // nothing held: nothing done
}

// The application destroys the window again from each message its destruction sends, through the
// window or straight through the window system: the native window is destroyed once.
TEST_F(Win32WindowTest, AWindowIsDestroyedOnceFromItsOwnDestructionMessages) {
    // Going through the window, the nested call stops before the window system and one
    // DestroyWindow is logged. Going straight to it, the nested call is logged too, which makes 2,
    // but returns false because the destruction is already under way.
    struct Case {
        UINT during;
        bool throughTheWindow;
        size_t destroyCalls;
    } cases[] = {
        {WM_ACTIVATE, true, 1},  {WM_KILLFOCUS, true, 1},  {WM_DESTROY, true, 1},
        {WM_ACTIVATE, false, 2}, {WM_KILLFOCUS, false, 2}, {WM_DESTROY, false, 2},
    };
    for (const Case& c : cases) {
        const HWND hwnd = create(SW_SHOWNORMAL);
        apply(ari::Rect(100, 100, 900, 700), NO_FLAGS);
        // The hook refers to the loop's current case, so it is cleared before the next round
        // creates and shows a window of its own.
        g_then = [&](HWND h, UINT message) {
            if (message == c.during) {
                if (c.throughTheWindow)
                    window_.destroyWindow();
                else
                    EXPECT_FALSE(DestroyWindow(h));
            }
        };
        desktop::clearCallLog();
        window_.destroyWindow();
        g_then = nullptr;
        EXPECT_EQ(calls("DestroyWindow").size(), c.destroyCalls) << c.during << " " << c.throughTheWindow;
        EXPECT_FALSE(IsWindow(hwnd));
        EXPECT_EQ(window_.getWindowHandle(), 0u);
    }
}

// A window whose native window was destroyed while it was shown and dragged starts afresh with the
// next one, made by the window or taken over from the application: hidden, and shown by the next
// geometry that shows it.
TEST_F(Win32WindowTest, ANativeWindowMadeAgainStartsAfresh) {
    // The first way lets the window make its native window. The second creates one directly, whose
    // creation messages pass the window by since it does not hold that handle yet, and then hands
    // it over.
    const std::function<HWND()> again[] = {
        [&] { return create(SW_SHOWNORMAL); },
        [&] {
            const HWND made = CreateWindowExW(0, u"application", u"taken", WS_CAPTION | WS_THICKFRAME, 100, 100, 816,
                                              639, 0, 0, 0, nullptr);
            window_.initializeFromExistingHandle(reinterpret_cast<void*>(made));
            return made;
        },
    };
    EventRecorder events(window_);
    for (const auto& make : again) {
        create(SW_SHOWNORMAL);
        apply(ari::Rect(100, 100, 900, 700), NO_FLAGS);
        // The drag is left open on purpose: no end message arrives before the native window is
        // destroyed, so the window has to drop that state itself.
        desktop::userBeginSizeMove(window_.getWindowHandle());
        window_.destroyWindow();

        const HWND hwnd = make();
        EXPECT_EQ(window_.getWindowFlags(), WindowFlags::HIDDEN);
        EXPECT_EQ(window_.getClientArea(), ari::EMPTY_RECT);
        apply(ari::Rect(100, 100, 900, 700), NO_FLAGS);
        EXPECT_TRUE(IsWindowVisible(hwnd));
        EXPECT_FALSE(window_.isHidden());
        // Discards the events of the destruction, the creation and the show, leaving the report of
        // the next check to be compared alone.
        events.take();
        window_.checkSizeMove();
        // A drag still counted as open would make this report say going on.
        EXPECT_EQ(events.take(), Texts{"SizeMove (0,0):(0,0) [0x0] -> (100,100):(900,700) [800x600] finished"})
            << "no drag carried over";
        window_.destroyWindow();
    }
}

TEST_F(Win32WindowTest, DpiInformationWithoutShcoreHasTheDefaults) {
    const HWND hwnd = create();
    // Moves the window onto the second monitor, whose scale of 1.5 differs from the default 1.0;
    // on a monitor of scale 1.0 the fallback could not be told apart.
    SetWindowPos(hwnd, 0, 2000, 100, 824, 658, SWP_NOZORDER | SWP_NOACTIVATE);
    EXPECT_FLOAT_EQ(window_.getDPIInfo().scale, 1.5f);
    WinAPI::HighDPI::resetFunctionsForTesting();
    EXPECT_FLOAT_EQ(window_.getDPIInfo().scale, 1.0f);
    EXPECT_EQ(window_.getDPIInfo().rawDpi, 0u);
}

// The first pair keeps its 10 by 10 size at another place, the second grows from 10 to 11 in
// height. Equal areas are neither a move nor a resize, so one answer is not simply the opposite of
// the other.
TEST_F(Win32WindowTest, SizeMoveArgumentsTellMovesFromResizes) {
    const SizeMoveEventArgs moved(ari::Rect(0, 0, 10, 10), ari::Rect(5, 5, 15, 15), true);
    const SizeMoveEventArgs resized(ari::Rect(0, 0, 10, 10), ari::Rect(0, 0, 10, 11), false);
    const SizeMoveEventArgs same(ari::Rect(0, 0, 10, 10), ari::Rect(0, 0, 10, 10), true);
    EXPECT_TRUE(moved.isMoveOnly());
    EXPECT_FALSE(moved.isResize());
    EXPECT_FALSE(resized.isMoveOnly());
    EXPECT_TRUE(resized.isResize());
    EXPECT_FALSE(same.isMoveOnly());
    EXPECT_FALSE(same.isResize());
}

// Deleting the window object from inside one of its own calls (a handler of an event the call
// raises, or the application's procedure on a message the call causes) is a broken invariant of the
// caller: fatal with a clear text, never a use of the freed object when the call goes on.
std::unique_ptr<Win32Window>* g_owner = nullptr;
struct DropTheWindow {
    template <typename Args>
    void drop(Window&, const Args&) {
        // Cleared before the deletion, so that messages sent while the object goes away are no
        // longer forwarded to it.
        g_window = nullptr;
        g_owner->reset();
    }
};

TEST_F(Win32WindowTest, DeletingTheWindowInsideItsOwnCallDeathTest) {
    // Static, so the lambdas in the table can use its address without capturing it.
    static DropTheWindow dropper;
    // Arms the procedure's hook to delete the window on one message. The paint arguments only fill
    // the parameter; drop does not read them.
    const auto dropOn = [](UINT during) {
        g_then = [during](HWND, UINT message) {
            if (message == during)
                dropper.drop(**g_owner, WindowPaintEventArgs{});
        };
    };
    struct Case {
        const char* name;
        bool shownFirst; // the window is made and shown before the call
        std::function<void(Win32Window&)> call;
    };
    const Case cases[] = {
        {"createWindow, from WindowObjectCreation", false,
         [](Win32Window& w) {
             // Subscribed before createWindow, since the event is raised from within that call.
             subscribe<&DropTheWindow::drop<WindowObjectCreationEventArgs>>(w.WindowObjectCreation, &dropper);
             w.createWindow(0x400000, u"application", u"main", SW_SHOWNORMAL, ari::Rect(100, 100, 900, 700),
                            WindowFlags::HIDDEN);
         }},
        {"checkSizeMove, from SizeMove", true,
         [](Win32Window& w) {
             subscribe<&DropTheWindow::drop<SizeMoveEventArgs>>(w.SizeMove, &dropper);
             desktop::userBeginSizeMove(w.getWindowHandle());
             desktop::userSizeMove(w.getWindowHandle(), desktop::Rect::at(200, 200, 816, 639));
             w.checkSizeMove();
         }},
        {"handleWindowsMessage, from WindowPaint", true,
         [](Win32Window& w) {
             subscribe<&DropTheWindow::drop<WindowPaintEventArgs>>(w.WindowPaint, &dropper);
             WPARAM wParam = 0;
             LPARAM lParam = 0;
             w.handleWindowsMessage(w.getWindowHandle(), WM_PAINT, wParam, lParam);
         }},
        {"updateWindowFlags, from WindowFlagsChanged", true,
         [](Win32Window& w) {
             subscribe<&DropTheWindow::drop<WindowFlagsChangedEventArgs>>(w.WindowFlagsChanged, &dropper);
             // The flags are already NO_FLAGS after the first show, but the event is raised for
             // equal flags as well, so the handler still runs.
             w.updateWindowFlags(NO_FLAGS);
         }},
        {"maximize, from WindowFlagsChanged", true,
         [](Win32Window& w) {
             // The event is reached indirectly here: maximize sends WM_SYSCOMMAND, the resulting
             // WM_SIZE changes the flags, and the handler deletes the window with all these calls
             // still open.
             subscribe<&DropTheWindow::drop<WindowFlagsChangedEventArgs>>(w.WindowFlagsChanged, &dropper);
             w.maximize();
         }},
        {"applyWindowGeometry, the procedure on WM_WINDOWPOSCHANGED", true,
         [dropOn](Win32Window& w) {
             // The hook runs after handleWindowsMessage has returned, so the call left open around
             // the deletion is applyWindowGeometry.
             dropOn(WM_WINDOWPOSCHANGED);
             ari::Rect area(200, 200, 1000, 800);
             w.applyWindowGeometry(area, NO_FLAGS, false);
         }},
        {"destroyWindow, the procedure on WM_DESTROY", true,
         [dropOn](Win32Window& w) {
             dropOn(WM_DESTROY);
             w.destroyWindow();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FATAL_ASSERTION(
            {
                auto owned = std::make_unique<Win32Window>();
                g_owner = &owned;
                g_window = owned.get();
                if (c.shownFirst) {
                    // Both steps are needed: creating leaves the window hidden, and the geometry
                    // without the HIDDEN flag shows it. The case's own handler is subscribed
                    // afterwards, so these steps do not set it off.
                    owned->createWindow(0x400000, u"application", u"main", SW_SHOWNORMAL, ari::Rect(100, 100, 900, 700),
                                        WindowFlags::HIDDEN);
                    ari::Rect area(100, 100, 900, 700);
                    owned->applyWindowGeometry(area, NO_FLAGS, false);
                }
                c.call(*owned);
            },
            "window object deleted inside one of its own calls");
    }
}

TEST_F(Win32WindowTest, BrokenInvariantsDeathTest) {
    EXPECT_FATAL_ASSERTION(
        {
            create();
            create();
        },
        "!isWindow()");
    // No window on the desktop has this handle, so it cannot be taken over.
    EXPECT_FATAL_ASSERTION(window_.initializeFromExistingHandle(reinterpret_cast<void*>(0x4242)), "isWindow()");
    // The minimum width of 10 exceeds the maximum of 5, so no width could satisfy both.
    EXPECT_FATAL_ASSERTION(window_.setWindowConstraints(WindowConstraints(10, 0, 5, 0, 0, 0)), "constraints.isValid()");
    // The start-up command is used by the first show, so the block goes on to apply a geometry
    // that shows the window.
    EXPECT_FATAL_ASSERTION(
        {
            create(-1);
            apply(ari::Rect(100, 100, 900, 700), NO_FLAGS);
        },
        "firstShowWindowFlags_ >= 0");
    // With bounds set, WM_GETMINMAXINFO has to fill the record that lParam points to, so a null
    // one is fatal. Without bounds the same message passes.
    EXPECT_FATAL_ASSERTION(
        {
            const HWND hwnd = create();
            window_.setWindowConstraints(
                WindowConstraints(10, 10, 0, 0, UNCONSTRAINED_POSITION, UNCONSTRAINED_POSITION));
            WPARAM wParam = 0;
            LPARAM lParam = 0;
            window_.handleWindowsMessage(hwnd, WM_GETMINMAXINFO, wParam, lParam);
        },
        "mminfo");
    // Showing the window raises WindowFlagsChanged while applyWindowGeometry is still running, and
    // the handler calls it again. A geometry may not be applied from inside another one, whatever
    // flags it asks for.
    EXPECT_FATAL_ASSERTION(
        {
            create();
            struct Reenter {
                Win32Window* window;
                void handle(Window&, const WindowFlagsChangedEventArgs&) {
                    ari::Rect keep;
                    window->applyWindowGeometry(keep, WindowFlags::MAXIMIZED, false);
                }
            } reenter{&window_};
            window_.WindowFlagsChanged.add(
                ZQ::Event<Window, WindowFlagsChangedEventArgs>::Delegate::make<&Reenter::handle>(&reenter));
            apply(ari::Rect(100, 100, 900, 700), NO_FLAGS);
        },
        "!isInsideApplyWindowGeometry_");
}

} // namespace
