// MsgBox, the engine's own message box: a caption, a wrapped text, an optional info line and any
// number of freely labelled buttons. It runs modally (returning the index of the button pressed)
// or modelessly beside the caller's own loop, sizes itself to its text with a golden-ratio rule,
// scales with the window's DPI, can end itself after a time-out and copies its content on Ctrl+C.
//
// There is no screen here: the box's windows live on the platform layer's desktop, a modal run
// writes its content to standard error and takes its answer from the platform's dialog answers
// (tests), and without an answer it ends as a time-out does, with no button pressed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop.hpp"

class MsgBox {
public:
    using HWND = platform::desktop::WindowHandle;
    using RECT = platform::desktop::Rect;
    // Called with the box and whether this is the first call; polling goes on while it says true.
    using PollCallback = std::function<bool(MsgBox& box, bool firstCall)>;

    static constexpr uint32_t NO_TIMEOUT = 0xFFFFFFFF;
    // The result and the index when no button was pressed (nothing shown, or a time-out).
    static constexpr int32_t NO_BUTTON = -1;
    static constexpr int32_t INFO_LABEL_ID = 100;

    // Labels that are empty are left out.
    MsgBox(std::u16string caption, std::u16string text, std::u16string_view button1 = {},
           std::u16string_view button2 = {}, std::u16string_view button3 = {}, std::u16string_view button4 = {});
    MsgBox(std::u16string caption, std::u16string text, std::vector<std::u16string> buttons);
    ~MsgBox();
    MsgBox(const MsgBox&) = delete;
    MsgBox& operator=(const MsgBox&) = delete;

    // Runs the box to its end and returns the index of the button pressed, or 0xFFFFFFFF when no
    // button was pressed. A box without buttons and time-out shows nothing. A null parent is the
    // default parent.
    uint32_t doModal(HWND parent = 0, bool topmost = false, uint32_t timeoutMs = NO_TIMEOUT,
                     PollCallback poll = nullptr);
    // Creates the box, topmost and owned by the parent, and returns at once; its dialog procedure
    // is then driven by the caller's loop. Without buttons and time-out it does nothing.
    void doModalless(HWND parent = 0, uint32_t timeoutMs = NO_TIMEOUT, PollCallback poll = nullptr);

    // Command 1 is the first button (0), command 2 the last, command c otherwise button c - 2; no
    // button pressed gives NO_BUTTON.
    int32_t getResult() const;
    static bool stillActive(const MsgBox* box);
    // Ends the dialog with its current result.
    static void kill(HWND dialog);

    void setInfoText(std::u16string text);
    void disableButtons();
    void enableButtons();
    // The content text, "[Window Title]\r\n{caption}\r\n\r\n[Content]\r\n{text}\r\n\r\n[{buttons}]",
    // put on the clipboard as Unicode text.
    void copyContent();
    std::u16string contentText() const;

    static void setDefaultParent(HWND parent);
    static HWND defaultParent();

    // The control id of button `index` of `count`: the first 1, the last 2, the others index + 2.
    static int32_t buttonId(std::size_t index, std::size_t count);

    // Window-procedure counterparts: the dialog's, and the one every button is given.
    static intptr_t staticDialogProc(HWND dialog, uint32_t message, uintptr_t wParam, intptr_t lParam);
    static intptr_t buttonProc(HWND button, uint32_t message, uintptr_t wParam, intptr_t lParam);
    void create(HWND dialog);
    void updateSize(HWND dialog);

    // Measures text as the system's text drawing would in a font of the given height.
    class TextMetrics {
    public:
        virtual ~TextMetrics() = default;
        virtual platform::desktop::TextExtent measure(std::u16string_view text, int32_t fontHeight, int32_t maxWidth,
                                                      bool wordWrap) const = 0;
    };
    // The platform desktop's measuring, used unless a test sets another (null restores it).
    static void setTextMetrics(const TextMetrics* metrics);

    // Where everything goes: client size and control rectangles (left, top, right, bottom).
    struct Layout {
        int32_t fontHeight = 0;
        int32_t clientWidth = 0;
        int32_t clientHeight = 0;
        int32_t buttonWidth = 0;
        int32_t spacing = 0;
        RECT text;
        RECT info;
        std::vector<RECT> buttons;
    };
    static Layout computeLayout(const TextMetrics& metrics, uint32_t dpi, std::u16string_view text,
                                std::u16string_view infoText, const std::vector<std::u16string>& buttons);

    const std::u16string& caption() const { return m_caption; }
    const std::u16string& text() const { return m_text; }
    const std::u16string& infoText() const { return m_infoText; }
    const std::vector<std::u16string>& buttons() const { return m_buttons; }
    HWND dialog() const;
    const std::vector<HWND>& buttonWindows() const { return m_buttonWindows; }
    const Layout& layout() const { return m_layout; }

private:
    void endDialog();

    std::u16string m_caption;
    std::u16string m_text;
    std::vector<std::u16string> m_buttons;
    int32_t m_result = NO_BUTTON;
    bool m_modal = false;
    bool m_topmost = false;
    uint32_t m_timeoutMs = NO_TIMEOUT;
    std::u16string m_infoText;
    HWND m_textLabel = 0;
    HWND m_infoLabel = 0;
    std::vector<HWND> m_buttonWindows;
    HWND m_focusedButton = 0;
    Layout m_layout;
    PollCallback m_poll;
    bool m_pollTimer = false;
    bool m_timeoutTimer = false;
};
