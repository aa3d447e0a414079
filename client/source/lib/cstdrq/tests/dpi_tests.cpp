/*
 * Checks the DPI helpers against a simulated desktop whose system functions can be withheld, so
 * that both the per-DPI paths and their fallbacks run. The fixture resets that desktop around each
 * test, and a test withdraws functions midway through offer(). The expected values cover DPI
 * lookup, frame and font sizes, and window centring.
 */
#include <gtest/gtest.h>

#include "cstdrq/dpi.hpp"

namespace {
namespace desktop = platform::desktop;

class Dpi : public ::testing::Test {
protected:
    void SetUp() override {
        // The desktop is reset before the reload, so that the functions looked up again are those
        // of the reset desktop and not a set an earlier test offered.
        desktop::resetForTesting();
        DPI::reloadFunctionsForTesting();
    }
    void TearDown() override {
        desktop::resetForTesting();
        DPI::reloadFunctionsForTesting();
    }

    // Setting the functions is not enough: DPI keeps the ones it has looked up until it is told to
    // reload them.
    void offer(const desktop::DpiFunctions& functions) {
        desktop::setDpiFunctionsForTesting(functions);
        DPI::reloadFunctionsForTesting();
    }
};

TEST_F(Dpi, DpiOfWindowsAndMonitorsWithAndWithoutTheFunctions) {
    desktop::setMonitorDpiForTesting(desktop::primaryMonitor(), 144);
    const DPI::HWND window = desktop::createWindow(0, DPI::RECT{10, 10, 110, 60}, 0, 0, u"");
    EXPECT_EQ(DPI::GetDpi(window), 144u);
    EXPECT_EQ(DPI::GetDpiForMonitor(desktop::primaryMonitor()), 144u);
    EXPECT_EQ(DPI::GetDpiForMonitor(0), 96u) << "a failing monitor query gives 96";

    // Without the per-window query the answer comes from the monitor the window is on, here the
    // primary one at 144.
    desktop::DpiFunctions noWindowFunction;
    noWindowFunction.getDpiForWindow = false;
    offer(noWindowFunction);
    EXPECT_EQ(DPI::GetDpi(window), 144u) << "the nearest monitor's";

    desktop::DpiFunctions noUser32;
    noUser32.user32Loads = false;
    offer(noUser32);
    EXPECT_FALSE(DPI::functions().getDpiForWindow);
    EXPECT_FALSE(DPI::functions().adjustWindowRectExForDpi);
    EXPECT_TRUE(DPI::functions().getDpiForMonitor) << "Shcore loads without User32";
    EXPECT_EQ(DPI::GetDpi(window), 144u);

    // With neither library there is nothing left to ask, so 96 is returned although the monitor is
    // still set to 144.
    desktop::DpiFunctions none;
    none.user32Loads = false;
    none.shcoreLoads = false;
    offer(none);
    EXPECT_EQ(DPI::GetDpi(window), 96u);
    EXPECT_EQ(DPI::GetDpiForMonitor(desktop::primaryMonitor()), 96u);
}

TEST_F(Dpi, AdjustingUsesTheWindowsStylesAndTheDpiWhenItCan) {
    const uint32_t style = desktop::kStyleCaption | desktop::kStyleThickFrame;
    const DPI::HWND window = desktop::createWindow(0, DPI::RECT{0, 0, 10, 10}, style, 0, u"");
    DPI::RECT rect{0, 0, 200, 100};
    EXPECT_EQ(DPI::AdjustWindowRect(window, &rect, 144), 1);
    // At 144 the frame adds 12 on the left, right and bottom and 46 on top; the classic call below
    // adds 8 and 31.
    EXPECT_EQ(rect, (DPI::RECT{-12, -46, 212, 112}));
    DPI::RECT same{0, 0, 200, 100};
    DPI::AdjustWindowRectExistingStyle(&same, 144, style, 0);
    EXPECT_EQ(same, rect);
    // 144 is one and a half times 96, so the height of -12 becomes -18.
    EXPECT_EQ(DPI::GetMessageFont(144).height, -18);

    desktop::DpiFunctions classic;
    classic.adjustWindowRectExForDpi = false;
    classic.systemParametersInfoForDpi = false;
    offer(classic);
    DPI::RECT atSystemDpi{0, 0, 200, 100};
    DPI::AdjustWindowRect(window, &atSystemDpi, 144);
    EXPECT_EQ(atSystemDpi, (DPI::RECT{-8, -31, 208, 108})) << "the classic function ignores the DPI";
    EXPECT_EQ(DPI::GetMessageFont(144).height, -12);
    EXPECT_EQ(DPI::AdjustWindowRectExistingStyle(nullptr, 96, 0, 0), 0);
}

TEST_F(Dpi, CentringOverParentMonitorOrDesktop) {
    const desktop::MonitorHandle second =
        desktop::addMonitorForTesting(desktop::MonitorInfo{{2000, 0, 2200, 100}, {2000, 0, 2200, 90}, 96});
    const DPI::HWND parent = desktop::createWindow(0, DPI::RECT{0, 0, 200, 300}, 0, 0, u"");
    struct Case {
        const char* name;
        DPI::HWND parent;
        DPI::HMONITOR monitor;
        DPI::RECT window;
        DPI::RECT expected;
    };
    // Each origin is the reference's centre minus half the window's size, halves rounded down: 100
    // - 101/2 = 50 and 150 - 51/2 = 125. The monitor case centres on the full height of 100 (50 -
    // 25 = 25), not on the work area's 90. An oversized window keeps its size and gets a negative
    // origin.
    const Case cases[] = {
        {"odd width over 0..200", parent, 0, {0, 0, 101, 51}, {50, 125, 151, 176}},
        {"the parent wins over a monitor", parent, second, {500, 500, 600, 600}, {50, 100, 150, 200}},
        {"the monitor without a parent", 0, second, {0, 0, 101, 50}, {2050, 25, 2151, 75}},
        {"the desktop otherwise", 0, 0, {7, 7, 1000, 500}, {464, 294, 1457, 787}},
        {"bigger than the reference", parent, 0, {0, 0, 301, 400}, {-50, -50, 251, 350}},
    };
    for (const Case& c : cases) {
        const DPI::HWND window = desktop::createWindow(c.parent, c.window, 0, 0, u"");
        DPI::CenterWindow(window, c.monitor);
        DPI::RECT moved;
        ASSERT_TRUE(desktop::windowRect(window, moved));
        EXPECT_EQ(moved, c.expected) << c.name;
    }
}
} // namespace
