/*
 * Shows a message box with a text, an optional info text and a row of buttons, and reports which
 * button ended it. Both doModal and doModalless create a window and pass WM_INITDIALOG to
 * staticDialogProc, which records the box in the global maps, builds the controls and calls the
 * poll callback. Later messages find their box through those maps. doModal feeds in one answer or
 * a time-out itself, while doModalless returns with the dialog still live. Every ending goes
 * through kill, which unregisters the buttons and the dialog before destroying the window;
 * m_result survives that, so getResult works afterwards.
 */
#include "cstdrq/msg_box.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "cstdrq/dialog_messages.hpp"
#include "cstdrq/dpi.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/zq_util.hpp"
#include "platform/dialogs.hpp"
#include "platform/text_conversion.hpp"
#include "startup/core_statics.hpp"

namespace {
namespace desktop = platform::desktop;

constexpr uint32_t TIMEOUT_TIMER = 1;
constexpr uint32_t POLL_TIMER = 2;
// The text area is tried in heights from this step up to MAX_TEXT_HEIGHT, both in pixels that are
// not scaled by DPI.
constexpr int32_t MIN_TEXT_HEIGHT_STEP = 20;
constexpr int32_t MAX_TEXT_HEIGHT = 700;
// Width over height of the text area: a trial height of 400 gives a trial width of 647.
constexpr double GOLDEN_RATIO = 1.618;
constexpr uint32_t KEY_C = 'C';

// The maps of the dialog thread (not locked). Made after the fini-job runner and never destroyed:
// a dialog thread the exit does not join may still show or end a box while the exit runs.
struct DialogMaps {
    // dialogToBox and boxToDialog mirror each other: WM_INITDIALOG writes both and WM_DESTROY
    // erases both. The pointers are not owned, so ~MsgBox must remove the entries of a box that
    // still has a dialog.
    std::map<MsgBox::HWND, MsgBox*> dialogToBox;
    std::map<const MsgBox*, MsgBox::HWND> boxToDialog;
    // Lets a message that arrives at a button reach the box, by way of its dialog. Entries are
    // erased one button at a time in buttonProc, not by the dialog's own WM_DESTROY.
    std::map<MsgBox::HWND, MsgBox::HWND> buttonToDialog;
};
struct DialogMapsSlot {
    DialogMaps& maps = *new DialogMaps;
};
__attribute__((init_priority(CSTDRQ_MESSAGE_BOX_MAPS_PRIORITY))) DialogMapsSlot g_dialogMaps;
// Used as the owner when a box is shown with parent 0. It may hold a stale handle, since
// desktop::isWindow is asked before each use.
MsgBox::HWND g_defaultParent = 0;

class DesktopMetrics : public MsgBox::TextMetrics {
public:
    desktop::TextExtent measure(std::u16string_view text, int32_t fontHeight, int32_t maxWidth,
                                bool wordWrap) const override {
        return desktop::measureText(text, fontHeight, maxWidth, wordWrap);
    }
};
// The desktop's measuring, made on first use and never destroyed: a dialog shown during the exit
// still measures its texts.
const MsgBox::TextMetrics& desktopMetrics() {
    static const DesktopMetrics& metrics = *new DesktopMetrics;
    return metrics;
}
// The measuring a test set; null for the desktop's.
const MsgBox::TextMetrics* g_metrics = nullptr;

// Null for a dialog that was not registered or has already ended, which turns late messages and a
// second kill into no-ops.
MsgBox* boxOf(MsgBox::HWND dialog) {
    const auto it = g_dialogMaps.maps.dialogToBox.find(dialog);
    return it == g_dialogMaps.maps.dialogToBox.end() ? nullptr : it->second;
}

MsgBox::RECT rectAt(int32_t x, int32_t y, int32_t width, int32_t height) {
    return MsgBox::RECT{x, y, x + width, y + height};
}

// Skips handle 0, which is what m_infoLabel holds when the box was created without an info text.
void place(MsgBox::HWND window, const MsgBox::RECT& rect) {
    if (window != 0)
        desktop::moveWindow(window, rect.left, rect.top, rect.width(), rect.height());
}

std::string utf8(std::u16string_view text) { return platform::toUtf8(text); }
} // namespace

// Empty labels are dropped, so results count the remaining buttons: "Yes", "", "No" gives two
// buttons, with "No" at index 1. The vector constructor keeps its labels as given.
MsgBox::MsgBox(std::u16string caption, std::u16string text, std::u16string_view button1, std::u16string_view button2,
               std::u16string_view button3, std::u16string_view button4)
    : m_caption(std::move(caption)), m_text(std::move(text)) {
    for (std::u16string_view label : {button1, button2, button3, button4})
        if (!label.empty())
            m_buttons.emplace_back(label);
}

MsgBox::MsgBox(std::u16string caption, std::u16string text, std::vector<std::u16string> buttons)
    : m_caption(std::move(caption)), m_text(std::move(text)), m_buttons(std::move(buttons)) {}

MsgBox::~MsgBox() {
    // A box that goes away with a live dialog takes the dialog with it.
    const auto it = g_dialogMaps.maps.boxToDialog.find(this);
    if (it != g_dialogMaps.maps.boxToDialog.end())
        kill(it->second);
}

// Maps a button's position to its command id: the last button is 2, the first of several is 1, and
// those between are index + 2. Four buttons get 1, 3, 4, 2, and a single button gets 2 because the
// last-button test comes first. getResult is the inverse, so the two must change together.
int32_t MsgBox::buttonId(std::size_t index, std::size_t count) {
    if (index + 1 == count)
        return 2;
    if (index == 0)
        return 1;
    return static_cast<int32_t>(index) + 2;
}

// Returns the zero-based index of the pressed button, or NO_BUTTON cast to unsigned when the box
// timed out, was killed or was not shown at all.
uint32_t MsgBox::doModal(HWND parent, bool topmost, uint32_t timeoutMs, PollCallback poll) {
    ZQ_GUARD;
    m_result = NO_BUTTON;
    // With neither a button nor a time-out nothing could end the box, so it is not created.
    if (m_buttons.empty() && timeoutMs == NO_TIMEOUT)
        return static_cast<uint32_t>(NO_BUTTON);
    m_modal = true;
    m_topmost = topmost;
    m_timeoutMs = timeoutMs;
    m_poll = std::move(poll);
    const HWND owner = parent != 0 ? parent : defaultParent();
    const HWND dialog = desktop::createWindow(desktop::isWindow(owner) ? owner : 0, RECT{0, 0, 100, 100},
                                              dialogs::MESSAGE_DIALOG_STYLE, 0, u"");
    staticDialogProc(dialog, dialogs::WM_INITDIALOG, 0, reinterpret_cast<intptr_t>(this));

    // No one can see the box: its content (the text, the info text under it and the buttons)
    // goes to standard error, and the answer, when one is queued, presses a button. Without one
    // the box ends as its time-out would.
    std::string shown = utf8(m_text);
    if (!m_infoText.empty()) {
        shown += '\n';
        shown += utf8(m_infoText);
    }
    std::string buttons;
    for (const std::u16string& label : m_buttons) {
        buttons += buttons.empty() ? "[" : " [";
        buttons += utf8(label);
        buttons += ']';
    }
    if (!buttons.empty()) {
        shown += '\n';
        shown += buttons;
    }
    const std::optional<int32_t> answer = platform::dialogs::runModal(utf8(m_caption), shown);
    // The poll callback has already run once during WM_INITDIALOG and may have ended the box, so
    // the dialog is checked before a message is sent to it. The answer is taken as a command id in
    // buttonId's numbering, not as a button index.
    if (stillActive(this)) {
        if (answer)
            staticDialogProc(dialog, dialogs::WM_COMMAND, static_cast<uintptr_t>(*answer), 0);
        else
            staticDialogProc(dialog, dialogs::WM_TIMER, TIMEOUT_TIMER, 0);
    }
    // Without an answer and without a time-out the timer message above does nothing, because
    // m_timeoutTimer is off. The dialog is then ended here, with m_result still NO_BUTTON.
    if (stillActive(this))
        kill(dialog);
    m_modal = false;
    return static_cast<uint32_t>(getResult());
}

// Returns right after the dialog is set up, with the first poll already made. The maps keep a
// plain pointer to this box, and destroying the box ends its dialog. The window is created
// topmost, whatever the caller.
void MsgBox::doModalless(HWND parent, uint32_t timeoutMs, PollCallback poll) {
    ZQ_GUARD;
    m_result = NO_BUTTON;
    if (m_buttons.empty() && timeoutMs == NO_TIMEOUT)
        return;
    m_modal = false;
    m_topmost = true;
    m_timeoutMs = timeoutMs;
    m_poll = std::move(poll);
    const HWND owner = parent != 0 ? parent : defaultParent();
    const HWND dialog = desktop::createWindow(desktop::isWindow(owner) ? owner : 0, RECT{0, 0, 100, 100},
                                              dialogs::MESSAGE_DIALOG_STYLE, desktop::kExStyleTopmost, u"");
    staticDialogProc(dialog, dialogs::WM_INITDIALOG, 0, reinterpret_cast<intptr_t>(this));
}

// Turns the command id back into a button index: with four buttons, ids 1, 3, 4, 2 give 0, 1, 2,
// 3. The id is not checked against the number of buttons.
int32_t MsgBox::getResult() const {
    if (m_result == NO_BUTTON)
        return NO_BUTTON;
    if (m_result == 1)
        return 0;
    if (m_result == 2)
        return static_cast<int32_t>(m_buttons.size()) - 1;
    return m_result - 2;
}

// The pointer serves as a map key and is not dereferenced, so the question may be asked about a
// box that has since been destroyed.
bool MsgBox::stillActive(const MsgBox* box) {
    const auto it = g_dialogMaps.maps.boxToDialog.find(box);
    return it != g_dialogMaps.maps.boxToDialog.end() && desktop::isWindow(it->second);
}

// Buttons go first, because the dialog's WM_DESTROY clears m_buttonWindows and their handles would
// then be lost with their entries still in buttonToDialog. The map entries go before the window,
// so a message that comes during its destruction finds no box.
void MsgBox::kill(HWND dialog) {
    ZQ_GUARD;
    MsgBox* box = boxOf(dialog);
    if (box == nullptr)
        return;
    // The end of the modal loop and the destruction of a modeless box both destroy the window.
    for (HWND button : box->m_buttonWindows)
        buttonProc(button, dialogs::WM_DESTROY, 0, 0);
    staticDialogProc(dialog, dialogs::WM_DESTROY, 0, 0);
    desktop::destroyWindow(dialog);
}

MsgBox::HWND MsgBox::dialog() const {
    const auto it = g_dialogMaps.maps.boxToDialog.find(this);
    return it == g_dialogMaps.maps.boxToDialog.end() ? 0 : it->second;
}

// Changes an existing label's text without measuring again; the new text counts towards the size
// at the next updateSize. Before the dialog exists the text is just stored, and create makes the
// label from it.
void MsgBox::setInfoText(std::u16string text) {
    m_infoText = std::move(text);
    if (m_infoLabel != 0)
        desktop::setWindowText(m_infoLabel, m_infoText);
}

void MsgBox::disableButtons() {
    ZQ_GUARD;
    m_focusedButton = 0;
    // The focus is read before any button is disabled, so that enableButtons can give it back. If
    // no button of this box has it, m_focusedButton stays 0 and enableButtons leaves the focus
    // alone.
    const HWND focused = desktop::focus();
    for (HWND button : m_buttonWindows) {
        if (m_focusedButton == 0 && button == focused)
            m_focusedButton = button;
        desktop::enableWindow(button, false);
    }
}

void MsgBox::enableButtons() {
    ZQ_GUARD;
    for (HWND button : m_buttonWindows)
        desktop::enableWindow(button, true);
    if (m_focusedButton != 0)
        desktop::setFocus(m_focusedButton);
}

// The separator "] [" goes between labels and the format string adds the outer brackets, so "OK"
// and "Cancel" become "[OK] [Cancel]". The info text is not included.
std::u16string MsgBox::contentText() const {
    std::string buttons;
    for (std::size_t i = 0; i < m_buttons.size(); ++i) {
        if (i != 0)
            buttons += "] [";
        buttons += utf8(m_buttons[i]);
    }
    return platform::toUtf16(fmt::format("[Window Title]\r\n{caption}\r\n\r\n[Content]\r\n{text}\r\n\r\n[{buttons}]",
                                         fmt::arg("caption", utf8(m_caption)), fmt::arg("text", utf8(m_text)),
                                         fmt::arg("buttons", buttons)));
}

void MsgBox::copyContent() {
    ZQ_GUARD;
    ZQUtil::copyToClipboard(contentText().c_str());
}

void MsgBox::setDefaultParent(HWND parent) { g_defaultParent = parent; }

MsgBox::HWND MsgBox::defaultParent() { return g_defaultParent; }

void MsgBox::setTextMetrics(const TextMetrics* metrics) { g_metrics = metrics; }

intptr_t MsgBox::staticDialogProc(HWND dialog, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    // Registration comes before the lookup below, so the first message finds its box like the
    // later ones. For this message lParam must carry the box.
    if (message == dialogs::WM_INITDIALOG) {
        MsgBox* created = reinterpret_cast<MsgBox*>(lParam);
        g_dialogMaps.maps.dialogToBox[dialog] = created;
        g_dialogMaps.maps.boxToDialog[created] = dialog;
    }
    MsgBox* box = boxOf(dialog);
    if (box == nullptr)
        return 0;
    switch (message) {
    case dialogs::WM_INITDIALOG:
        box->create(dialog);
        box->m_timeoutTimer = box->m_timeoutMs != NO_TIMEOUT;
        // Centring needs the final size, which create has just set through updateSize.
        DPI::CenterWindow(dialog, 0);
        // The second argument tells the callback whether this is its first call. Its return value
        // decides whether POLL_TIMER calls it again, and an empty callback leaves the poll timer
        // off, so the timer branch does not call an empty function.
        box->m_pollTimer = box->m_poll && box->m_poll(*box, true);
        return 1;
    case dialogs::WM_COMMAND:
        // Stored before kill, which leaves m_result untouched.
        box->m_result = static_cast<int32_t>(wParam);
        kill(dialog);
        return 1;
    case dialogs::WM_TIMER:
        if (wParam == TIMEOUT_TIMER && box->m_timeoutTimer) {
            box->m_result = NO_BUTTON;
            kill(dialog);
        } else if (wParam == POLL_TIMER && box->m_pollTimer) {
            box->m_pollTimer = box->m_poll(*box, false);
        }
        return 1;
    case dialogs::WM_DPICHANGED: {
        // The box is measured again for the new DPI first. From the suggested rectangle just the
        // position is taken, since the size has to fit the text.
        box->updateSize(dialog);
        const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
        RECT current;
        if (suggested != nullptr && desktop::windowRect(dialog, current))
            desktop::moveWindow(dialog, suggested->left, suggested->top, current.width(), current.height());
        return 1;
    }
    case dialogs::WM_DESTROY:
        g_dialogMaps.maps.boxToDialog.erase(box);
        g_dialogMaps.maps.dialogToBox.erase(dialog);
        box->m_textLabel = 0;
        box->m_infoLabel = 0;
        box->m_buttonWindows.clear();
        box->m_pollTimer = false;
        box->m_timeoutTimer = false;
        return 1;
    default:
        return 0;
    }
}

intptr_t MsgBox::buttonProc(HWND button, uint32_t message, uintptr_t wParam, intptr_t /*lParam*/) {
    const auto it = g_dialogMaps.maps.buttonToDialog.find(button);
    if (it == g_dialogMaps.maps.buttonToDialog.end())
        return 0;
    if (message == dialogs::WM_KEYDOWN && wParam == KEY_C && desktop::isKeyDown(desktop::kKeyControl)) {
        if (MsgBox* box = boxOf(it->second))
            box->copyContent();
    } else if (message == dialogs::WM_DESTROY) {
        g_dialogMaps.maps.buttonToDialog.erase(it);
    }
    return 0;
}

void MsgBox::create(HWND dialog) {
    ZQ_GUARD;
    desktop::setWindowText(dialog, m_caption);
    m_textLabel = desktop::createWindow(dialog, RECT{}, desktop::kStyleChild, 0, m_text);
    if (!m_infoText.empty())
        m_infoLabel = desktop::createWindow(dialog, RECT{}, desktop::kStyleChild, 0, m_infoText);
    m_buttonWindows.clear();
    for (const std::u16string& label : m_buttons) {
        const HWND button = desktop::createWindow(dialog, RECT{}, desktop::kStyleChild, 0, label);
        g_dialogMaps.maps.buttonToDialog[button] = dialog;
        m_buttonWindows.push_back(button);
    }
    if (!m_buttonWindows.empty())
        desktop::setFocus(m_buttonWindows.front());
    updateSize(dialog);
    if (m_topmost)
        desktop::setWindowExStyle(dialog, desktop::windowExStyle(dialog) | desktop::kExStyleTopmost);
}

// Computes the layout at the dialog's DPI and applies it. The rectangle starts as the client area
// and AdjustWindowRect grows it by the frame; the top left corner stays where it is.
void MsgBox::updateSize(HWND dialog) {
    ZQ_GUARD;
    const uint32_t dpi = DPI::GetDpi(dialog);
    m_layout = computeLayout(g_metrics != nullptr ? *g_metrics : desktopMetrics(), dpi, m_text, m_infoText, m_buttons);
    RECT frame{0, 0, m_layout.clientWidth, m_layout.clientHeight};
    DPI::AdjustWindowRect(dialog, &frame, dpi);
    RECT current;
    if (desktop::windowRect(dialog, current))
        desktop::moveWindow(dialog, current.left, current.top, frame.width(), frame.height());
    place(m_textLabel, m_layout.text);
    place(m_infoLabel, m_layout.info);
    for (std::size_t i = 0; i < m_buttonWindows.size() && i < m_layout.buttons.size(); ++i)
        place(m_buttonWindows[i], m_layout.buttons[i]);
}

// Works out all rectangles in client coordinates without touching a window, so it depends on its
// arguments alone. The text fixes a first width, then the info text and the button row may widen
// it.
MsgBox::Layout MsgBox::computeLayout(const TextMetrics& metrics, uint32_t dpi, std::u16string_view text,
                                     std::u16string_view infoText, const std::vector<std::u16string>& buttons) {
    Layout layout;
    const int32_t m = dialogs::scaled(10, dpi);
    const int32_t minButtonWidth = dialogs::scaled(81, dpi);
    const int32_t b = dialogs::scaled(21, dpi);
    const int32_t w0 = dialogs::scaled(324, dpi);
    layout.fontHeight = dialogs::scaledFontHeight(dpi);

    // A single line is measured as two, so the box is one line taller than its text.
    std::u16string measured(text);
    if (measured.find(u'\n') == std::u16string::npos)
        measured += u"\n.";
    const int32_t minTextWidth = w0 - 2 * m;
    int32_t textWidth = minTextWidth;
    int32_t textHeight = MAX_TEXT_HEIGHT;
    // Takes the first height at which the wrapped text fits. With a minimum width of 304 the trial
    // width stays 304 up to height 180 and grows from 200 on, where it is 323. If no step fits,
    // the height remains 700 and the width the minimum.
    for (int32_t h = MIN_TEXT_HEIGHT_STEP; h <= MAX_TEXT_HEIGHT; h += MIN_TEXT_HEIGHT_STEP) {
        const int32_t trial = std::max(minTextWidth, static_cast<int32_t>(h * GOLDEN_RATIO));
        const desktop::TextExtent extent = metrics.measure(measured, layout.fontHeight, trial, true);
        if (extent.height <= h) {
            textHeight = h;
            // The measured width can exceed the trial, and the larger one is kept.
            textWidth = std::max(trial, extent.width);
            break;
        }
    }

    int32_t infoHeight = 0;
    if (!infoText.empty()) {
        const desktop::TextExtent extent = metrics.measure(infoText, layout.fontHeight, textWidth, false);
        infoHeight = extent.height;
        textWidth = std::max(textWidth, extent.width);
    }

    // All buttons share one width, that of the widest label plus a margin on each side, but at
    // least the minimum.
    int32_t u = 0;
    for (const std::u16string& label : buttons)
        u = std::max(u, metrics.measure(label, layout.fontHeight, INT32_MAX, false).width + 2 * m);
    u = std::max(u, minButtonWidth);

    int32_t width = std::max(w0, textWidth + 2 * m);
    const int32_t n = static_cast<int32_t>(buttons.size());
    int32_t spacing = m;
    if (n > 0) {
        // There are n + 1 gaps inside the side margins. With m 10, width 324 and two buttons of
        // 81, 192 is below 304, so each gap becomes (324 - 20 - 162) / 3 = 47. Four such buttons
        // need 374, so the box widens to 394 and the gaps stay 10.
        if ((n + 1) * m + n * u < width - 2 * m) {
            spacing = (width - 2 * m - n * u) / (n + 1);
        } else {
            width = (n + 1) * m + 2 * m + n * u;
            spacing = m;
        }
    }
    // The text takes up the width gained from the button row: 374 in a box of 394.
    textWidth = std::max(textWidth, width - 2 * m);

    // Each optional part adds its height and one margin. Text 40, info 20 and buttons 21 with m 10
    // give 60 + 30 + 31 = 121; the buttons then start at 90, end at 111 and leave one margin
    // below.
    int32_t height = textHeight + 2 * m;
    if (!infoText.empty())
        height += infoHeight + m;
    if (n > 0)
        height += b + m;

    layout.clientWidth = width;
    layout.clientHeight = height;
    layout.buttonWidth = u;
    layout.spacing = spacing;
    layout.text = rectAt(m, m, textWidth, textHeight);
    if (!infoText.empty())
        layout.info = rectAt(m, textHeight + 2 * m, textWidth, infoHeight);
    const int32_t buttonTop = 2 * m + textHeight + (infoText.empty() ? 0 : infoHeight + m);
    for (int32_t i = 0; i < n; ++i)
        layout.buttons.push_back(rectAt(spacing + m + i * (spacing + u), buttonTop, u, b));
    return layout;
}
