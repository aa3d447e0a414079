/*
 * Exercises monitor lookup, centring, record keeping and the single-index monitor preference. The
 * first fixture feeds the tracker hand-made records, so its geometry needs no desktop; the second
 * fills it from the simulated desktop, where window positions, DPI and system refreshes matter. In
 * both, index 0 is the left monitor and index 1 the right one, and the expectations depend on that
 * order. A lookup that finds nothing answers -1, whereas reading or updating a record at an
 * invalid index is fatal.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop_test_support.hpp"
#include "fatal_test_support.hpp"
#include "platform/desktop.hpp"
#include "testing/log_capture.hpp"
#include "windowing/monitor_tracker.hpp"
#include "windowing/window_state.hpp"
#include "windowing/windowing_winapi.hpp"

namespace {
using namespace ZQ::Windowing;
namespace desktop = platform::desktop;

using TestTracker = windowing_test::DesktopTracker;

ari::device::MonitorInfo monitorAt(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    ari::device::MonitorInfo info;
    info.monitorArea_ = ari::Rect(left, top, right, bottom);
    // The work area ends 40 pixels above the monitor's bottom, so a mix-up of the two areas shows
    // in the centring results.
    info.workArea_ = ari::Rect(left, top, right, bottom - 40);
    return info;
}

// Two monitors side by side: (0,0)-(1920,1080) and (1920,0)-(3840,1080).
class MonitorTrackerTest : public ::testing::Test {
protected:
    void SetUp() override {
        tracker_.addMonitor(monitorAt(0, 0, 1920, 1080));
        tracker_.addMonitor(monitorAt(1920, 0, 3840, 1080));
    }
    TestTracker tracker_;
};

// The centre decides, with edges included. Left 1820 and right 2020 give x = 1920, which lies on
// both monitors, so the lower index wins; 1821 and 2021 give 1921 and the second monitor. The
// rectangles near INT32_MIN and INT32_MAX would overflow a 32-bit sum of their edges, and the
// full-range one has a centre of -0.5, which must round down to -1.
TEST_F(MonitorTrackerTest, RectanglesBelongToTheMonitorThatHoldsTheirCentre) {
    struct Case {
        const char* what;
        ari::Rect rect;
        int32_t byRect;
        int32_t closest;
    } cases[] = {
        {"inside the first", ari::Rect(100, 100, 500, 500), 0, 0},
        {"inside the second", ari::Rect(2000, 100, 2400, 500), 1, 1},
        {"centred on the shared edge: the lower index", ari::Rect(1820, 0, 2020, 100), 0, 0},
        {"centred between the two centres", ari::Rect(1900, 500, 1940, 580), 0, 0},
        {"centre just right of the edge", ari::Rect(1821, 0, 2021, 100), 1, 1},
        {"bottom edge included", ari::Rect(0, 1000, 100, 1160), 0, 0},
        {"off every monitor", ari::Rect(5000, 5000, 5100, 5100), -1, 1},
        {"the empty rectangle", ari::Rect(0, 0, 0, 0), -1, 0},
        {"dragged to the far top-left", ari::Rect(INT32_MIN, INT32_MIN, INT32_MIN + 800, INT32_MIN + 600), -1, 0},
        {"dragged to the far bottom-right", ari::Rect(INT32_MAX - 800, INT32_MAX - 600, INT32_MAX, INT32_MAX), -1, 1},
        {"spanning the whole range: its centre is (-1,-1)", ari::Rect(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX), -1,
         0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tracker_.getMonitorIndexByRect(c.rect), c.byRect) << c.what;
        // The closest lookup still answers when the centre is on no monitor. A centre of
        // (1920,540) is equally far from both monitors, and the tie goes to the lower index.
        EXPECT_EQ(tracker_.getClosestMonitorForRect(c.rect), c.closest) << c.what;
    }
    EXPECT_EQ(TestTracker().getClosestMonitorForRect(ari::Rect(0, 0, 10, 10)), -1) << "no monitors";
}

TEST_F(MonitorTrackerTest, OnlyAMissSaysSo) {
    meshfold::testing::LogCapture log(ZQ::LogLevel::TRACE, "%l: %v");
    // The empty rectangle is also a miss, but a silent one; together with the hit on the next line
    // it must leave the log empty.
    tracker_.getMonitorIndexByRect(ari::Rect(0, 0, 0, 0));
    tracker_.getMonitorIndexByRect(ari::Rect(100, 100, 200, 200));
    EXPECT_TRUE(log.lines().empty());
    tracker_.getMonitorIndexByRect(ari::Rect(5000, 5000, 5100, 5150));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "INFO: ZQ::Windowing::MonitorTracker::getMonitorIndexByRect: could not find monitor for "
                               "supplied Render::Rect: (5000,5000):(5100,5150) [100x150]\n"}));
}

TEST_F(MonitorTrackerTest, CentringUsesTheWorkArea) {
    // The work area is 1920 x 1040, so left is (1920 - 800) / 2 = 560 and top is (1040 - 600) / 2
    // = 220. Using the full height of 1080 would give a top of 240.
    EXPECT_EQ(tracker_.getCenteredRectOnMonitor(0, 800, 600), ari::Rect(560, 220, 1360, 820));
    // An oversized rectangle is neither shrunk nor clamped. Left becomes 1920 + (1920 - 2000) / 2
    // = 1880, which is on the neighbouring monitor, and top becomes (1040 - 1100) / 2 = -30.
    const ari::Rect tooLarge = tracker_.getCenteredRectOnMonitor(1, 2000, 1100);
    EXPECT_EQ(tooLarge.left_, 1880) << "sticks out of the work area";
    EXPECT_EQ(tooLarge.top_, -30);
    EXPECT_EQ(tooLarge.getWidth(), 2000);
}

TEST_F(MonitorTrackerTest, RecordsAreAppendedReplacedAndReset) {
    // The return value is the number of records after the addition, not the new index: 1 for the
    // first record, and 3 for the one stored at index 2.
    EXPECT_EQ(TestTracker().addMonitor(monitorAt(0, 0, 100, 100)), 1);
    EXPECT_EQ(tracker_.addMonitor(monitorAt(0, 1080, 1920, 2160)), 3);
    tracker_.updateMonitor(2, monitorAt(0, -1080, 1920, 0));
    EXPECT_EQ(tracker_.getMonitorInfo(2).monitorArea_, ari::Rect(0, -1080, 1920, 0));
    // A reset blanks the record but keeps its slot, so the count stays 3 and the index remains
    // valid for reading.
    tracker_.resetMonitor(2);
    EXPECT_EQ(tracker_.getMonitorInfo(2), ari::device::MonitorInfo{});
    tracker_.resetMonitor(3); // ignored
    tracker_.resetMonitor(-1);
    EXPECT_EQ(tracker_.getNumMonitors(), 3);
    EXPECT_FALSE(tracker_.isValidMonitorIndex(3));
    EXPECT_FALSE(tracker_.isValidMonitorIndex(-1));

    EXPECT_FALSE(tracker_.replaceMonitors({})) << "an empty list replaces nothing";
    EXPECT_EQ(tracker_.getNumMonitors(), 3);
    // A non-empty list replaces the whole set, so three records become one and index 0 now means a
    // different monitor.
    EXPECT_TRUE(tracker_.replaceMonitors({monitorAt(-1280, 0, 0, 1024)}));
    ASSERT_EQ(tracker_.getNumMonitors(), 1);
    EXPECT_EQ(tracker_.getMonitorInfo(0).monitorArea_, ari::Rect(-1280, 0, 0, 1024));
}

// A tracker that holds no record (no renderer has found an output yet) answers every lookup with
// "no monitor", and a refresh from the system changes nothing.
TEST(MonitorTracker, WithoutRecordsEveryLookupFindsNoMonitor) {
    TestTracker tracker;
    const ari::Rect window(100, 100, 900, 700);
    EXPECT_EQ(tracker.getMonitorIndexByRect(window), -1);
    EXPECT_EQ(tracker.getClosestMonitorForRect(window), -1);
    EXPECT_FALSE(tracker.isUsableMonitorIndex(0));
    // The result tells whether a record changed, so with nothing to refresh it is false.
    EXPECT_FALSE(tracker.updateMonitorInfo());
    EXPECT_EQ(tracker.getNumMonitors(), 0);
}

TEST_F(MonitorTrackerTest, InvalidIndicesDeathTest) {
    // With two records, index 2 is the first one past the end.
    EXPECT_FATAL_ASSERTION(tracker_.getMonitorInfo(2), "isValidMonitorIndex(monitorIndex)");
    EXPECT_FATAL_ASSERTION(tracker_.getCenteredRectOnMonitor(-1, 10, 10), "isValidMonitorIndex(monitorIndex)");
    // This assertion carries a message of its own, so the full text is matched. The log is sent to
    // standard error inside the statement because a death test matches its pattern against the
    // child process's standard error.
    EXPECT_EXIT(
        {
            meshfold::testing::logToStandardError();
            tracker_.updateMonitor(2, monitorAt(0, 0, 100, 100));
        },
        ::testing::ExitedWithCode(255),
        meshfold::testing::literalPattern(
            "ASSERTION FAILED: isValidMonitorIndex( index )\nUpdating monitor but it was not initialized\n"));
    // The index is valid here; the call is refused because the flags lack MAXIMIZED.
    EXPECT_FATAL_ASSERTION(tracker_.getMaxWindowedClientArea(0, WindowFlags::BORDERLESS),
                           "containsAllFlags(windowFlags, WindowFlags::MAXIMIZED)");
}

TEST(MonitorPreference, KeepsOneIndexOrNone) {
    EXPECT_FALSE(MonitorPreference().containsPreference());
    // Any negative index given here, not just a particular marker value, has to read as no
    // preference.
    EXPECT_FALSE(MonitorPreference(-5).containsPreference());
    MonitorPreference preference(2);
    EXPECT_EQ(preference.getPreferredMonitorIndex(), 2);
    preference.assignFrom(MonitorPreference());
    EXPECT_EQ(preference.getPreferredMonitorIndex(), 2) << "an empty preference is not taken";
    // Index 0 is a real preference and must replace the 2, so a test for a non-zero index would be
    // wrong.
    preference.assignFrom(MonitorPreference(0));
    EXPECT_EQ(preference.getPreferredMonitorIndex(), 0);
    preference.clear();
    EXPECT_FALSE(preference.containsPreference());
}

TEST(MonitorPreferenceDeathTest, ReadingNoPreferenceIsFatal) {
    EXPECT_FATAL_ASSERTION(MonitorPreference().getPreferredMonitorIndex(), "containsPreference()");
}

// The tracker filled from the desktop: a 96 DPI and a 144 DPI monitor.
class Win32MonitorTrackerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The desktop is reset before the second monitor is added and the window class registered,
        // so that each test starts from the same state.
        windowing_test::resetDesktop();
        second_ = desktop::addMonitorForTesting(windowing_test::secondMonitor());
        // The primary monitor goes first, which makes it index 0 at 96 DPI and the added one index
        // 1 at 144 DPI.
        for (desktop::MonitorHandle handle : {desktop::primaryMonitor(), second_}) {
            ari::device::MonitorInfo info;
            ASSERT_TRUE(WinAPI::updateMonitorInfo(static_cast<WinAPI::HMONITOR>(handle), info));
            tracker_.addMonitor(info);
        }
        WNDCLASSEXW windowClass;
        windowClass.lpfnWndProc = &platform::win32::DefWindowProcW;
        windowClass.lpszClassName = u"tracked";
        platform::win32::RegisterClassExW(&windowClass);
    }
    void TearDown() override { desktop::resetForTesting(); }

    using WNDCLASSEXW = platform::win32::WNDCLASSEXW;
    TestTracker tracker_;
    desktop::MonitorHandle second_ = 0;
};

TEST_F(Win32MonitorTrackerTest, WindowsAndMaximisedAreasOnMonitorsOfDifferentDpi) {
    const auto hwnd =
        platform::win32::CreateWindowExW(0, u"tracked", u"", 0x14CF0000, 2000, 100, 824, 658, 0, 0, 0, nullptr);
    // The window spans x from 2000 to 2824, so its centre of 2412 is on the second monitor. After
    // the move it spans 1000 to 1824, and the centre of 1412 is on the first.
    EXPECT_EQ(tracker_.getMonitorIndexByWindowPos(reinterpret_cast<void*>(hwnd)), 1);
    platform::win32::MoveWindow(hwnd, 1000, 100, 824, 658, platform::win32::FALSE);
    EXPECT_EQ(tracker_.getMonitorIndexByWindowPos(reinterpret_cast<void*>(hwnd)), 0) << "the whole window's centre";

    meshfold::testing::LogCapture log(ZQ::LogLevel::TRACE, "%l: %v");
    // A handle that belongs to no window gives -1 and one log line instead of a fatal assertion.
    EXPECT_EQ(tracker_.getMonitorIndexByWindowPos(reinterpret_cast<void*>(0x4242)), -1);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"INFO: ZQ::Windowing::Win32MonitorTracker::"
                                                     "getMonitorIndexByWindowPos: could not get current window "
                                                     "bounds\n"}));

    // At 96 DPI the frame takes 8 pixels at the left, right and bottom and 31 at the top, so the
    // work area's bottom of 1040 becomes 1032. At 144 DPI it takes 12 and 46, which gives 1920 +
    // 12 = 1932 and 1040 - 12 = 1028. A borderless window has no frame and gets the whole work
    // area.
    EXPECT_EQ(tracker_.getMaxWindowedClientArea(0, WindowFlags::MAXIMIZED), ari::Rect(8, 31, 1912, 1032));
    EXPECT_EQ(tracker_.getMaxWindowedClientArea(1, WindowFlags::MAXIMIZED), ari::Rect(1932, 46, 3828, 1028));
    EXPECT_EQ(tracker_.getMaxWindowedClientArea(1, WindowFlags::MAXIMIZED | WindowFlags::BORDERLESS),
              ari::Rect(1920, 0, 3840, 1040));
}

// A frame larger than the work area (a short monitor at a high DPI) leaves an empty area at the
// work area's position, never an inverted one, whatever the DPI.
TEST_F(Win32MonitorTrackerTest, AFrameLargerThanTheWorkAreaLeavesAnEmptyArea) {
    // A height of 200 leaves a work area of 160. The 39 pixels that the frame takes vertically at
    // 96 DPI grow to about 195 at 480 DPI and no longer fit. The largest DPI values also strain
    // the scaling arithmetic, where an overflow could turn the area inside out.
    struct Case {
        int32_t height;
        uint32_t dpi;
    } cases[] = {{1080, 96}, {200, 96}, {200, 288}, {200, 480}, {1080, 2600}, {1080, 65535}, {1080, UINT32_MAX}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.height << " at " << c.dpi);
        desktop::setMonitorInfoForTesting(
            desktop::primaryMonitor(), desktop::MonitorInfo{{0, 0, 1920, c.height}, {0, 0, 1920, c.height - 40}, 96});
        desktop::changeMonitorDpiForTesting(desktop::primaryMonitor(), c.dpi);
        ari::device::MonitorInfo info;
        ASSERT_TRUE(WinAPI::updateMonitorInfo(static_cast<WinAPI::HMONITOR>(desktop::primaryMonitor()), info));
        // The tracker works from its own record, so the changed desktop has to be read and stored
        // before the area is asked for.
        tracker_.updateMonitor(0, info);
        const ari::Rect area = tracker_.getMaxWindowedClientArea(0, WindowFlags::MAXIMIZED);
        SCOPED_TRACE(::testing::Message()
                     << "(" << area.left_ << "," << area.top_ << ")-(" << area.right_ << "," << area.bottom_ << ")");
        EXPECT_GE(area.getWidth(), 0);
        EXPECT_GE(area.getHeight(), 0);
        EXPECT_TRUE(area.left_ >= 0 && area.right_ <= 1920 && area.top_ >= 0 && area.bottom_ <= c.height - 40);
    }
}

// A record the renderer reset stands for no monitor in any lookup: its (0,0)-(0,0) holds no point,
// the origin included, and is never the closest; with every record reset no lookup finds one.
TEST_F(Win32MonitorTrackerTest, ResetRecordsStandForNoMonitorInAnyLookup) {
    struct Case {
        const char* what;
        ari::Rect rect;
        int32_t byRect; // and by the position of a window of that rectangle
        int32_t closest;
    } cases[] = {
        {"centred on the origin, as centring on a reset record leaves it", ari::Rect(-512, -384, 512, 384), -1, 1},
        {"on the first monitor's old area", ari::Rect(100, 100, 500, 500), -1, 1},
        {"on the second monitor", ari::Rect(2000, 100, 2400, 500), 1, 1},
    };
    // The order matters: the first pass needs record 1 intact, and nothing restores a record
    // between passes. Resetting record 0 a second time changes nothing.
    for (const bool everyRecord : {false, true}) {
        tracker_.resetMonitor(0);
        if (everyRecord)
            tracker_.resetMonitor(1);
        EXPECT_FALSE(tracker_.isUsableMonitorIndex(0));
        EXPECT_EQ(tracker_.isUsableMonitorIndex(1), !everyRecord);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (everyRecord ? ", every record reset" : ""));
            // A real window with the same rectangle lets the position lookup be held to the same
            // answer as the rectangle lookup.
            const auto hwnd =
                platform::win32::CreateWindowExW(0, u"tracked", u"", 0x14CF0000, c.rect.left_, c.rect.top_,
                                                 c.rect.getWidth(), c.rect.getHeight(), 0, 0, 0, nullptr);
            EXPECT_EQ(tracker_.getMonitorIndexByRect(c.rect), everyRecord ? -1 : c.byRect);
            EXPECT_EQ(tracker_.getMonitorIndexByWindowPos(reinterpret_cast<void*>(hwnd)), everyRecord ? -1 : c.byRect);
            // With only record 0 reset, even a rectangle on the first monitor's old area has the
            // second monitor as its closest.
            EXPECT_EQ(tracker_.getClosestMonitorForRect(c.rect), everyRecord ? -1 : c.closest);
            platform::win32::DestroyWindow(hwnd);
        }
    }
}

TEST_F(Win32MonitorTrackerTest, NoticesWorkAreaAndDisplayModeChanges) {
    // The fixture has just read both monitors, so the records already match the desktop.
    EXPECT_FALSE(tracker_.updateMonitorInfo()) << "nothing changed";
    desktop::setWorkAreaForTesting(second_, desktop::Rect{1920, 0, 3840, 1000});
    EXPECT_TRUE(tracker_.updateMonitorInfo());
    EXPECT_EQ(tracker_.getMonitorInfo(1).workArea_, ari::Rect(1920, 0, 3840, 1000));
    // The previous refresh stored the new work area, so the same change is reported once and not
    // again.
    EXPECT_FALSE(tracker_.updateMonitorInfo());

    desktop::changeDisplayModeForTesting(desktop::primaryMonitor(), 1280, 720, 32);
    EXPECT_TRUE(tracker_.updateMonitorInfo());
    EXPECT_EQ(tracker_.getMonitorInfo(0).monitorArea_, ari::Rect(0, 0, 1280, 720));
    EXPECT_EQ(tracker_.getMonitorInfo(0).flags_, 1u);

    // A record that cannot be refreshed stays as it was and is no change.
    desktop::removeMonitorForTesting(second_);
    EXPECT_FALSE(tracker_.updateMonitorInfo());
    // The removed monitor keeps its slot and its last known areas, so the indices of the records
    // do not shift.
    EXPECT_EQ(tracker_.getNumMonitors(), 2);
    EXPECT_EQ(tracker_.getMonitorInfo(1).workArea_, ari::Rect(1920, 0, 3840, 1000));
}

} // namespace
