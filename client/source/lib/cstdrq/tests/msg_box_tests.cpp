#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "cstdrq/dialog_messages.hpp"
#include "cstdrq/dpi.hpp"
#include "cstdrq/msg_box.hpp"
#include "cstdrq/zq_util.hpp"
#include "testing/exit_beside_a_reader.hpp"
#include "platform/dialogs.hpp"

namespace {
namespace desktop = platform::desktop;
using RECT = MsgBox::RECT;

// Every character 6 pixels wide, every line 10 high, lines broken at any character.
class FixedWidthMetrics : public MsgBox::TextMetrics {
public:
    // Walks the text one line break at a time, so an empty text or a trailing break still counts
    // as a line of height 10. With wrapping and a maxWidth of 304, 50 characters fit on a line, so
    // 1000 characters give 20 lines and a height of 200.
    desktop::TextExtent measure(std::u16string_view text, int32_t, int32_t maxWidth, bool wordWrap) const override {
        // At least one character per line, so a width below 6 can't lead to a division by zero.
        const int32_t perLine = wordWrap ? std::max(1, maxWidth / 6) : INT32_MAX;
        int32_t lines = 0;
        int32_t widest = 0;
        std::size_t at = 0;
        while (true) {
            std::size_t end = text.find(u'\n', at);
            if (end == std::u16string_view::npos)
                end = text.size();
            const int32_t length = static_cast<int32_t>(end - at);
            // The unwrapped case must be decided before the rounding up: perLine is then
            // INT32_MAX, and adding a length to it would overflow.
            lines += length == 0 || !wordWrap ? 1 : (length + perLine - 1) / perLine;
            widest = std::max(widest, std::min(length, perLine) * 6);
            if (end == text.size())
                break;
            at = end + 1;
        }
        return desktop::TextExtent{widest, lines * 10};
    }
};
const FixedWidthMetrics g_fixedWidth;

class MsgBoxTest : public ::testing::Test {
protected:
    void SetUp() override {
        desktop::resetForTesting();
        DPI::reloadFunctionsForTesting();
        platform::dialogs::clearAnswersForTesting();
        // The box code gets a plain pointer, which stays valid between tests because the metrics
        // object has static storage.
        MsgBox::setTextMetrics(&g_fixedWidth);
    }
    void TearDown() override {
        MsgBox::setTextMetrics(nullptr);
        MsgBox::setDefaultParent(0);
        platform::dialogs::clearAnswersForTesting();
        desktop::resetForTesting();
        DPI::reloadFunctionsForTesting();
    }
};

std::u16string clipboardText() { return ZQUtil::getClipboardText(); }

// The last button has id 2 at each of these counts, even when it is the only one. With several
// buttons the first has id 1 and those between count up from 3, so ids don't follow the order on
// screen.
TEST(MsgBoxButtons, IdsAndTheIndexesTheyGiveBack) {
    const struct {
        std::size_t count;
        std::vector<int32_t> ids;
    } cases[] = {{1, {2}}, {2, {1, 2}}, {3, {1, 3, 2}}, {4, {1, 3, 4, 2}}};
    for (const auto& c : cases)
        for (std::size_t i = 0; i < c.count; ++i)
            EXPECT_EQ(MsgBox::buttonId(i, c.count), c.ids[i]) << i << " of " << c.count;
}

TEST_F(MsgBoxTest, ModalRunTakesTheQueuedButtonOrEndsWithNoButton) {
    MsgBox box(u"Question", u"Save the file?", u"Yes", u"No", u"Cancel");
    ASSERT_EQ(box.buttons().size(), 3u);
    const struct {
        std::optional<int32_t> answer;
        uint32_t timeout;
        uint32_t index;
    } cases[] = {
        {1, MsgBox::NO_TIMEOUT, 0},       // Yes
        {3, MsgBox::NO_TIMEOUT, 1},       // No
        {2, MsgBox::NO_TIMEOUT, 2},       // Cancel, the close box and Escape
        {std::nullopt, 5000, 0xFFFFFFFF}, // the time-out
        {std::nullopt, MsgBox::NO_TIMEOUT, 0xFFFFFFFF},
    };
    for (const auto& c : cases) {
        // Queued just before the run that takes it. With nothing queued the run ends without a
        // button, even when no time-out is given.
        if (c.answer)
            platform::dialogs::queueAnswerForTesting(*c.answer);
        testing::internal::CaptureStderr();
        EXPECT_EQ(box.doModal(0, false, c.timeout), c.index);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Question\nSave the file?\n[Yes] [No] [Cancel]\n");
        // The same value read as signed: 0xFFFFFFFF becomes -1, while a real index stays as it is.
        EXPECT_EQ(box.getResult(), static_cast<int32_t>(c.index));
        EXPECT_FALSE(MsgBox::stillActive(&box));
    }

    // The info text under the message is shown too.
    box.setInfoText(u"Unsaved changes are lost.");
    testing::internal::CaptureStderr();
    box.doModal(0, false, 5000);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Question\nSave the file?\nUnsaved changes are lost.\n[Yes] [No] [Cancel]\n");
}

TEST_F(MsgBoxTest, WithoutButtonsAndTimeOutNothingIsShown) {
    MsgBox box(u"Caption", u"Text", u"", u"");
    EXPECT_TRUE(box.buttons().empty()) << "empty labels are left out";
    testing::internal::CaptureStderr();
    EXPECT_EQ(box.doModal(), 0xFFFFFFFFu);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(box.getResult(), MsgBox::NO_BUTTON);
    box.doModalless();
    EXPECT_FALSE(MsgBox::stillActive(&box));
}

TEST_F(MsgBoxTest, CopyContentFromAFocusedButtonWithCtrlC) {
    MsgBox box(u"Title", u"Body", std::vector<std::u16string>{u"OK", u"Cancel"});
    EXPECT_EQ(box.contentText(), u"[Window Title]\r\nTitle\r\n\r\n[Content]\r\nBody\r\n\r\n[OK] [Cancel]");
    box.doModalless();
    ASSERT_TRUE(MsgBox::stillActive(&box));
    const MsgBox::HWND ok = box.buttonWindows().front();
    EXPECT_EQ(desktop::focus(), ok) << "the first button takes the focus";

    // Known text goes in first, so that an unwanted copy would show as a change.
    ZQUtil::copyToClipboard(u"before");
    MsgBox::buttonProc(ok, dialogs::WM_KEYDOWN, 'C', 0);
    EXPECT_EQ(clipboardText(), u"before") << "C without Control copies nothing";
    desktop::setKeyDownForTesting(desktop::kKeyControl, true);
    MsgBox::buttonProc(ok, dialogs::WM_KEYDOWN, 'C', 0);
    EXPECT_EQ(clipboardText(), u"[Window Title]\r\nTitle\r\n\r\n[Content]\r\nBody\r\n\r\n[OK] [Cancel]");
    MsgBox::kill(box.dialog());
}

TEST_F(MsgBoxTest, ModelessBoxLivesUntilAButtonATimeOutOrAKill) {
    MsgBox box(u"Busy", u"Working", u"Stop", u"Hide");
    box.doModalless(0, 250);
    ASSERT_TRUE(MsgBox::stillActive(&box));
    EXPECT_NE(desktop::windowExStyle(box.dialog()) & desktop::kExStyleTopmost, 0u);
    // Id 1 is the first of two buttons, so the result is index 0.
    MsgBox::staticDialogProc(box.dialog(), dialogs::WM_COMMAND, 1, 0);
    EXPECT_FALSE(MsgBox::stillActive(&box));
    EXPECT_EQ(box.getResult(), 0);

    box.doModalless(0, 250);
    // Timer 1 is the time-out. The box object is shown again after its first dialog ended, and the
    // result of the earlier press must not remain.
    MsgBox::staticDialogProc(box.dialog(), dialogs::WM_TIMER, 1, 0);
    EXPECT_FALSE(MsgBox::stillActive(&box));
    EXPECT_EQ(box.getResult(), MsgBox::NO_BUTTON);

    box.doModalless();
    // Kept in a variable so that the window can still be asked about after the kill.
    const MsgBox::HWND dialog = box.dialog();
    MsgBox::staticDialogProc(dialog, dialogs::WM_TIMER, 1, 0);
    EXPECT_TRUE(MsgBox::stillActive(&box)) << "no time-out was set";
    MsgBox::kill(dialog);
    EXPECT_FALSE(MsgBox::stillActive(&box));
    EXPECT_FALSE(desktop::isWindow(dialog));
    EXPECT_EQ(box.getResult(), MsgBox::NO_BUTTON);
}

TEST_F(MsgBoxTest, PollingGoesOnWhileTheCallbackSaysTrue) {
    std::vector<bool> calls;
    MsgBox quitting(u"Poll", u"Text", u"OK");
    quitting.doModalless(0, MsgBox::NO_TIMEOUT, [&](MsgBox&, bool first) {
        calls.push_back(first);
        return false;
    });
    // Timer 2 drives the polling, apart from timer 1 of the time-out.
    MsgBox::staticDialogProc(quitting.dialog(), dialogs::WM_TIMER, 2, 0);
    EXPECT_EQ(calls, std::vector<bool>{true}) << "false on the first call: never polled again";
    MsgBox::kill(quitting.dialog());

    calls.clear();
    MsgBox polling(u"Poll", u"Text", u"OK");
    polling.doModalless(0, MsgBox::NO_TIMEOUT, [&](MsgBox&, bool first) {
        calls.push_back(first);
        // Returns true, true, then false as the count reaches 3, so the four ticks below leave
        // three calls, and only the first of them is told it is the first.
        return calls.size() < 3;
    });
    for (int i = 0; i < 4; ++i)
        MsgBox::staticDialogProc(polling.dialog(), dialogs::WM_TIMER, 2, 0);
    EXPECT_EQ(calls, (std::vector<bool>{true, false, false}));
}

TEST_F(MsgBoxTest, ButtonsDisabledAndEnabledGiveTheFocusBack) {
    MsgBox box(u"Caption", u"Text", u"One", u"Two", u"Three");
    box.setInfoText(u"first");
    box.doModalless();
    const std::vector<MsgBox::HWND> buttons = box.buttonWindows();
    desktop::setFocus(buttons[1]);
    box.disableButtons();
    for (MsgBox::HWND button : buttons)
        EXPECT_FALSE(desktop::isWindowEnabled(button));
    // Focus is dropped on purpose: finding it on the second button afterwards shows that enabling
    // restored it, not that it never moved.
    desktop::setFocus(0);
    box.enableButtons();
    for (MsgBox::HWND button : buttons)
        EXPECT_TRUE(desktop::isWindowEnabled(button));
    EXPECT_EQ(desktop::focus(), buttons[1]);
    box.setInfoText(u"second");
    EXPECT_EQ(box.infoText(), u"second");
    MsgBox::kill(box.dialog());
}

TEST_F(MsgBoxTest, CentredOverTheDefaultParentAndResizedOnADpiChange) {
    const MsgBox::HWND parent = desktop::createWindow(0, RECT{100, 100, 900, 700}, 0, 0, u"");
    MsgBox::setDefaultParent(parent);
    MsgBox box(u"Title", u"Body", u"OK", u"Cancel");
    box.doModalless();
    RECT rect;
    ASSERT_TRUE(desktop::windowRect(box.dialog(), rect));
    EXPECT_EQ(rect.width(), 324 + 6) << "client width and the dialog frame";
    EXPECT_EQ(rect.height(), 71 + 26 + 3);
    // The parent spans 100 to 900 and 100 to 700, so its centre is 500, 400. A box of 330 by 100
    // then lies at 335 to 665 and 350 to 450.
    EXPECT_EQ((rect.left + rect.right) / 2, 500);
    EXPECT_EQ((rect.top + rect.bottom) / 2, 400);

    desktop::setMonitorDpiForTesting(desktop::primaryMonitor(), 144);
    const RECT suggested{40, 50, 400, 400};
    // The message carries a pointer to the rectangle, which has to live until the call returns.
    // Only its left and top are kept in the result.
    MsgBox::staticDialogProc(box.dialog(), dialogs::WM_DPICHANGED, 144, reinterpret_cast<intptr_t>(&suggested));
    ASSERT_TRUE(desktop::windowRect(box.dialog(), rect));
    EXPECT_EQ(rect.left, 40);
    EXPECT_EQ(rect.top, 50);
    EXPECT_EQ(rect.width(), 486 + 8) << "the 144 DPI layout, not the suggested size";
    EXPECT_EQ(box.layout().clientHeight, 96);
    MsgBox::kill(box.dialog());
}

struct LayoutCase {
    const char* name;
    uint32_t dpi;
    std::u16string text;
    std::u16string info;
    std::vector<std::u16string> buttons;
    int32_t width;
    int32_t height;
    // Expected rectangles; the underscore keeps them apart from the strings of the same name.
    RECT text_;
    RECT info_;
    std::vector<RECT> buttonRects;
};

// Traced for two buttons at 96: the inner width is 304, two buttons of 81 leave 142, and a third
// of that, 47, goes before each button, giving 57 and 185. Downwards, 10 margin, 20 text, 10 gap,
// 21 button and 10 margin make 71.
TEST(MsgBoxLayout, GoldenRatioSizesWithFixedWidthText) {
    // Its text area comes out 323 wide and 200 high, and 200 times 1.618 is about 323.
    const std::u16string thousand(1000, u'w');
    // At 50 characters a line this needs 400 lines, a height of 4000, yet the expected client
    // height stops at 720.
    const std::u16string tooLong(20000, u'w');
    // One line of text gets the same height of 20 as two lines. Four labels of 17 characters take
    // 102 plus 20 each, so 4 times 122 and five gaps of 10 need 538 inside, 558 with the margins.
    const LayoutCase cases[] = {
        {"two buttons at 96",
         96,
         u"Body",
         u"",
         {u"OK", u"Cancel"},
         324,
         71,
         {10, 10, 314, 30},
         {},
         {{57, 40, 138, 61}, {185, 40, 266, 61}}},
        {"two buttons at 144",
         144,
         u"Body",
         u"",
         {u"OK", u"Cancel"},
         486,
         96,
         {15, 15, 471, 35},
         {},
         {{86, 50, 207, 81}, {278, 50, 399, 81}}},
        {"long text takes the golden ratio",
         96,
         thousand,
         u"",
         {u"OK"},
         343,
         251,
         {10, 10, 333, 210},
         {},
         {{131, 220, 212, 241}}},
        {"an info line",
         96,
         u"Body",
         u"Saving 3 of 10 files",
         {u"OK"},
         324,
         91,
         {10, 10, 314, 30},
         {10, 40, 314, 50},
         {{121, 60, 202, 81}}},
        {"wide buttons widen the box",
         96,
         u"Body",
         u"",
         {u"Button label long", u"Button label long", u"Button label long", u"Button label long"},
         558,
         71,
         {10, 10, 548, 30},
         {},
         {{20, 40, 142, 61}, {152, 40, 274, 61}, {284, 40, 406, 61}, {416, 40, 538, 61}}},
        {"text that never fits", 96, tooLong, u"", {}, 324, 720, {10, 10, 314, 710}, {}, {}},
        {"two lines of text", 96, u"one\ntwo", u"", {u"OK"}, 324, 71, {10, 10, 314, 30}, {}, {{121, 40, 202, 61}}},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        const MsgBox::Layout layout = MsgBox::computeLayout(g_fixedWidth, c.dpi, c.text, c.info, c.buttons);
        EXPECT_EQ(layout.clientWidth, c.width);
        EXPECT_EQ(layout.clientHeight, c.height);
        EXPECT_EQ(layout.text, c.text_);
        EXPECT_EQ(layout.info, c.info_);
        EXPECT_EQ(layout.buttons, c.buttonRects);
    }
    EXPECT_EQ(MsgBox::computeLayout(g_fixedWidth, 96, u"x", u"", {}).fontHeight, -9);
    // One and a half times 9 is 13.5, rounded away from zero to 14.
    EXPECT_EQ(MsgBox::computeLayout(g_fixedWidth, 144, u"x", u"", {}).fontHeight, -14);
}

// A dialog may be shown during the exit, on a thread the exit does not join: the desktop's
// measuring it sizes the box with outlives the exit's static destructors. The child exits while a
// detached thread goes on showing boxes; a measuring destroyed under it ends the child otherwise.
TEST(MsgBoxDeathTest, ADialogShownDuringTheExitStillMeasuresItsText) {
    // Runs without the fixture, so g_fixedWidth is not installed and the desktop's own measuring
    // is used. The function shown to the thread captures nothing, so it can't refer to locals that
    // are gone, and with a time-out of 1 and no queued answer no box waits for a press.
    meshfold::testing::expectExitBesideAReader(
        {"a box shown", meshfold::testing::TheExitRunsOn::THE_MAIN_THREAD, nullptr, [] {
             MsgBox box(u"Exiting", u"A box shown while the process ends", u"OK", u"");
             box.doModal(0, false, 1);
             return true;
         }});
}
} // namespace
