#include "cstdrq/critical_msg_box.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "cstdrq/concurrency/thread.hpp"
#include "cstdrq/crash_reporter.hpp"
#include "cstdrq/dialog_messages.hpp"
#include "cstdrq/dpi.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/msg_box.hpp"
#include "cstdrq/zq_util.hpp"
#include "platform/debugger.hpp"
#include "platform/dialogs.hpp"
#include "platform/standard_error.hpp"
#include "platform/text_conversion.hpp"
#include "startup/core_statics.hpp"

namespace {
namespace desktop = platform::desktop;

constexpr char16_t TITLE[] = u"Critical Error";
constexpr char16_t MESSAGE[] =
    u"An unrecoverable error has occurred.\r\n\r\nDo you want to enter the debugger or exit the program?";
constexpr char16_t REPORT_LABEL[] = u"Debugging information for programmers:";
constexpr char16_t PATHS_PREFIX[] =
    u"ATTENTION! In case of OOM buttons to the right may not show dialog, but will update path below\r\n";
constexpr char16_t NO_PATH[] = u"(none)";
// A saved report's path as the dialog shows it: the path, or "(none)" when nothing was saved.
std::u16string_view shownPath(const char16_t* path) {
    return path != nullptr && path[0] != 0 ? std::u16string_view(path) : std::u16string_view(NO_PATH);
}
constexpr char16_t DEBUGGER_TEXT[] = u"Enter &Debugger";
constexpr char16_t EXIT_TEXT[] = u"E&xit";
constexpr char16_t SAVE_TEXT[] = u"&Save crash trace";

// Writes a UTF-16 text to standard error through a buffer on the stack: no allocation, no lock.
// Only the dialog's own texts and paths of at most MAX_PATH_UNITS units come here.
void writeWide(std::u16string_view text) {
    constexpr std::size_t BYTES_PER_UNIT = 3;
    char utf8[ZQUtil::MAX_PATH_UNITS * BYTES_PER_UNIT];
    if (text.empty() || text.size() > ZQUtil::MAX_PATH_UNITS)
        return;
    const platform::ConversionResult converted = platform::utf16ToUtf8(text, utf8);
    platform::writeStandardError(std::string_view(utf8, converted.length));
}

// What a console user sees of the dialog: its title, the report, the paths the report and the
// minidump were saved under, and its buttons; written piece by piece with system calls only.
void writeConsoleForm(const char* reportText) {
    writeWide(TITLE);
    platform::writeStandardError("\n");
    const std::string_view report(reportText);
    platform::writeStandardError(report);
    if (!report.empty() && report.back() != '\n')
        platform::writeStandardError("\n");
    platform::writeStandardError("Crash info saved: ");
    writeWide(shownPath(CriticalErrorHelper::savedCrashInfoPath()));
    platform::writeStandardError("\nDump saved: ");
    writeWide(shownPath(CriticalErrorHelper::savedDumpPath()));
    platform::writeStandardError("\n");
    for (const char16_t* button : {DEBUGGER_TEXT, EXIT_TEXT, SAVE_TEXT}) {
        platform::writeStandardError(button == DEBUGGER_TEXT ? "[" : " [");
        writeWide(button);
        platform::writeStandardError("]");
    }
    platform::writeStandardError("\n");
}

constexpr uint32_t KEY_A = 'A';
constexpr uint32_t CRITICAL_KEY_C = 'C';

CriticalMsgBox* g_currentBox = nullptr;
// The subclassed controls and whether each is a button (Ctrl+C copies the report from buttons only).
// Made before the fini-job runner and never destroyed, so a fini job, or a thread the exit does not
// join, may still show the dialog.
struct SubclassedControls {
    std::map<CriticalMsgBox::HWND, bool>& map = *new std::map<CriticalMsgBox::HWND, bool>;
};
__attribute__((init_priority(CSTDRQ_CRASH_DIALOG_MAP_PRIORITY))) SubclassedControls g_subclassed;

CriticalMsgBox::RECT criticalRectAt(int32_t x, int32_t y, int32_t width, int32_t height) {
    return CriticalMsgBox::RECT{x, y, x + width, y + height};
}

void placeCritical(CriticalMsgBox::HWND window, const CriticalMsgBox::RECT& rect) {
    if (window != 0)
        desktop::moveWindow(window, rect.left, rect.top, rect.width(), rect.height());
}

intptr_t packSize(int32_t width, int32_t height) {
    return static_cast<intptr_t>((static_cast<uint32_t>(height) & 0xFFFF) << 16 |
                                 (static_cast<uint32_t>(width) & 0xFFFF));
}

// The client size of a dialog window: its rectangle less the frame of its styles at its DPI.
void clientSize(CriticalMsgBox::HWND dialog, int32_t& width, int32_t& height) {
    CriticalMsgBox::RECT window;
    desktop::windowRect(dialog, window);
    CriticalMsgBox::RECT frame{0, 0, 0, 0};
    DPI::AdjustWindowRect(dialog, &frame, DPI::GetDpi(dialog));
    width = window.width() - frame.width();
    height = window.height() - frame.height();
}
} // namespace

CriticalMsgBox::CriticalMsgBox(const char* reportText) : m_sourceText(reportText != nullptr ? reportText : "") {
    m_displayText[0] = 0;
    g_currentBox = this;
    ZQUtil::toDisplayText(m_displayText, DISPLAY_TEXT_SIZE, m_sourceText);
}

CriticalMsgBox::~CriticalMsgBox() {
    if (g_currentBox == this)
        g_currentBox = nullptr;
}

int32_t CriticalMsgBox::initialWidth(uint32_t dpi) { return static_cast<int32_t>(9.166667 * dpi); }

int32_t CriticalMsgBox::initialHeight(uint32_t dpi) { return static_cast<int32_t>(5.2083335 * dpi); }

std::u16string CriticalMsgBox::formatPathsText(const char16_t* crashInfoPath, const char16_t* dumpPath) {
    std::u16string text = PATHS_PREFIX;
    text.append(u"Crash info saved: ").append(shownPath(crashInfoPath));
    text.append(u"\r\nDump saved: ").append(shownPath(dumpPath)).append(u"\r\n");
    if (text.size() >= PATHS_TEXT_SIZE)
        text.resize(PATHS_TEXT_SIZE - 1);
    return text;
}

bool CriticalMsgBox::doModal() {
    ZQ_GUARD;
    m_ended = false;
    m_command = EXIT;
    // Owned by the default parent on the main thread, by no window on any other.
    const HWND owner = core::threading::isBackgroundThread() ? 0 : MsgBox::defaultParent();
    const HWND dialog = desktop::createWindow(desktop::isWindow(owner) ? owner : 0, RECT{0, 0, 10, 10},
                                              dialogs::CRITICAL_DIALOG_STYLE, 0, u"");
    staticDialogProc(dialog, dialogs::WM_INITDIALOG, 0, reinterpret_cast<intptr_t>(this));

    // No one can see the dialog: the report, the paths it was saved under and the buttons go to
    // standard error, so a console user finds the report file. Each queued answer is a command;
    // the debugger timer runs before each one. Without an answer the dialog ends with "E&xit".
    writeConsoleForm(m_sourceText);
    std::optional<int32_t> answer = platform::dialogs::takeAnswer();
    while (!m_ended) {
        staticDialogProc(dialog, dialogs::WM_TIMER, DEBUGGER_TIMER, 0);
        if (!answer) {
            staticDialogProc(dialog, dialogs::WM_COMMAND, EXIT, 0);
            break;
        }
        // A disabled button cannot be pressed.
        if (*answer != ENTER_DEBUGGER || desktop::isWindowEnabled(m_debuggerButton))
            staticDialogProc(dialog, dialogs::WM_COMMAND, static_cast<uintptr_t>(*answer), 0);
        if (!m_ended)
            answer = platform::dialogs::takeAnswer();
    }
    return m_command == ENTER_DEBUGGER;
}

CriticalMsgBox::Answers CriticalMsgBox::takeAnswers() {
    Answers answers;
    while (answers.count < Answers::CAPACITY) {
        const std::optional<int32_t> answer = platform::dialogs::takeAnswer();
        if (!answer)
            break;
        answers.commands[answers.count++] = *answer;
    }
    return answers;
}

bool CriticalMsgBox::runOnAnswers(const char* reportText, const Answers& answers) {
    writeConsoleForm(reportText != nullptr ? reportText : "");
    // doModal's decision: the debugger button is enabled exactly while a debugger is attached,
    // "Save crash trace" changes only a field no one sees here, and no answer left means "E&xit".
    for (std::size_t i = 0; i < answers.count; ++i) {
        if (answers.commands[i] == EXIT)
            return false;
        if (answers.commands[i] == ENTER_DEBUGGER && platform::isDebuggerPresent())
            return true;
    }
    return false;
}

void CriticalMsgBox::endDialog(HWND dialog, int32_t command) {
    m_command = command;
    m_ended = true;
    m_debuggerTimer = false;
    for (HWND control : {m_pathsField, m_reportField, m_debuggerButton, m_exitButton, m_saveButton})
        itemProc(control, dialogs::WM_DESTROY, 0, 0);
    desktop::destroyWindow(dialog);
    m_debuggerButton = m_exitButton = m_saveButton = m_messageLabel = m_separator = 0;
    m_reportLabel = m_pathsField = m_reportField = 0;
}

intptr_t CriticalMsgBox::staticDialogProc(HWND dialog, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    CriticalMsgBox* box = g_currentBox;
    if (box == nullptr)
        return 0;
    switch (message) {
    case dialogs::WM_INITDIALOG:
        box->create(dialog);
        DPI::CenterWindow(dialog, 0);
        return 1;
    case dialogs::WM_SIZE:
        box->layOut(dialog, static_cast<int32_t>(lParam & 0xFFFF), static_cast<int32_t>((lParam >> 16) & 0xFFFF));
        return 1;
    case dialogs::WM_GETMINMAXINFO:
        if (MinMaxInfo* info = reinterpret_cast<MinMaxInfo*>(lParam)) {
            info->minTrackWidth = MIN_TRACK_WIDTH;
            info->minTrackHeight = MIN_TRACK_HEIGHT;
        }
        return 1;
    case dialogs::WM_COMMAND:
        if (wParam == ENTER_DEBUGGER || wParam == EXIT)
            box->endDialog(dialog, static_cast<int32_t>(wParam));
        else if (wParam == SAVE_CRASH_TRACE)
            box->saveCrashTraceAs();
        return 1;
    case dialogs::WM_TIMER:
        if (wParam == DEBUGGER_TIMER && box->m_debuggerTimer)
            desktop::enableWindow(box->m_debuggerButton, platform::isDebuggerPresent());
        return 1;
    case dialogs::WM_DPICHANGED:
        if (const RECT* suggested = reinterpret_cast<const RECT*>(lParam)) {
            desktop::moveWindow(dialog, suggested->left, suggested->top, suggested->width(), suggested->height());
            int32_t width = 0;
            int32_t height = 0;
            clientSize(dialog, width, height);
            staticDialogProc(dialog, dialogs::WM_SIZE, 0, packSize(width, height));
        }
        return 1;
    default:
        return 0;
    }
}

intptr_t CriticalMsgBox::itemProc(HWND control, uint32_t message, uintptr_t wParam, intptr_t /*lParam*/) {
    const auto it = g_subclassed.map.find(control);
    if (it == g_subclassed.map.end())
        return 0;
    if (message == dialogs::WM_DESTROY) {
        g_subclassed.map.erase(it);
        return 0;
    }
    if (message == dialogs::WM_KEYDOWN && desktop::isKeyDown(desktop::kKeyControl) && g_currentBox != nullptr) {
        if (wParam == KEY_A)
            g_currentBox->selectAllContent();
        // In the text fields Ctrl+C keeps the field's own copy of its selection.
        else if (wParam == CRITICAL_KEY_C && it->second)
            g_currentBox->copyContent();
    }
    return 0;
}

void CriticalMsgBox::copyContent() {
    ZQ_GUARD;
    ZQUtil::copyToClipboard(m_displayText);
}

void CriticalMsgBox::selectAllContent() {
    ZQ_GUARD;
    desktop::setSelection(m_reportField, 0, -1);
}

void CriticalMsgBox::create(HWND dialog) {
    ZQ_GUARD;
    desktop::setWindowText(dialog, TITLE);
    const uint32_t child = desktop::kStyleChild;
    m_messageLabel = desktop::createWindow(dialog, RECT{}, child, 0, MESSAGE);
    m_separator = desktop::createWindow(dialog, RECT{}, child, 0, u"");
    m_reportLabel = desktop::createWindow(dialog, RECT{}, child, 0, REPORT_LABEL);
    m_pathsField = desktop::createWindow(dialog, RECT{}, child | desktop::kStyleBorder, 0, u"");
    m_reportField = desktop::createWindow(dialog, RECT{}, child | desktop::kStyleBorder, 0, m_displayText);
    m_debuggerButton = desktop::createWindow(dialog, RECT{}, child, 0, DEBUGGER_TEXT);
    m_exitButton = desktop::createWindow(dialog, RECT{}, child, 0, EXIT_TEXT);
    m_saveButton = desktop::createWindow(dialog, RECT{}, child, 0, SAVE_TEXT);
    for (HWND button : {m_debuggerButton, m_exitButton, m_saveButton})
        desktop::enableWindow(button, false);

    g_subclassed.map[m_pathsField] = false;
    g_subclassed.map[m_reportField] = false;
    for (HWND button : {m_debuggerButton, m_exitButton, m_saveButton})
        g_subclassed.map[button] = true;

    desktop::setWindowText(
        m_pathsField, formatPathsText(CriticalErrorHelper::savedCrashInfoPath(), CriticalErrorHelper::savedDumpPath()));
    desktop::enableWindow(m_debuggerButton, platform::isDebuggerPresent());
    desktop::enableWindow(m_exitButton, true);

    desktop::setFocus(m_debuggerButton);
    m_debuggerTimer = true;

    const uint32_t dpi = DPI::GetDpi(dialog);
    RECT window;
    desktop::windowRect(dialog, window);
    desktop::moveWindow(dialog, window.left, window.top, initialWidth(dpi), initialHeight(dpi));
    int32_t width = 0;
    int32_t height = 0;
    clientSize(dialog, width, height);
    layOut(dialog, width, height);
}

CriticalMsgBox::Layout CriticalMsgBox::computeLayout(int32_t width, int32_t height, uint32_t dpi) {
    Layout layout;
    layout.fontHeight = dialogs::scaledFontHeight(dpi);
    const int32_t m = dialogs::scaled(10, dpi);
    const int32_t g = dialogs::scaled(30, dpi);
    const int32_t b = dialogs::scaled(25, dpi);
    const int32_t t = dialogs::scaled(65, dpi);
    const int32_t w = dialogs::scaled(150, dpi);
    const int32_t scrollGap = dialogs::scaled(5, dpi);

    layout.message = criticalRectAt(m, m, width - 2 * m, t);
    const int32_t y1 = 2 * m + t;
    const int32_t buttonWidth = (width - 2 * (g + m) - g) / 2;
    layout.debuggerButton = criticalRectAt(g + m, y1, buttonWidth, b);
    layout.exitButton = criticalRectAt(g + m + buttonWidth + g, y1, buttonWidth, b);
    const int32_t y2 = y1 + b + m;
    const int32_t saveLeft = width - w - g - m;
    layout.paths = criticalRectAt(m, y2, saveLeft - 2 * m, t);
    layout.saveButton = criticalRectAt(saveLeft, y2, w, b);
    const int32_t separatorTop = y2 + t + m;
    layout.separator = criticalRectAt(0, separatorTop, width, 1);
    layout.reportLabel = criticalRectAt(m, separatorTop + m, width - 2 * m, b);
    const int32_t reportTop = layout.reportLabel.bottom + m;
    layout.report = criticalRectAt(m, reportTop, width - 2 * m - scrollGap, height - m - reportTop);
    return layout;
}

void CriticalMsgBox::layOut(HWND dialog, int32_t width, int32_t height) {
    ZQ_GUARD;
    m_layout = computeLayout(width, height, DPI::GetDpi(dialog));
    placeCritical(m_messageLabel, m_layout.message);
    placeCritical(m_debuggerButton, m_layout.debuggerButton);
    placeCritical(m_exitButton, m_layout.exitButton);
    placeCritical(m_pathsField, m_layout.paths);
    placeCritical(m_saveButton, m_layout.saveButton);
    placeCritical(m_separator, m_layout.separator);
    placeCritical(m_reportLabel, m_layout.reportLabel);
    placeCritical(m_reportField, m_layout.report);
}

void CriticalMsgBox::saveCrashTraceAs() {
    ZQ_GUARD;
    // No save-file dialog can be shown here: it fails (it is not cancelled), so a fresh crash
    // report path with a random suffix is shown instead.
    desktop::setWindowText(m_pathsField,
                           formatPathsText(ZQUtil::crashFileName(true).c_str(), CriticalErrorHelper::savedDumpPath()));
}
