/*
 * Checks the desktop model, text measuring and the queue of dialog answers by calling them
 * directly and comparing exact numbers. The window, focus and frame tests share process-wide
 * desktop state, so they run in a fixture that resets it around each test. Text measuring needs no
 * such state and uses a plain test. The dialog test keeps its own queue, which it empties before
 * its first expectation.
 */
#include "platform/desktop.hpp"
#include "platform/dialogs.hpp"

#include <gtest/gtest.h>

namespace {
using namespace platform::desktop;

// Monitors added, windows left open and keys held down outlive a test body, so the reset runs on
// both sides: before, so that no earlier state shows, and after, so that none leaks into later
// tests.
class Desktop : public ::testing::Test {
protected:
    void SetUp() override { resetForTesting(); }
    void TearDown() override { resetForTesting(); }
};

TEST_F(Desktop, WindowsLiveOnTheMonitorThatHoldsTheirCentre) {
    const MonitorHandle second = addMonitorForTesting(MonitorInfo{{1920, 0, 3840, 1080}, {1920, 0, 3840, 1040}, 144});
    const WindowHandle left = createWindow(0, Rect{100, 100, 500, 400}, 0, 0, u"left");
    // Its centre is at x = (1800 + 2200) / 2 = 2000, past the border at 1920, so the second
    // monitor and its 144 dpi apply although the left edge lies on the primary one.
    const WindowHandle straddling = createWindow(0, Rect{1800, 0, 2200, 100}, 0, 0, u"");
    const WindowHandle offscreen = createWindow(0, Rect{5000, 5000, 5100, 5100}, 0, 0, u"");
    EXPECT_EQ(monitorFromWindow(left), primaryMonitor());
    EXPECT_EQ(monitorFromWindow(straddling), second);
    EXPECT_EQ(monitorFromWindow(offscreen), second) << "the nearest monitor";
    EXPECT_EQ(dpiForWindow(left), 96u);
    EXPECT_EQ(dpiForWindow(straddling), 144u);
    std::uint32_t dpi = 0;
    // Zero is no monitor handle, so the query reports failure.
    EXPECT_FALSE(dpiForMonitor(0, dpi));
    EXPECT_TRUE(dpiForMonitor(second, dpi));
    EXPECT_EQ(dpi, 144u);

    const WindowHandle child = createWindow(left, Rect{0, 0, 10, 10}, kStyleChild, 0, u"");
    EXPECT_EQ(parent(child), left);
    EXPECT_EQ(windowText(left), u"left");
    // The last two arguments are a width and a height, not a corner: 10 + 30 = 40 and 20 + 40 = 60
    // give the right and bottom edges read back below.
    EXPECT_TRUE(moveWindow(left, 10, 20, 30, 40));
    Rect r;
    ASSERT_TRUE(windowRect(left, r));
    EXPECT_EQ(r, (Rect{10, 20, 40, 60}));
    destroyWindow(left);
    EXPECT_FALSE(isWindow(left));
    EXPECT_FALSE(isWindow(child)) << "children go with their parent";
    EXPECT_EQ(createWindow(left, Rect{}, 0, 0, u""), 0u) << "no window under a parent that is gone";
    // The desktop window spans the primary monitor alone; the second one, from x = 1920, does not
    // widen it.
    ASSERT_TRUE(windowRect(desktopWindow(), r));
    EXPECT_EQ(r, (Rect{0, 0, 1920, 1080}));
}

TEST_F(Desktop, FocusEnabledStateSelectionAndKeys) {
    const WindowHandle dialog = createWindow(0, Rect{0, 0, 100, 100}, 0, 0, u"");
    const WindowHandle field = createWindow(dialog, Rect{0, 0, 10, 10}, kStyleChild, 0, u"0123456789");
    EXPECT_TRUE(isWindowEnabled(field));
    EXPECT_TRUE(enableWindow(field, false));
    EXPECT_FALSE(isWindowEnabled(field));
    setFocus(field);
    EXPECT_EQ(focus(), field);
    std::int32_t start = -1, end = -1;
    // An end of -1 stands for the end of the text, here 10 characters.
    EXPECT_TRUE(setSelection(field, 0, -1));
    EXPECT_TRUE(selection(field, start, end));
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 10);
    EXPECT_TRUE(setSelection(field, 4, 2));
    EXPECT_TRUE(selection(field, start, end));
    EXPECT_EQ(end, 4) << "an end before the start selects nothing";
    destroyWindow(dialog);
    EXPECT_EQ(focus(), 0u) << "the focus goes with its window";
    EXPECT_FALSE(isKeyDown(kKeyControl));
    setKeyDownForTesting(kKeyControl, true);
    EXPECT_TRUE(isKeyDown(kKeyControl));
}

TEST_F(Desktop, FramesScaleWithTheDpi) {
    struct Case {
        std::uint32_t style;
        std::uint32_t exStyle;
        std::uint32_t dpi;
        Rect expected; // of the client rectangle (0, 0, 100, 50)
    };
    // Caption height adds to the frame at the top only: at 96 dpi 8 + 23 = 31, at 144 dpi 12 + 34
    // = 46, where 23 * 1.5 = 34.5 loses its half. Border and client edge add up: 1 + 2 = 3 on each
    // side.
    const Case cases[] = {
        {0, 0, 96, {0, 0, 100, 50}},
        {kStyleBorder, 0, 96, {-1, -1, 101, 51}},
        {kStyleCaption | kStyleThickFrame, 0, 96, {-8, -31, 108, 58}},
        {kStyleCaption | kStyleThickFrame, 0, 144, {-12, -46, 112, 62}},
        {kStyleCaption, kExStyleDialogModalFrame, 144, {-4, -38, 104, 54}},
        {kStyleBorder, kExStyleClientEdge, 96, {-3, -3, 103, 53}},
    };
    for (const Case& c : cases) {
        Rect r{0, 0, 100, 50};
        EXPECT_TRUE(adjustWindowRect(r, c.style, false, c.exStyle, c.dpi));
        EXPECT_EQ(r, c.expected) << c.style << " at " << c.dpi;
    }
    Rect withMenu{0, 0, 100, 50};
    adjustWindowRect(withMenu, 0, true, 0, 96);
    EXPECT_EQ(withMenu.top, -20);
    EXPECT_EQ(messageFont(96).height, -12);
    EXPECT_EQ(messageFont(144).height, -18);
}

TEST(DesktopText, MeasuringWrapsAtSpacesAndBreaksLongWords) {
    // Font height 10: 5 pixels a character, 10 a line.
    EXPECT_EQ(measureText(u"abc", 10, 100, true).width, 15);
    EXPECT_EQ(measureText(u"abc", 10, 100, true).height, 10);
    EXPECT_EQ(measureText(u"aaaa bbbb cccc", 10, 50, true).height, 20) << "ten characters a line";
    // The widest line counts, without the space it wraps at: "aaaa bbbb" is 9 characters, 45
    // pixels.
    EXPECT_EQ(measureText(u"aaaa bbbb cccc", 10, 50, true).width, 45);
    EXPECT_EQ(measureText(u"aaaa bbbb cccc", 10, 40, true).height, 30);
    EXPECT_EQ(measureText(u"aaaa bbbb cccc", 10, 50, false).height, 10);
    EXPECT_EQ(measureText(u"aaaaaaaaaaaa", 10, 50, true).height, 20);
    // A carriage return and line feed make one break, and a negative height measures by its
    // magnitude.
    EXPECT_EQ(measureText(u"one\r\n.", -10, 50, true).height, 20);
    EXPECT_EQ(measureText(u"", 10, 50, true).height, 10);
}

TEST(Dialogs, AnswersComeFromTheQueueInOrder) {
    platform::dialogs::clearAnswersForTesting();
    EXPECT_EQ(platform::dialogs::runModal("Title", "text"), std::nullopt);
    platform::dialogs::queueAnswerForTesting(3);
    platform::dialogs::queueAnswerForTesting(1);
    // Running a dialog consumes the oldest answer, so the direct take that follows gets the second
    // one.
    EXPECT_EQ(platform::dialogs::runModal("Title", "text"), 3);
    EXPECT_EQ(platform::dialogs::takeAnswer(), 1);
    EXPECT_EQ(platform::dialogs::takeAnswer(), std::nullopt);
}
} // namespace
