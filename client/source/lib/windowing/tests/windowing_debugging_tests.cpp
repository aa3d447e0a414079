/*
 * Pins the exact text that the windowing debug formatters produce for window messages, rectangles,
 * monitors, window descriptions and flag sets. Most checks write through a string builder into a
 * zeroed buffer and compare the resulting text with a literal, so a change of spacing or
 * punctuation in a formatter shows up here. Flag sets are also checked before formatting, as lists
 * of descriptions that carry a set or unset mark. The remaining tests cover the logging of a
 * failed system call and the fatal assertions on null arguments.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ari/device/device_info.hpp"
#include "fatal_test_support.hpp"
#include "platform/desktop.hpp"
#include "testing/log_capture.hpp"
#include "windowing/windowing_debugging.hpp"
#include "xj/string_builder.hpp"

namespace {
using namespace ZQ::Windowing;
using namespace ZQ::Windowing::WindowingDebugging;
using namespace platform::win32;

// Also spelled out, padded to 16 digits, inside PREFIX, so the two must be changed together.
constexpr HWND HANDLE = 0x10001;
// Both arguments must be string literals, since the pieces are joined by literal concatenation.
// The code is hexadecimal without its 0x: WM_GETMINMAXINFO is passed as "24" and appears as
// (0x24).
#define PREFIX(name, code) "[msg='" name "'(0x" code ") hwnd=0x0000000000010001] "

// Carries only the address, as the system does for messages with a record, so the record must
// outlive the formatting call.
LPARAM pointer(const void* record) { return reinterpret_cast<LPARAM>(record); }

template <typename Format>
std::string built(Format format, std::size_t capacity = 512) {
    // The builder writes straight into this string's storage. The zero fill leaves an empty text
    // if the format writes nothing.
    std::string buffer(capacity, '\0');
    XJ::StringBuilder out(buffer.data(), capacity);
    format(out);
    // Going through c_str() cuts the result at the first terminator; returning the buffer itself
    // would compare all its capacity, trailing zeros included.
    return buffer.c_str();
}

TEST(WindowingDebugging, MessageNames) {
    // The last four rows expect the fallback text: 0x0004 and 0x02E0 lie between named codes,
    // while 0x0400 and 0xFFFFFFFF lie above the highest one listed here.
    struct Case {
        uint32_t code;
        const char* name;
    } cases[] = {
        {0x0000, "WM_NULL"},
        {0x0005, "WM_SIZE"},
        {0x0019, "WM_CTLCOLOR"},
        {0x001A, "WM_SETTINGCHANGE"},
        {0x02B1, "WM_WTSSESSION_CHANGE"},
        {0x031D, "WM_CLIPBOARDUPDATE"},
        {0x0004, "Unknown windows message"},
        {0x02E0, "Unknown windows message"},
        {0x0400, "Unknown windows message"},
        {0xFFFFFFFF, "Unknown windows message"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(getWindowsMessageName(c.code), c.name) << std::hex << c.code;
}

TEST(WindowingDebugging, MessageLines) {
    MINMAXINFO minMax;
    minMax.ptMaxSize = POINT{1, 2};
    minMax.ptMaxPosition = POINT{3, -4};
    minMax.ptMinTrackSize = POINT{5, 6};
    minMax.ptMaxTrackSize = POINT{7, 8};
    WINDOWPOS moved{HANDLE, 0, 10, 20, 300, 200, 0x0003};
    // Zero flags with negative coordinates: the position must print signed, and the empty flag set
    // prints as "<no flags!> (0)" instead of nothing.
    WINDOWPOS unflagged{HANDLE, 0, -1, -2, 3, 4, 0};
    // WM_NCCALCSIZE decides by wParam what lParam points to. The rows expect this whole record for
    // 1 and a single RECT for 2, so only a wParam of exactly TRUE selects the larger record;
    // reading it from the address of a lone RECT would run past its end.
    NCCALCSIZE_PARAMS calc;
    calc.rgrc[0] = RECT{0, 0, 10, 10};
    calc.rgrc[1] = RECT{1, 2, 3, 4};
    calc.rgrc[2] = RECT{-5, -5, 5, 5};
    calc.lppos = &moved;
    RECT proposed{10, 20, 110, 70};
    // The same value serves two readings: WM_MOVE takes the halves as signed, giving (-10,20),
    // while WM_SIZE takes them as unsigned, giving 65526x20 because 0xFFF6 is 65526.
    const LPARAM halves = 0x0014FFF6; // low half -10 as a signed value, high half 20

    struct Case {
        uint32_t message;
        WPARAM wParam;
        LPARAM lParam;
        const char* line;
    } cases[] = {
        {WM_MOVE, 0, halves, PREFIX("WM_MOVE", "3") "pos=(-10,20)"},
        {WM_SIZE, SIZE_MAXIMIZED, halves, PREFIX("WM_SIZE", "5") "type=SIZE_MAXIMIZED dims=[65526x20]"},
        {WM_SIZE, SIZE_MAXHIDE, 0, PREFIX("WM_SIZE", "5") "type=SIZE_MAXHIDE dims=[0x0]"},
        // A resize type past the table is named as unknown, not read from beyond it.
        {WM_SIZE, 5, 0, PREFIX("WM_SIZE", "5") "type=SIZE_UNKNOWN dims=[0x0]"},
        {WM_SIZE, 0xFFFFFFFFFFFFFFFF, 0, PREFIX("WM_SIZE", "5") "type=SIZE_UNKNOWN dims=[0x0]"},
        {WM_GETMINMAXINFO, 0, pointer(&minMax),
         PREFIX("WM_GETMINMAXINFO", "24") "max-size=[1x2] max-pos=(3,-4) min-tracking-size=[5x6] "
                                          "max-tracking-size[7x8]"},
        {WM_WINDOWPOSCHANGING, 0, pointer(&moved),
         PREFIX("WM_WINDOWPOSCHANGING", "46") "winpos=(10,20) [300x200] flags=SWP_NOSIZE (0x1) | SWP_NOMOVE (0x2)"},
        {WM_WINDOWPOSCHANGED, 0, pointer(&unflagged),
         PREFIX("WM_WINDOWPOSCHANGED", "47") "winpos=(-1,-2) [3x4] flags=<no flags!> (0)"},
        {WM_DISPLAYCHANGE, 32, MAKELPARAM(1920, 1080),
         PREFIX("WM_DISPLAYCHANGE", "7E") "bit-depth=32 dims=[1920x1080]"},
        {WM_NCCALCSIZE, 1, pointer(&calc),
         PREFIX("WM_NCCALCSIZE", "83") "(wParam==TRUE) proposed-win-rect=(0,0):(10,10) [10x10], "
                                       "old-win-rect=(1,2):(3,4) [2x2], old-client-rect=(-5,-5):(5,5) [10x10], "
                                       "winpos=(10,20) [300x200] flags=SWP_NOSIZE (0x1) | SWP_NOMOVE (0x2)"},
        {WM_NCCALCSIZE, 2, pointer(&proposed),
         PREFIX("WM_NCCALCSIZE", "83") "(wParam==FALSE) proposed-win-rect=(10,20):(110,70) [100x50]"},
        {0x0004, 0x12, halves,
         PREFIX("Unknown windows message", "4") "wParam=0x12(18) lParam=0x14FFF6(lo=0xFFF6|hi=0x14)"},
        // The low 32 bits of each parameter, as the system's printf shows a 64-bit value with "%lX".
        {WM_ACTIVATE, 0x1FFFFFFFF, static_cast<LPARAM>(0x123456789),
         PREFIX("WM_ACTIVATE", "6") "wParam=0xFFFFFFFF(-1) lParam=0x23456789(lo=0x6789|hi=0x2345)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatWindowsMessage(HANDLE, c.message, c.wParam, c.lParam), c.line) << std::hex << c.message;

    // Into a caller's builder under a name of the caller's, cut at its capacity.
    EXPECT_EQ(built([&](XJ::StringBuilder& out) { formatWindowsMessage(out, "MINE", HANDLE, WM_MOVE, 0, halves); }),
              PREFIX("MINE", "3") "pos=(-10,20)");
    // Twelve bytes hold the 11 characters of "[msg='MINE'" and the terminator, so the text stops
    // there and stays terminated.
    EXPECT_EQ(built([&](XJ::StringBuilder& out) { formatWindowsMessage(out, "MINE", HANDLE, WM_MOVE, 0, 0); }, 12),
              "[msg='MINE'");
}

TEST(WindowingDebugging, RecordForms) {
    const RECT rect{10, 20, 110, 70};
    EXPECT_EQ(built([&](XJ::StringBuilder& out) { formatRECT(out, &rect); }), "(10,20):(110,70) [100x50]");
    EXPECT_EQ(built([&](XJ::StringBuilder& out) { formatRect(out, ari::Rect(-10, -20, 0, 0)); }),
              "(-10,-20):(0,0) [10x20]");
    // The width is 2147483647 - (-2147483648) = 4294967295, which overflows a 32-bit signed
    // subtraction, so the formatter has to compute in a wider type.
    const RECT widest{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
    EXPECT_EQ(built([&](XJ::StringBuilder& out) { formatRECT(out, &widest); }),
              "(-2147483648,-2147483648):(2147483647,2147483647) [4294967295x4294967295]");
    // Rules out unsigned 32-bit arithmetic as the answer to the wide case: 10 - 110 must print as
    // -100, not as 4294967196.
    const RECT reversed{110, 70, 10, 20};
    EXPECT_EQ(built([&](XJ::StringBuilder& out) { formatRECT(out, &reversed); }), "(110,70):(10,20) [-100x-50]");
    EXPECT_EQ(built([&](XJ::StringBuilder& out) { formatRect(out, ari::Rect(INT32_MIN, 0, INT32_MAX, 1)); }),
              "(-2147483648,0):(2147483647,1) [4294967295x1]");

    ari::device::MonitorInfo monitor;
    monitor.monitorArea_ = ari::Rect(1920, 0, 3840, 1080);
    monitor.workArea_ = ari::Rect(1920, 0, 3840, 1040);
    monitor.rotation_ = 4;
    monitor.flags_ = 1;
    monitor.name_ = u"\\\\.\\DISPLAY2";
    // Wider than 32 bits on purpose: the expected text keeps the low half only, 0x34567890.
    monitor.handle_ = 0x1234567890;
    EXPECT_EQ(built([&](XJ::StringBuilder& out) { formatMonitorInfo(out, monitor); }),
              "name=\"\\\\.\\DISPLAY2\" handle=0x34567890 monitorArea=(1920,0):(3840,1080) [1920x1080] "
              "workArea=(1920,0):(3840,1040) [1920x1040] flags=0x1 rotation=270 degrees clockwise");
    monitor.name_.clear();
    // A rotation without a text leaves the value after "rotation=" empty, while the label is still
    // written.
    monitor.rotation_ = 9;
    EXPECT_EQ(built([&](XJ::StringBuilder& out) { formatMonitorInfo(out, monitor); }).substr(0, 25),
              "name=\"\" handle=0x34567890");
    EXPECT_TRUE(built([&](XJ::StringBuilder& out) { formatMonitorInfo(out, monitor); }).ends_with(" rotation="));
    // A name that does not fit its conversion buffer is shown as "?".
    monitor.name_ = std::u16string(200, u'\u00E9');
    EXPECT_EQ(built([&](XJ::StringBuilder& out) { formatMonitorInfo(out, monitor); }).substr(0, 8), "name=\"?\"");

    WindowDesc desc;
    desc.clientArea_ = ari::Rect(0, 0, 800, 600);
    // The mode does not appear in the expected line; BORDERLESS there comes from the window flags.
    desc.mode_ = WindowMode::BORDERLESS;
    desc.windowFlags_ = WindowFlags::MAXIMIZED | WindowFlags::BORDERLESS;
    desc.monitorIndex_ = 1;
    // The leading and trailing spaces belong to the format.
    EXPECT_EQ(built([&](XJ::StringBuilder& out) { formatWindowDesc(out, desc); }),
              " windowFlags=0xA (MAXIMIZED|BORDERLESS) (0,0):(800,600) [800x600] monitorIndex=1 ");
}

// Reduces a description list to the names marked as set, in the list's own order, which the
// expectations below rely on.
std::vector<std::string> setNames(const FlagDescriptions& flags) {
    std::vector<std::string> names;
    for (const FlagDescription& f : flags)
        if (f.isSet_)
            names.push_back(f.name_);
    return names;
}

TEST(WindowingDebugging, DescribedFlagSets) {
    // The list holds every known command whatever the value; only the marks differ.
    EXPECT_EQ(describeShowWindowCommand(0).size(), 14u);
    EXPECT_EQ(setNames(describeShowWindowCommand(1)), (std::vector<std::string>{"SW_SHOWNORMAL", "SW_NORMAL"}));
    // Show commands are compared as whole values, not as bits. Value 3 contains the bits of 1, yet
    // SW_SHOWNORMAL is not set; two names appear because they share the value 3.
    EXPECT_EQ(setNames(describeShowWindowCommand(3)), (std::vector<std::string>{"SW_SHOWMAXIMIZED", "SW_MAXIMIZE"}));
    EXPECT_EQ(setNames(describeShowWindowCommand(11)), (std::vector<std::string>{"SW_FORCEMINIMIZE"}));
    EXPECT_TRUE(setNames(describeShowWindowCommand(-1)).empty());
    EXPECT_EQ(built([](XJ::StringBuilder& out) { formatFlags(describeShowWindowCommand(1), out, false); }),
              "SW_SHOWNORMAL | SW_NORMAL");
    EXPECT_EQ(built([](XJ::StringBuilder& out) { formatFlags(describeShowWindowCommand(1), out, true); }),
              "SW_SHOWNORMAL (0x1) | SW_NORMAL (0x1)");
    EXPECT_EQ(built([](XJ::StringBuilder& out) { formatFlags({}, out, true); }), "<no flags!> (0)");

    // 0x1060 is 0x20 | 0x40 | 0x1000, one bit for each expected name.
    const FlagDescriptions positions = describeSetWindowPosFlags(0x1060);
    EXPECT_EQ(positions.size(), 13u);
    EXPECT_EQ(setNames(positions),
              (std::vector<std::string>{"SWP_FRAMECHANGED", "SWP_SHOWWINDOW", "SWP_NOCLIENTMOVE"}));

    const WindowStyleDescription border = describeWindowStyles(WS_BORDER, 0);
    EXPECT_EQ(border.styles_.size(), 24u);
    EXPECT_EQ(border.extendedStyles_.size(), 24u);
    // Styles are tested by bits, and one shared bit is enough: WS_CAPTION is 0x00C00000 and
    // includes WS_BORDER, 0x00800000, so a border alone marks both.
    EXPECT_EQ(setNames(border.styles_), (std::vector<std::string>{"WS_BORDER", "WS_CAPTION"}));
    EXPECT_TRUE(setNames(border.extendedStyles_).empty()) << "WS_EX_LEFT and the other zero values are never set";
    // The names come back in table order, not in the order the flags were combined.
    EXPECT_EQ(setNames(describeWindowStyles(0x94000000, WS_EX_WINDOWEDGE | WS_EX_TOPMOST).extendedStyles_),
              (std::vector<std::string>{"WS_EX_TOPMOST", "WS_EX_WINDOWEDGE"}));

    // From a window's own styles.
    platform::desktop::resetForTesting();
    WNDCLASSEXW windowClass;
    windowClass.lpfnWndProc = &DefWindowProcW;
    windowClass.lpszClassName = u"styles";
    RegisterClassExW(&windowClass);
    // The class must be registered before this call, which looks it up by name.
    const HWND hwnd = CreateWindowExW(WS_EX_TOOLWINDOW, u"styles", u"", WS_POPUP, 0, 0, 10, 10, 0, 0, 0, nullptr);
    EXPECT_EQ(setNames(describeWindowStyles(hwnd).styles_), (std::vector<std::string>{"WS_POPUP"}));
    EXPECT_EQ(setNames(describeWindowStyles(hwnd).extendedStyles_), (std::vector<std::string>{"WS_EX_TOOLWINDOW"}));
    // A style passed with the handle replaces the window's own, so WS_POPUP disappears, while the
    // extended styles are still read from the window.
    EXPECT_EQ(setNames(describeWindowStyles(hwnd, WS_VISIBLE).styles_), (std::vector<std::string>{"WS_VISIBLE"}));
    EXPECT_EQ(setNames(describeWindowStyles(hwnd, WS_VISIBLE).extendedStyles_),
              (std::vector<std::string>{"WS_EX_TOOLWINDOW"}));
    // The test neither destroys its window nor unregisters its class, and relies on this reset
    // instead.
    platform::desktop::resetForTesting();
}

TEST(WindowingDebugging, FailedCallsAreReportedWithTheSystemText) {
    meshfold::testing::LogCapture log(ZQ::LogLevel::TRACE, "%l: %v");
    // The filter returns its argument unchanged, so it can wrap a call's result in place, and it
    // logs only on false.
    EXPECT_TRUE(resultReportFilter(true));
    EXPECT_TRUE(log.lines().empty());
    // The error code is read from the thread's last error, so it has to be set directly before the
    // filter runs. This one is 1400, logged as 0x578.
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_FALSE(resultReportFilter(false));
    // A code without a system text: 4242 is logged as 0x1092 with "Unknown Error".
    SetLastError(4242);
    EXPECT_FALSE(resultReportFilter(false));
    // Clears the leftover code so that it does not reach later code on this thread.
    SetLastError(0);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"ERROR: GetLastError returns 0x578: Invalid window handle.\n",
                                                     "ERROR: GetLastError returns 0x1092: Unknown Error\n"}));
}

// Each formatter must stop at its own null check before reading the record; the second macro
// argument is the text expected from that assertion. The last case has a valid message and handle,
// so the missing name alone is fatal.
TEST(WindowingDebuggingDeathTest, NullRecordsAreFatal) {
    char buffer[64];
    XJ::StringBuilder out(buffer);
    EXPECT_FATAL_ASSERTION(formatRECT(out, nullptr), "pRect");
    EXPECT_FATAL_ASSERTION(formatWINDOWPOS(out, nullptr), "pWinPos");
    EXPECT_FATAL_ASSERTION(formatMINMAXINFO(out, nullptr), "pMinMaxInfo");
    EXPECT_FATAL_ASSERTION(formatWindowsMessage(out, nullptr, HANDLE, WM_MOVE, 0, 0), "msgName");
}

} // namespace
