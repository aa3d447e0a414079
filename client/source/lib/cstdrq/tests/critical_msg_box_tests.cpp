/*
 * Tests the crash message box at three levels: the pure layout and text functions, the modal run
 * without a real desktop, and the window procedures called directly with messages. The fixture
 * works on a simulated desktop with queued dialog answers and a settable debugger flag, all of it
 * process-wide, so it is reset on both sides of each test. Tests that need controls first send
 * WM_INITDIALOG with the box's address; later messages then reach the same box through the window
 * handle.
 */
#include <gtest/gtest.h>

#include <string>

#include "cstdrq/crash_reporter.hpp"
#include "cstdrq/critical_error_handler.hpp"
#include "cstdrq/critical_msg_box.hpp"
#include "cstdrq/dialog_messages.hpp"
#include "cstdrq/dpi.hpp"
#include "cstdrq/zq_util.hpp"
#include "platform/debugger.hpp"
#include "platform/dialogs.hpp"
#include "platform/text_conversion.hpp"

// The file's own names, apart from those of the test files a unity build compiles with it.
namespace critical_msg_box_tests {

namespace {
namespace desktop = platform::desktop;
using RECT = CriticalMsgBox::RECT;

// Resetting before a test guards against state left by others, and resetting after it keeps a held
// key, a queued answer or a simulated debugger from leaking out. The box must outlive the messages
// sent to its dialog, since initialisation hands over its address.
class CriticalMsgBoxTest : public ::testing::Test {
protected:
    void SetUp() override {
        desktop::resetForTesting();
        DPI::reloadFunctionsForTesting();
        platform::dialogs::clearAnswersForTesting();
        platform::setDebuggerPresentForTesting(false);
    }
    void TearDown() override {
        platform::setDebuggerPresentForTesting(false);
        platform::dialogs::clearAnswersForTesting();
        desktop::resetForTesting();
        DPI::reloadFunctionsForTesting();
    }

    // A dialog window as the modal run makes it, built by `box`.
    CriticalMsgBox::HWND createdDialog(CriticalMsgBox& box) {
        // The 10 by 10 size is only a start; initialisation brings the window to its real size, as
        // the 880 by 500 check shows.
        const CriticalMsgBox::HWND dialog =
            desktop::createWindow(0, RECT{0, 0, 10, 10}, dialogs::CRITICAL_DIALOG_STYLE, 0, u"");
        CriticalMsgBox::staticDialogProc(dialog, dialogs::WM_INITDIALOG, 0, reinterpret_cast<intptr_t>(&box));
        return dialog;
    }
};

// The second case is the first at 1.5 times the scale, and fractions show how lengths are rounded:
// a button 385 wide becomes 577, not 577.5. Edges are measured from the right side, so the report
// ends 15 pixels short of the width at 96 DPI (880 - 865) and 22 at 144 (1320 - 1298).
TEST(CriticalMsgBoxLayout, ControlsAt96And144Dpi) {
    struct Case {
        uint32_t dpi;
        int32_t width;
        int32_t height;
        CriticalMsgBox::Layout expected;
    };
    const Case cases[] = {
        {96,
         880,
         500,
         {-9,
          {10, 10, 870, 75},
          {40, 85, 425, 110},
          {455, 85, 840, 110},
          {10, 120, 680, 185},
          {690, 120, 840, 145},
          {0, 195, 880, 196},
          {10, 205, 870, 230},
          {10, 240, 865, 490}}},
        {144,
         1320,
         750,
         {-14,
          {15, 15, 1305, 112},
          {60, 127, 637, 164},
          {682, 127, 1259, 164},
          {15, 179, 1020, 276},
          {1035, 179, 1260, 216},
          {0, 291, 1320, 292},
          {15, 306, 1305, 343},
          {15, 358, 1298, 735}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dpi);
        const CriticalMsgBox::Layout layout = CriticalMsgBox::computeLayout(c.width, c.height, c.dpi);
        EXPECT_EQ(layout.fontHeight, c.expected.fontHeight);
        EXPECT_EQ(layout.message, c.expected.message);
        EXPECT_EQ(layout.debuggerButton, c.expected.debuggerButton);
        EXPECT_EQ(layout.exitButton, c.expected.exitButton);
        EXPECT_EQ(layout.paths, c.expected.paths);
        EXPECT_EQ(layout.saveButton, c.expected.saveButton);
        EXPECT_EQ(layout.separator, c.expected.separator);
        EXPECT_EQ(layout.reportLabel, c.expected.reportLabel);
        EXPECT_EQ(layout.report, c.expected.report);
        EXPECT_EQ(CriticalMsgBox::initialWidth(c.dpi), c.width);
        EXPECT_EQ(CriticalMsgBox::initialHeight(c.dpi), c.height);
    }
}

// Edit controls need CR LF, so a bare line feed gains a carriage return. The long report is cut to
// leave one place in the buffer for the terminating zero.
TEST(CriticalMsgBoxText, DisplayTextHasCrLfAndIsCut) {
    CriticalMsgBox box("Message:\nline two\n");
    EXPECT_EQ(std::u16string(box.displayText()), u"Message:\r\nline two\r\n");
    const std::string longReport(60000, 'x');
    CriticalMsgBox longBox(longReport.c_str());
    EXPECT_EQ(std::u16string(longBox.displayText()).size(), CriticalMsgBox::DISPLAY_TEXT_SIZE - 1);
    EXPECT_EQ(CriticalMsgBox::formatPathsText(u"c:/crashes/a.crash", u""),
              u"ATTENTION! In case of OOM buttons to the right may not show dialog, but will update path below\r\n"
              u"Crash info saved: c:/crashes/a.crash\r\nDump saved: (none)\r\n");
}

// Without a desktop the box writes its contents and button captions to standard error. doModal()
// returns true only when the debugger is chosen while one is present; no answer means exit.
TEST_F(CriticalMsgBoxTest, HeadlessRunWritesTheReportAndExits) {
    CriticalMsgBox box("Application x crashed\n");
    // The paths are those of the process's last saved report, which an earlier test of this
    // program may have written.
    const std::string crashInfo = platform::toUtf8(CriticalErrorHelper::savedCrashInfoPath());
    const std::string dump = platform::toUtf8(CriticalErrorHelper::savedDumpPath());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(box.doModal());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Critical Error\nApplication x crashed\nCrash info saved: " + (crashInfo.empty() ? "(none)" : crashInfo) +
                  "\nDump saved: " + (dump.empty() ? "(none)" : dump) +
                  "\n[Enter &Debugger] [E&xit] [&Save crash trace]\n");

    // The answer is queued but must have no effect, because a disabled button cannot be chosen.
    platform::dialogs::queueAnswerForTesting(CriticalMsgBox::ENTER_DEBUGGER);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(box.doModal()) << "the debugger button is disabled without a debugger";
    testing::internal::GetCapturedStderr();

    platform::setDebuggerPresentForTesting(true);
    platform::dialogs::queueAnswerForTesting(CriticalMsgBox::ENTER_DEBUGGER);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(box.doModal());
    testing::internal::GetCapturedStderr();

    // The default handler shows the box: exit ends the process, the debugger breaks into it.
    const void* const installed = CriticalErrorHandler::get();
    {
        // A plain handler object neither becomes current when made nor clears the current one when
        // destroyed; the comparison after the braces covers both.
        DefaultCriticalErrorHandler handler;
        platform::dialogs::queueAnswerForTesting(CriticalMsgBox::ENTER_DEBUGGER);
        testing::internal::CaptureStderr();
        EXPECT_EQ(handler.handle("report"), CriticalErrorHandler::BREAK_INTO_DEBUGGER);
        // One answer is queued for each run of the box, so the first answer must have been used up
        // by the call above.
        platform::dialogs::queueAnswerForTesting(CriticalMsgBox::EXIT);
        EXPECT_EQ(handler.handle("report"), CriticalErrorHandler::END_PROCESS);
        testing::internal::GetCapturedStderr();
    }
    EXPECT_EQ(CriticalErrorHandler::get(), installed) << "a handler made is not installed";
}

TEST_F(CriticalMsgBoxTest, ControlsTextsAndTheDebuggerTimer) {
    CriticalMsgBox box("report\n");
    const CriticalMsgBox::HWND dialog = createdDialog(box);
    EXPECT_EQ(desktop::windowText(dialog), u"Critical Error");
    EXPECT_EQ(desktop::windowText(box.debuggerButton()), u"Enter &Debugger");
    EXPECT_EQ(desktop::windowText(box.exitButton()), u"E&xit");
    EXPECT_EQ(desktop::windowText(box.saveButton()), u"&Save crash trace");
    EXPECT_EQ(desktop::windowText(box.reportField()), u"report\r\n");
    EXPECT_NE(desktop::windowText(box.pathsField()).find(u"\r\nCrash info saved: "), std::u16string::npos);
    // The fixture starts with no debugger present, so this button begins disabled; it still gets
    // the focus, and a timer runs to notice a debugger that attaches later.
    EXPECT_FALSE(desktop::isWindowEnabled(box.debuggerButton()));
    EXPECT_TRUE(desktop::isWindowEnabled(box.exitButton()));
    EXPECT_FALSE(desktop::isWindowEnabled(box.saveButton()));
    EXPECT_EQ(desktop::focus(), box.debuggerButton());
    EXPECT_TRUE(box.debuggerTimerRunning());

    RECT rect;
    ASSERT_TRUE(desktop::windowRect(dialog, rect));
    EXPECT_EQ(rect.width(), 880);
    EXPECT_EQ(rect.height(), 500);
    // The simulated desktop is 1920 wide, so the left edge is at 520.
    EXPECT_EQ(rect.left, (1920 - 880) / 2) << "centred on the desktop";
    // The window frame takes 16 of the 880 pixels, and the layout keeps its 15 pixel margin within
    // the remaining 864, giving 849. Laying out for the window size would give 865.
    EXPECT_EQ(box.layout().report.right, 880 - 16 - 10 - 5) << "laid out for the client area";

    platform::setDebuggerPresentForTesting(true);
    // Sent by hand instead of waiting for the timer; the procedure checks for a debugger again and
    // enables the button.
    CriticalMsgBox::staticDialogProc(dialog, dialogs::WM_TIMER, CriticalMsgBox::DEBUGGER_TIMER, 0);
    EXPECT_TRUE(desktop::isWindowEnabled(box.debuggerButton())) << "a debugger attached while the box is open";

    // The smallest size the user can drag the window to equals its initial size, so the controls
    // never get less room than the layout was made for.
    CriticalMsgBox::MinMaxInfo info;
    CriticalMsgBox::staticDialogProc(dialog, dialogs::WM_GETMINMAXINFO, 0, reinterpret_cast<intptr_t>(&info));
    EXPECT_EQ(info.minTrackWidth, 880);
    EXPECT_EQ(info.minTrackHeight, 500);

    // The command goes straight to the dialog procedure, so it works here although the save button
    // was disabled at the start.
    CriticalMsgBox::staticDialogProc(dialog, dialogs::WM_COMMAND, CriticalMsgBox::SAVE_CRASH_TRACE, 0);
    const std::string paths = platform::toUtf8(desktop::windowText(box.pathsField()));
    EXPECT_NE(paths.find(".crash\r\nDump saved: "), std::string::npos) << paths;
    // The file name must end in an underscore and eight characters before the extension: with the
    // underscore at position n, the dot is at n + 9.
    const std::size_t extension = paths.find(".crash\r\n");
    EXPECT_EQ(extension, paths.rfind('_', extension) + 9) << "a fresh name with a random suffix: " << paths;
    desktop::destroyWindow(dialog);
}

// Control is held down for the whole test and released by the fixture's reset. Ctrl+C on a button
// copies the whole report, while in a text field it is left to the field itself.
TEST_F(CriticalMsgBoxTest, CtrlAAndCtrlCOnTheControls) {
    CriticalMsgBox box("line\nline\n");
    createdDialog(box);
    desktop::setKeyDownForTesting(desktop::kKeyControl, true);

    // A known clipboard text makes it visible that the first key press copies nothing.
    ZQUtil::copyToClipboard(u"before");
    CriticalMsgBox::itemProc(box.reportField(), dialogs::WM_KEYDOWN, 'C', 0);
    EXPECT_EQ(ZQUtil::getClipboardText(), u"before") << "a text field copies its own selection";
    CriticalMsgBox::itemProc(box.exitButton(), dialogs::WM_KEYDOWN, 'C', 0);
    EXPECT_EQ(ZQUtil::getClipboardText(), u"line\r\nline\r\n");

    for (CriticalMsgBox::HWND control : {box.pathsField(), box.saveButton()}) {
        // The selection is emptied on each pass, so the second control cannot pass on what the
        // first one selected.
        desktop::setSelection(box.reportField(), 0, 0);
        CriticalMsgBox::itemProc(control, dialogs::WM_KEYDOWN, 'A', 0);
        int32_t start = -1;
        int32_t end = -1;
        desktop::selection(box.reportField(), start, end);
        EXPECT_EQ(start, 0);
        // The whole report is selected whichever control has the key press: two lines of four
        // letters plus CR LF make 2 * 6 = 12 characters.
        EXPECT_EQ(end, 12);
    }
}
} // namespace

} // namespace critical_msg_box_tests
