/*
 * Turns window messages, their structures and Win32 flag values into readable text for logs.
 * Message names come from a sorted table searched by code; flags go through tables that are
 * copied, marked entry by entry and then joined by formatFlags. The format functions append to a
 * StringBuilder supplied by the caller, so they can be chained into one line, as
 * formatWindowsMessage does with the rectangle and position formatters. The last function logs the
 * system's error after a failed native call.
 */
#include "windowing/windowing_debugging.hpp"

#include <algorithm>
#include <cstdio>

#include "ari/device/device_info.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "cstdrq/string_utils.hpp"
#include "xj/logger.hpp"
#include "xj/string_builder.hpp"

namespace ZQ::Windowing::WindowingDebugging {
using namespace platform::win32;

namespace {
// One row of the lookup table; the name is a string literal, so it lives as long as the program.
struct MessageName {
    uint32_t code;
    const char* name;
};

// Sorted by code.
constexpr MessageName s_messageNames[] = {
    {0x0000, "WM_NULL"},
    {0x0001, "WM_CREATE"},
    {0x0002, "WM_DESTROY"},
    {0x0003, "WM_MOVE"},
    {0x0005, "WM_SIZE"},
    {0x0006, "WM_ACTIVATE"},
    {0x0007, "WM_SETFOCUS"},
    {0x0008, "WM_KILLFOCUS"},
    {0x000A, "WM_ENABLE"},
    {0x000B, "WM_SETREDRAW"},
    {0x000C, "WM_SETTEXT"},
    {0x000D, "WM_GETTEXT"},
    {0x000E, "WM_GETTEXTLENGTH"},
    {0x000F, "WM_PAINT"},
    {0x0010, "WM_CLOSE"},
    {0x0011, "WM_QUERYENDSESSION"},
    {0x0012, "WM_QUIT"},
    {0x0013, "WM_QUERYOPEN"},
    {0x0014, "WM_ERASEBKGND"},
    {0x0015, "WM_SYSCOLORCHANGE"},
    {0x0016, "WM_ENDSESSION"},
    {0x0018, "WM_SHOWWINDOW"},
    {0x0019, "WM_CTLCOLOR"},
    {0x001A, "WM_SETTINGCHANGE"},
    {0x001B, "WM_DEVMODECHANGE"},
    {0x001C, "WM_ACTIVATEAPP"},
    {0x001D, "WM_FONTCHANGE"},
    {0x001E, "WM_TIMECHANGE"},
    {0x001F, "WM_CANCELMODE"},
    {0x0020, "WM_SETCURSOR"},
    {0x0021, "WM_MOUSEACTIVATE"},
    {0x0022, "WM_CHILDACTIVATE"},
    {0x0024, "WM_GETMINMAXINFO"},
    {0x0027, "WM_ICONERASEBKGND"},
    {0x002A, "WM_SPOOLERSTATUS"},
    {0x002B, "WM_DRAWITEM"},
    {0x002C, "WM_MEASUREITEM"},
    {0x002D, "WM_DELETEITEM"},
    {0x002E, "WM_VKEYTOITEM"},
    {0x002F, "WM_CHARTOITEM"},
    {0x0030, "WM_SETFONT"},
    {0x0031, "WM_GETFONT"},
    {0x0037, "WM_QUERYDRAGICON"},
    {0x0039, "WM_COMPAREITEM"},
    {0x0041, "WM_COMPACTING"},
    {0x0046, "WM_WINDOWPOSCHANGING"},
    {0x0047, "WM_WINDOWPOSCHANGED"},
    {0x004A, "WM_COPYDATA"},
    {0x0050, "WM_INPUTLANGCHANGEREQUEST"},
    {0x0051, "WM_INPUTLANGCHANGE"},
    {0x0052, "WM_TCARD"},
    {0x0054, "WM_USERCHANGED"},
    {0x0055, "WM_NOTIFYFORMAT"},
    {0x007B, "WM_CONTEXTMENU"},
    {0x007C, "WM_STYLECHANGING"},
    {0x007D, "WM_STYLECHANGED"},
    {0x007E, "WM_DISPLAYCHANGE"},
    {0x007F, "WM_GETICON"},
    {0x0080, "WM_SETICON"},
    {0x0081, "WM_NCCREATE"},
    {0x0082, "WM_NCDESTROY"},
    {0x0083, "WM_NCCALCSIZE"},
    {0x0084, "WM_NCHITTEST"},
    {0x0085, "WM_NCPAINT"},
    {0x0086, "WM_NCACTIVATE"},
    {0x0087, "WM_GETDLGCODE"},
    {0x0088, "WM_SYNCPAINT"},
    {0x00A0, "WM_NCMOUSEMOVE"},
    {0x00A1, "WM_NCLBUTTONDOWN"},
    {0x00A2, "WM_NCLBUTTONUP"},
    {0x00A3, "WM_NCLBUTTONDBLCLK"},
    {0x00A4, "WM_NCRBUTTONDOWN"},
    {0x00A5, "WM_NCRBUTTONUP"},
    {0x00A6, "WM_NCRBUTTONDBLCLK"},
    {0x00A7, "WM_NCMBUTTONDOWN"},
    {0x00A8, "WM_NCMBUTTONUP"},
    {0x00A9, "WM_NCMBUTTONDBLCLK"},
    {0x00AB, "WM_NCXBUTTONDOWN"},
    {0x00AC, "WM_NCXBUTTONUP"},
    {0x00AD, "WM_NCXBUTTONDBLCLK"},
    {0x00FE, "WM_INPUT_DEVICE_CHANGE"},
    {0x00FF, "WM_INPUT"},
    {0x0100, "WM_KEYDOWN"},
    {0x0101, "WM_KEYUP"},
    {0x0102, "WM_CHAR"},
    {0x0103, "WM_DEADCHAR"},
    {0x0104, "WM_SYSKEYDOWN"},
    {0x0105, "WM_SYSKEYUP"},
    {0x0106, "WM_SYSCHAR"},
    {0x0107, "WM_SYSDEADCHAR"},
    {0x0109, "WM_UNICHAR"},
    {0x0112, "WM_SYSCOMMAND"},
    {0x0113, "WM_TIMER"},
    {0x0114, "WM_HSCROLL"},
    {0x0115, "WM_VSCROLL"},
    {0x0116, "WM_INITMENU"},
    {0x0117, "WM_INITMENUPOPUP"},
    {0x011F, "WM_MENUSELECT"},
    {0x0120, "WM_MENUCHAR"},
    {0x0121, "WM_ENTERIDLE"},
    {0x0122, "WM_MENURBUTTONUP"},
    {0x0123, "WM_MENUDRAG"},
    {0x0124, "WM_MENUGETOBJECT"},
    {0x0125, "WM_UNINITMENUPOPUP"},
    {0x0200, "WM_MOUSEMOVE"},
    {0x0201, "WM_LBUTTONDOWN"},
    {0x0202, "WM_LBUTTONUP"},
    {0x0203, "WM_LBUTTONDBLCLK"},
    {0x0204, "WM_RBUTTONDOWN"},
    {0x0205, "WM_RBUTTONUP"},
    {0x0206, "WM_RBUTTONDBLCLK"},
    {0x0207, "WM_MBUTTONDOWN"},
    {0x0208, "WM_MBUTTONUP"},
    {0x0209, "WM_MBUTTONDBLCLK"},
    {0x020A, "WM_MOUSEWHEEL"},
    {0x020B, "WM_XBUTTONDOWN"},
    {0x020C, "WM_XBUTTONUP"},
    {0x020D, "WM_XBUTTONDBLCLK"},
    {0x0210, "WM_PARENTNOTIFY"},
    {0x0213, "WM_NEXTMENU"},
    {0x0214, "WM_SIZING"},
    {0x0215, "WM_CAPTURECHANGED"},
    {0x0216, "WM_MOVING"},
    {0x0218, "WM_POWERBROADCAST"},
    {0x0219, "WM_DEVICECHANGE"},
    {0x0222, "WM_MDIACTIVATE"},
    {0x0231, "WM_ENTERSIZEMOVE"},
    {0x0232, "WM_EXITSIZEMOVE"},
    {0x0233, "WM_DROPFILES"},
    {0x02A0, "WM_NCMOUSEHOVER"},
    {0x02A1, "WM_MOUSEHOVER"},
    {0x02A2, "WM_NCMOUSELEAVE"},
    {0x02A3, "WM_MOUSELEAVE"},
    {0x02B1, "WM_WTSSESSION_CHANGE"},
    {0x0305, "WM_RENDERFORMAT"},
    {0x0306, "WM_RENDERALLFORMATS"},
    {0x0307, "WM_DESTROYCLIPBOARD"},
    {0x0308, "WM_DRAWCLIPBOARD"},
    {0x0309, "WM_PAINTCLIPBOARD"},
    {0x030A, "WM_VSCROLLCLIPBOARD"},
    {0x030B, "WM_SIZECLIPBOARD"},
    {0x030C, "WM_ASKCBFORMATNAME"},
    {0x030D, "WM_CHANGECBCHAIN"},
    {0x030E, "WM_HSCROLLCLIPBOARD"},
    {0x030F, "WM_QUERYNEWPALETTE"},
    {0x0310, "WM_PALETTEISCHANGING"},
    {0x0311, "WM_PALETTECHANGED"},
    {0x0312, "WM_HOTKEY"},
    {0x0317, "WM_PRINT"},
    {0x0318, "WM_PRINTCLIENT"},
    {0x0319, "WM_APPCOMMAND"},
    {0x031A, "WM_THEMECHANGED"},
    {0x031D, "WM_CLIPBOARDUPDATE"},
};
// Catches a row lost or added by accident. It does not check the order, which the binary search in
// getWindowsMessageName depends on, so a new row must go in its sorted place and this count must
// be raised.
static_assert(std::size(s_messageNames) == 153);

// Indexed directly by the wParam of WM_SIZE, so the order must follow the values 0 to 4.
constexpr const char* s_resizeTypes[] = {"SIZE_RESTORED", "SIZE_MINIMIZED", "SIZE_MAXIMIZED", "SIZE_MAXSHOW",
                                         "SIZE_MAXHIDE"};

// The resize type of WM_SIZE; a type the table does not know is named as unknown instead of being
// read past the table's end.
const char* resizeTypeName(WPARAM type) {
    // WPARAM is unsigned, so one comparison covers the whole range: 4 gives "SIZE_MAXHIDE", 5
    // gives "SIZE_UNKNOWN".
    return type < std::size(s_resizeTypes) ? s_resizeTypes[type] : "SIZE_UNKNOWN";
}

// These are plain numbers and not bits, so they are matched by equality. Values 1 and 3 appear
// twice because Windows has two names for each.
constexpr FlagDescription s_showCommands[] = {
    {0, "SW_HIDE"},          {1, "SW_SHOWNORMAL"},      {1, "SW_NORMAL"},         {2, "SW_SHOWMINIMIZED"},
    {3, "SW_SHOWMAXIMIZED"}, {3, "SW_MAXIMIZE"},        {4, "SW_SHOWNOACTIVATE"}, {5, "SW_SHOW"},
    {6, "SW_MINIMIZE"},      {7, "SW_SHOWMINNOACTIVE"}, {8, "SW_SHOWNA"},         {9, "SW_RESTORE"},
    {10, "SW_SHOWDEFAULT"},  {11, "SW_FORCEMINIMIZE"},
};

// Single bits that may be combined; describeSetWindowPosFlags tests them one by one.
constexpr FlagDescription s_setWindowPosFlags[] = {
    {SWP_NOSIZE, "SWP_NOSIZE"},
    {SWP_NOMOVE, "SWP_NOMOVE"},
    {SWP_NOZORDER, "SWP_NOZORDER"},
    {SWP_NOREDRAW, "SWP_NOREDRAW"},
    {SWP_NOACTIVATE, "SWP_NOACTIVATE"},
    {SWP_FRAMECHANGED, "SWP_FRAMECHANGED"},
    {SWP_SHOWWINDOW, "SWP_SHOWWINDOW"},
    {SWP_HIDEWINDOW, "SWP_HIDEWINDOW"},
    {SWP_NOCOPYBITS, "SWP_NOCOPYBITS"},
    {SWP_NOREPOSITION, "SWP_NOREPOSITION"},
    {SWP_NOSENDCHANGING, "SWP_NOSENDCHANGING"},
    {SWP_NOCLIENTSIZE, "SWP_NOCLIENTSIZE"},
    {SWP_NOCLIENTMOVE, "SWP_NOCLIENTMOVE"},
};

// Builds a row from a constant and its own spelling, so name and value cannot drift apart. It is
// undefined again after the two style tables.
#define MF_FLAG(name)                                                                                                  \
    FlagDescription { name, #name }
// Some names are synonyms for the same bits, such as WS_THICKFRAME and WS_SIZEBOX, and are marked
// together. WS_OVERLAPPED and WS_TILED are 0 and so have no bit that could mark them.
constexpr FlagDescription s_styles[] = {
    MF_FLAG(WS_BORDER),       MF_FLAG(WS_CAPTION),      MF_FLAG(WS_CHILD),       MF_FLAG(WS_CHILDWINDOW),
    MF_FLAG(WS_CLIPCHILDREN), MF_FLAG(WS_CLIPSIBLINGS), MF_FLAG(WS_DISABLED),    MF_FLAG(WS_DLGFRAME),
    MF_FLAG(WS_GROUP),        MF_FLAG(WS_HSCROLL),      MF_FLAG(WS_ICONIC),      MF_FLAG(WS_MAXIMIZE),
    MF_FLAG(WS_MAXIMIZEBOX),  MF_FLAG(WS_MINIMIZE),     MF_FLAG(WS_MINIMIZEBOX), MF_FLAG(WS_OVERLAPPED),
    MF_FLAG(WS_POPUP),        MF_FLAG(WS_SIZEBOX),      MF_FLAG(WS_SYSMENU),     MF_FLAG(WS_TABSTOP),
    MF_FLAG(WS_THICKFRAME),   MF_FLAG(WS_TILED),        MF_FLAG(WS_VISIBLE),     MF_FLAG(WS_VSCROLL),
};

// Kept apart from the table above because extended styles are a separate value whose bits overlap
// with the ordinary ones.
constexpr FlagDescription s_extendedStyles[] = {
    MF_FLAG(WS_EX_ACCEPTFILES),    MF_FLAG(WS_EX_APPWINDOW),     MF_FLAG(WS_EX_CLIENTEDGE),
    MF_FLAG(WS_EX_COMPOSITED),     MF_FLAG(WS_EX_CONTEXTHELP),   MF_FLAG(WS_EX_CONTROLPARENT),
    MF_FLAG(WS_EX_DLGMODALFRAME),  MF_FLAG(WS_EX_LAYERED),       MF_FLAG(WS_EX_LAYOUTRTL),
    MF_FLAG(WS_EX_LEFT),           MF_FLAG(WS_EX_LEFTSCROLLBAR), MF_FLAG(WS_EX_LTRREADING),
    MF_FLAG(WS_EX_MDICHILD),       MF_FLAG(WS_EX_NOACTIVATE),    MF_FLAG(WS_EX_NOINHERITLAYOUT),
    MF_FLAG(WS_EX_NOPARENTNOTIFY), MF_FLAG(WS_EX_RIGHT),         MF_FLAG(WS_EX_RIGHTSCROLLBAR),
    MF_FLAG(WS_EX_RTLREADING),     MF_FLAG(WS_EX_STATICEDGE),    MF_FLAG(WS_EX_TOOLWINDOW),
    MF_FLAG(WS_EX_TOPMOST),        MF_FLAG(WS_EX_TRANSPARENT),   MF_FLAG(WS_EX_WINDOWEDGE),
};
#undef MF_FLAG

// The table's entries, each marked by `isSet`.
template <std::size_t N, typename IsSet>
FlagDescriptions describe(const FlagDescription (&table)[N], IsSet isSet) {
    // The constant table is copied, since the marks differ from call to call.
    FlagDescriptions result(std::begin(table), std::end(table));
    for (FlagDescription& entry : result)
        entry.isSet_ = isSet(entry.value_);
    return result;
}

// Marks an entry when it shares at least one bit with value. Entries are never dropped, so the
// result has the table's length and order, and bits of value that the table does not know leave no
// trace.
FlagDescriptions describeBits(const FlagDescription* begin, const FlagDescription* end, uint32_t value) {
    FlagDescriptions result(begin, end);
    for (FlagDescription& entry : result)
        entry.isSet_ = (entry.value_ & value) != 0;
    return result;
}

// The printf forms below write the low 32 bits of a value where the system's "%lX" would.
uint32_t low32(uint64_t value) { return static_cast<uint32_t>(value); }
// Widened to 64 bits to fit the %016llX conversions, which print a handle with sixteen digits.
unsigned long long handleValue(HWND windowHandle) { return static_cast<unsigned long long>(windowHandle); }
// Reads a 16-bit half as a signed coordinate: 0xFFF6 becomes -10. Positions left of or above the
// primary monitor are negative, so WM_MOVE needs this.
int32_t signedLow(uint16_t half) { return static_cast<int16_t>(half); }
// A rectangle's edges and size; the size is taken in 64 bits, since a rectangle out of a message
// may span more than 32 bits can hold.
void formatEdges(XJ::StringBuilder& out, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    // Edges 10, 20, 110, 70 give "(10,20):(110,70) [100x50]". An inverted rectangle shows a
    // negative size instead of being corrected.
    out.appendf("(%d,%d):(%d,%d) [%lldx%lld]", left, top, right, bottom,
                static_cast<long long>(right) - static_cast<long long>(left),
                static_cast<long long>(bottom) - static_cast<long long>(top));
}

} // namespace

const char* getWindowsMessageName(uint32_t message) {
    // Finds the first row whose code is not below the wanted one. That row may belong to a
    // different message: 0x0004 is missing and the search stops at 0x0005, so the code is compared
    // again before the name is used. The returned text is static and must not be freed.
    const auto it = std::lower_bound(std::begin(s_messageNames), std::end(s_messageNames), message,
                                     [](const MessageName& entry, uint32_t code) { return entry.code < code; });
    return it != std::end(s_messageNames) && it->code == message ? it->name : "Unknown windows message";
}

// Convenience form that looks the name up itself and returns a string of its own.
std::string formatWindowsMessage(HWND windowHandle, uint32_t message, WPARAM wParam, LPARAM lParam) {
    ZQ_GUARD;
    char buffer[1024];
    XJ::StringBuilder out(buffer);
    formatWindowsMessage(out, getWindowsMessageName(message), windowHandle, message, wParam, lParam);
    // The text is in a local array, so it is copied into the returned string before the array goes
    // out of scope.
    return buffer;
}

// Every branch starts with the same prefix of name, code and handle, then decodes the parameters
// as that message defines them. For the messages whose lParam is a pointer, the structure must
// still be valid, so the call belongs inside the handling of the message. msgName is the caller's
// choice and must not be null.
void formatWindowsMessage(XJ::StringBuilder& out, const char* msgName, HWND windowHandle, uint32_t message,
                          WPARAM wParam, LPARAM lParam) {
    ZQ_GUARD;
    RQ_ASSERT(msgName);
    // Split once for all the messages that pack two 16-bit values into lParam; the branches that
    // treat lParam as a pointer ignore the halves.
    const uint64_t second = static_cast<uint64_t>(lParam);
    const uint16_t low = LOWORD(second);
    const uint16_t high = HIWORD(second);
    switch (message) {
    case WM_MOVE:
        out.appendf("[msg='%s'(0x%X) hwnd=0x%016llX] pos=(%d,%d)", msgName, message, handleValue(windowHandle),
                    signedLow(low), signedLow(high));
        return;
    case WM_SIZE:
        // Width and height are printed unsigned, unlike the position of WM_MOVE.
        out.appendf("[msg='%s'(0x%X) hwnd=0x%016llX] type=%s dims=[%ux%u]", msgName, message, handleValue(windowHandle),
                    resizeTypeName(wParam), static_cast<uint32_t>(low), static_cast<uint32_t>(high));
        return;
    case WM_GETMINMAXINFO:
        out.appendf("[msg='%s'(0x%X) hwnd=0x%016llX] ", msgName, message, handleValue(windowHandle));
        formatMINMAXINFO(out, reinterpret_cast<const MINMAXINFO*>(lParam));
        return;
    case WM_WINDOWPOSCHANGING:
    case WM_WINDOWPOSCHANGED:
        out.appendf("[msg='%s'(0x%X) hwnd=0x%016llX] winpos=", msgName, message, handleValue(windowHandle));
        formatWINDOWPOS(out, reinterpret_cast<const WINDOWPOS*>(lParam));
        return;
    case WM_DISPLAYCHANGE:
        // For this message wParam carries the colour depth in bits per pixel, and lParam the new
        // resolution.
        out.appendf("[msg='%s'(0x%X) hwnd=0x%016llX] bit-depth=%d dims=[%ux%u]", msgName, message,
                    handleValue(windowHandle), static_cast<int32_t>(low32(wParam)), static_cast<uint32_t>(low),
                    static_cast<uint32_t>(high));
        return;
    case WM_NCCALCSIZE:
        // The type behind lParam depends on wParam: a parameter block with three rectangles and a
        // window position here, a single RECT in the other branch. Reading the wrong one would run
        // past the structure.
        if (wParam == 1) {
            const auto* params = reinterpret_cast<const NCCALCSIZE_PARAMS*>(lParam);
            out.appendf("[msg='%s'(0x%X) hwnd=0x%016llX] (wParam==TRUE) proposed-win-rect=", msgName, message,
                        handleValue(windowHandle));
            // On arrival the three rectangles are the proposed window, the old window and the old
            // client area, in that order. A handler overwrites them with its results, so these
            // labels fit only before the message has been processed.
            formatRECT(out, &params->rgrc[0]);
            out.append(", old-win-rect=");
            formatRECT(out, &params->rgrc[1]);
            out.append(", old-client-rect=");
            formatRECT(out, &params->rgrc[2]);
            out.append(", winpos=");
            formatWINDOWPOS(out, params->lppos);
        } else {
            out.appendf("[msg='%s'(0x%X) hwnd=0x%016llX] (wParam==FALSE) proposed-win-rect=", msgName, message,
                        handleValue(windowHandle));
            formatRECT(out, reinterpret_cast<const RECT*>(lParam));
        }
        return;
    default:
        // Shows the raw values in several readings, since their meaning is unknown here. An lParam
        // of 0x00500064 prints as 0x500064(lo=0x64|hi=0x50), and a wParam with its low 32 bits all
        // set prints as 0xFFFFFFFF(-1).
        out.appendf("[msg='%s'(0x%X) hwnd=0x%016llX] wParam=0x%X(%d) lParam=0x%X(lo=0x%X|hi=0x%X)", msgName, message,
                    handleValue(windowHandle), low32(wParam), static_cast<int32_t>(low32(wParam)), low32(second),
                    static_cast<uint32_t>(low), static_cast<uint32_t>(high));
        return;
    }
}

// A null pointer trips the assertion; a caller with an optional rectangle has to test it first.
void formatRECT(XJ::StringBuilder& out, const RECT* pRect) {
    ZQ_GUARD;
    RQ_ASSERT(pRect);
    formatEdges(out, pRect->left, pRect->top, pRect->right, pRect->bottom);
}

// Shares formatEdges with formatRECT, so both rectangle types look the same in a log.
void formatRect(XJ::StringBuilder& out, const ari::Rect& rect) {
    formatEdges(out, rect.left_, rect.top_, rect.right_, rect.bottom_);
}

void formatWINDOWPOS(XJ::StringBuilder& out, const WINDOWPOS* pWinPos) {
    ZQ_GUARD;
    RQ_ASSERT(pWinPos);
    // The second pair is a width and height, not a corner, so nothing is subtracted here.
    out.appendf("(%d,%d) [%dx%d] flags=", pWinPos->x, pWinPos->y, pWinPos->cx, pWinPos->cy);
    // The flag values are printed beside the names. Flags missing from the table are not shown.
    formatFlags(describeSetWindowPosFlags(pWinPos->flags), out, true);
}

// Prints the size and position used when maximised, then the smallest and largest size the user
// can drag to.
void formatMINMAXINFO(XJ::StringBuilder& out, const MINMAXINFO* pMinMaxInfo) {
    ZQ_GUARD;
    RQ_ASSERT(pMinMaxInfo);
    const MINMAXINFO& m = *pMinMaxInfo;
    out.appendf("max-size=[%dx%d] max-pos=(%d,%d) min-tracking-size=[%dx%d] max-tracking-size[%dx%d]", m.ptMaxSize.x,
                m.ptMaxSize.y, m.ptMaxPosition.x, m.ptMaxPosition.y, m.ptMinTrackSize.x, m.ptMinTrackSize.y,
                m.ptMaxTrackSize.x, m.ptMaxTrackSize.y);
}

void formatMonitorInfo(XJ::StringBuilder& out, const ari::device::MonitorInfo& info) {
    ZQ_GUARD;
    char name[256];
    // The monitor name is a wide string and the log is narrow. If the conversion fails, the
    // buffer's content is replaced by "?", so the line is still written.
    if (!zq_wtoutf8(info.name_, name, sizeof(name)))
        std::snprintf(name, sizeof(name), "?");
    out.append("name=\"").append(name).append("\"");
    // Only the low 32 bits of the handle appear, unlike the sixteen digits used for window
    // handles.
    out.appendf(" handle=0x%x", low32(info.handle_));
    out.append(" monitorArea=");
    formatRect(out, info.monitorArea_);
    out.append(" workArea=");
    formatRect(out, info.workArea_);
    out.appendf(" flags=0x%x", info.flags_);
    out.appendf(" rotation=%s", ari::device::getDisplayRotationName(info.rotation_));
}

// Starts and ends with a space, so it can be placed between other parts of a line. The flags
// appear twice, as a number and by name, which keeps bits without a name visible.
void formatWindowDesc(XJ::StringBuilder& out, const WindowDesc& desc) {
    ZQ_GUARD;
    out.appendf(" windowFlags=0x%X ", static_cast<uint32_t>(desc.windowFlags_));
    formatWindowFlags(out, desc.windowFlags_);
    out.append(' ');
    formatRect(out, desc.clientArea_);
    out.appendf(" monitorIndex=%d ", desc.monitorIndex_);
}

// Joins the marked entries in table order: SWP_NOSIZE and SWP_NOMOVE with values give "SWP_NOSIZE
// (0x1) | SWP_NOMOVE (0x2)". The result is true even when nothing was marked.
bool formatFlags(const FlagDescriptions& flags, XJ::StringBuilder& out, bool withValues) {
    // Decides both whether a separator is due and whether the placeholder for an empty set is
    // written.
    bool any = false;
    for (const FlagDescription& entry : flags) {
        if (!entry.isSet_)
            continue;
        if (any)
            out.append(" | ");
        out.appendf("%s", entry.name_);
        if (withValues)
            out.appendf(" (0x%x)", entry.value_);
        any = true;
    }
    if (!any)
        out.append("<no flags!> (0)");
    return true;
}

FlagDescriptions describeShowWindowCommand(int32_t showCommand) {
    // Both sides are widened to 64 bits so that a negative command cannot equal a large unsigned
    // value. Command 1 marks SW_SHOWNORMAL and SW_NORMAL, and an unknown command marks nothing.
    return describe(s_showCommands,
                    [&](uint32_t value) { return static_cast<int64_t>(value) == static_cast<int64_t>(showCommand); });
}

FlagDescriptions describeSetWindowPosFlags(uint32_t flags) {
    return describeBits(std::begin(s_setWindowPosFlags), std::end(s_setWindowPosFlags), flags);
}

// The base form that the two overloads below end in; it needs no window and works on the given
// numbers alone.
WindowStyleDescription describeWindowStyles(uint32_t style, uint32_t extendedStyle) {
    return WindowStyleDescription{
        describeBits(std::begin(s_styles), std::end(s_styles), style),
        describeBits(std::begin(s_extendedStyles), std::end(s_extendedStyles), extendedStyle)};
}

// Reads both styles from the window as they are at the time of the call.
WindowStyleDescription describeWindowStyles(HWND windowHandle) {
    return describeWindowStyles(static_cast<uint32_t>(GetWindowLongW(windowHandle, GWL_STYLE)),
                                static_cast<uint32_t>(GetWindowLongW(windowHandle, GWL_EXSTYLE)));
}

// Mixes a given style with the window's current extended style. HWND is an integer type here, so
// the exact type of the first argument decides between this overload and the one taking two style
// values.
WindowStyleDescription describeWindowStyles(HWND windowHandle, uint32_t style) {
    return describeWindowStyles(style, static_cast<uint32_t>(GetWindowLongW(windowHandle, GWL_EXSTYLE)));
}

// Wraps the outcome of a native call and passes it through unchanged. It has to run directly after
// that call on the same thread, because another system call in between may replace the last error.
// The error is read before anything else here for the same reason.
bool resultReportFilter(bool result) {
    if (result)
        return true;
    // The calling thread's last error of the window system, with the system's text for it.
    const DWORD error = GetLastError();
    const std::string_view text = errorText(error);
    // The source location is that of this function, not of the caller. Error 5 prints as 0x5, and
    // a code without a system text is reported as "Unknown Error".
    ZQ::logMessage(getAppLogger(), ZQ::LogSourceLoc{__FILE__, __LINE__, __func__, "Other"}, ZQ::LogLevel::ERROR,
                   "GetLastError returns {:#x}: {}\n", error, text.empty() ? std::string_view("Unknown Error") : text);
    return false;
}

} // namespace ZQ::Windowing::WindowingDebugging
