// CriticalMsgBox, the crash dialog: tells the user that the program failed, shows the whole crash
// report in a read-only field with the paths the report and the minidump were saved under, and
// lets the user exit or break into a debugger. Its layout scales with the window's DPI.
//
// There is no screen here: its windows live on the platform layer's desktop, a modal run writes
// the report to standard error and takes its answer from the platform's dialog answers (tests);
// without an answer it ends with "E&xit". The debugger button is pressed only while a debugger is
// attached.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/desktop.hpp"

class CriticalMsgBox {
public:
    using HWND = platform::desktop::WindowHandle;
    using RECT = platform::desktop::Rect;

    static constexpr std::size_t DISPLAY_TEXT_SIZE = 49152;
    static constexpr std::size_t PATHS_TEXT_SIZE = 1024;
    static constexpr int32_t REPORT_FIELD_ID = 100;
    static constexpr int32_t MIN_TRACK_WIDTH = 880;
    static constexpr int32_t MIN_TRACK_HEIGHT = 500;
    static constexpr uintptr_t DEBUGGER_TIMER = 2;
    static constexpr uint32_t DEBUGGER_TIMER_MS = 10;

    enum Command : int32_t { ENTER_DEBUGGER = 1, EXIT = 2, SAVE_CRASH_TRACE = 3 };

    // The minimum tracking size a WM_GETMINMAXINFO asks for.
    struct MinMaxInfo {
        int32_t minTrackWidth = 0;
        int32_t minTrackHeight = 0;
    };

    explicit CriticalMsgBox(const char* reportText);
    ~CriticalMsgBox();
    CriticalMsgBox(const CriticalMsgBox&) = delete;
    CriticalMsgBox& operator=(const CriticalMsgBox&) = delete;

    // True when the user chose "Enter &Debugger".
    bool doModal();

    // The dialog's answers taken at once, in order, so that a later run on them takes no lock and
    // allocates nothing (the crash reporter's, after it stopped the other threads).
    struct Answers {
        static constexpr std::size_t CAPACITY = 64;
        int32_t commands[CAPACITY] = {};
        std::size_t count = 0;
    };
    // Takes the queued answers, at most CAPACITY of them.
    static Answers takeAnswers();
    // The dialog as the crash reporter shows it once the other threads are stopped: the same text
    // on standard error as doModal, written with system calls only, and the same decision on the
    // answers, with no window and no allocation. True when the user chose "Enter &Debugger".
    static bool runOnAnswers(const char* reportText, const Answers& answers);

    static intptr_t staticDialogProc(HWND dialog, uint32_t message, uintptr_t wParam, intptr_t lParam);
    static intptr_t itemProc(HWND control, uint32_t message, uintptr_t wParam, intptr_t lParam);
    // The whole display text, with its terminator, on the clipboard as Unicode text.
    void copyContent();
    void selectAllContent();
    void create(HWND dialog);

    // Where the controls go in a client area of `width` x `height` at `dpi`.
    struct Layout {
        int32_t fontHeight = 0;
        RECT message;
        RECT debuggerButton;
        RECT exitButton;
        RECT paths;
        RECT saveButton;
        RECT separator;
        RECT reportLabel;
        RECT report;
    };
    static Layout computeLayout(int32_t width, int32_t height, uint32_t dpi);
    // The dialog's first size at `dpi`: 880 x 500 at 96.
    static int32_t initialWidth(uint32_t dpi);
    static int32_t initialHeight(uint32_t dpi);

    // The paths text for a crash report and a minidump path ("(none)" for one not written).
    static std::u16string formatPathsText(const char16_t* crashInfoPath, const char16_t* dumpPath);

    // The report as shown: "\n" as "\r\n", UTF-16, cut to 49,152 units with the terminator.
    const char16_t* displayText() const { return m_displayText; }
    HWND debuggerButton() const { return m_debuggerButton; }
    HWND exitButton() const { return m_exitButton; }
    HWND saveButton() const { return m_saveButton; }
    HWND pathsField() const { return m_pathsField; }
    HWND reportField() const { return m_reportField; }
    const Layout& layout() const { return m_layout; }
    bool debuggerTimerRunning() const { return m_debuggerTimer; }

private:
    void layOut(HWND dialog, int32_t width, int32_t height);
    void saveCrashTraceAs();
    void endDialog(HWND dialog, int32_t command);

    char16_t m_displayText[DISPLAY_TEXT_SIZE];
    const char* m_sourceText;
    HWND m_debuggerButton = 0;
    HWND m_exitButton = 0;
    HWND m_saveButton = 0;
    HWND m_messageLabel = 0;
    HWND m_separator = 0;
    HWND m_reportLabel = 0;
    HWND m_pathsField = 0;
    HWND m_reportField = 0;
    Layout m_layout;
    bool m_debuggerTimer = false;
    bool m_ended = false;
    int32_t m_command = EXIT;
};
