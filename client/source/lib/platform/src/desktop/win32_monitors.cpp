// Window-system calls of the simulated desktop: device contexts, monitors and display settings,
// the run-time loaded DPI library, the system version and error texts.
#include <algorithm>
#include <cctype>

#include "desktop/desktop_state.hpp"

namespace platform::desktop::detail {
namespace {
// A device context is this base plus its window's handle, so no table of them is needed: window
// 0x10001 gives 0x40010001, and the screen (window 0) gives the base itself.
constexpr HDC kFirstDeviceContext = 0x40000000;
constexpr HMODULE kShcore = 0x7000;
constexpr HMODULE kUser32 = 0x7100;

// The size check comes first because std::equal reads as many characters from `b` as `a` has. The
// casts matter too: std::tolower is undefined for negative values other than EOF.
bool sameTextIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Applies the caller's default when the search found no monitor: 0 for MONITOR_DEFAULTTONULL,
// otherwise the primary monitor, or 0 if there is none. The nearest monitor is searched for by the
// callers beforehand. The caller holds the lock.
HMONITOR withDefault(Desktop& d, MonitorHandle found, DWORD flags) {
    if (found != 0 || d.monitors.empty() || flags == MONITOR_DEFAULTTONULL)
        return static_cast<HMONITOR>(found);
    return static_cast<HMONITOR>(d.monitors.front().handle);
}

HRESULT shcoreGetDpiForMonitor(HMONITOR monitor, MONITOR_DPI_TYPE type, UINT* x, UINT* y) {
    const auto handle = static_cast<MonitorHandle>(monitor);
    // Here and in the other functions call() must come before the lock is taken, since logging and
    // the failure check each lock the same mutex. It also means that calls with bad arguments are
    // still logged.
    if (call("GetDpiForMonitor", Hex{handle}, static_cast<std::int32_t>(type)))
        return E_INVALIDARG;
    Desktop& d = state();
    std::lock_guard<std::mutex> lock(d.mutex);
    const MonitorRecord* record = d.monitor(handle);
    if (record == nullptr || x == nullptr || y == nullptr || type < MDT_EFFECTIVE_DPI || type > MDT_RAW_DPI)
        return E_INVALIDARG;
    // Only a raw query can differ from the effective DPI, and only when the monitor has a raw
    // value: with dpi 144 and rawDpi 0, all three types report 144.
    const UINT dpi = type == MDT_RAW_DPI && record->info.rawDpi != 0 ? record->info.rawDpi : record->info.dpi;
    *x = dpi;
    *y = dpi;
    return S_OK;
}

HRESULT shcoreSetProcessDpiAwareness(PROCESS_DPI_AWARENESS value) {
    if (call("SetProcessDpiAwareness", static_cast<std::int32_t>(value)))
        return E_ACCESSDENIED;
    // A value out of range is refused before anything is stored, so a valid call can still follow.
    if (value < PROCESS_DPI_UNAWARE || value > PROCESS_PER_MONITOR_DPI_AWARE)
        return E_INVALIDARG;
    Desktop& d = state();
    std::lock_guard<std::mutex> lock(d.mutex);
    // The awareness can be set once per process.
    if (d.dpiAwareness >= 0)
        return E_ACCESSDENIED;
    d.dpiAwareness = value;
    return S_OK;
}

// Cuts the name so that a terminator always fits, and fills the rest of the array with zeros so
// that nothing of the caller's old contents remains.
void copyName(const std::u16string& name, WCHAR (&out)[CCHDEVICENAME]) {
    const std::size_t n = std::min<std::size_t>(name.size(), CCHDEVICENAME - 1);
    std::copy_n(name.begin(), n, out);
    std::fill(out + n, out + CCHDEVICENAME, u'\0');
}
} // namespace

bool applyDisplayMode(MonitorHandle monitor, std::uint32_t width, std::uint32_t height, std::uint32_t bitsPerPixel) {
    Desktop& d = state();
    std::lock_guard<std::mutex> lock(d.mutex);
    MonitorRecord* record = d.monitor(monitor);
    if (record == nullptr)
        return false;
    MonitorInfo& info = record->info;
    const MonitorInfo before = info;
    // The work area keeps what it left out at the right and bottom of the old mode.
    const std::int64_t rightCut = std::int64_t{info.area.right} - info.workArea.right;
    // The differences are taken in 64 bits, as the edges are 32-bit values whose difference could
    // overflow. With a 1080 high area and a work area ending at 1040 the cut is 40, so a 720 high
    // mode gets a work area ending at 680.
    const std::int64_t bottomCut = std::int64_t{info.area.bottom} - info.workArea.bottom;
    info.area = Rect::at(info.area.left, info.area.top, width, height);
    // In a mode smaller than the cut, the work area shrinks to nothing instead of having its right
    // edge left of its left one; the next line does the same for the height.
    info.workArea.right = std::max(info.workArea.left, clampedEdge(info.area.right - rightCut));
    info.workArea.bottom = std::max(info.workArea.top, clampedEdge(info.area.bottom - bottomCut));
    info.bitsPerPixel = bitsPerPixel;
    // Setting the mode a monitor already has returns false, and the callers then send no
    // WM_DISPLAYCHANGE.
    return !(before.area == info.area) || before.bitsPerPixel != info.bitsPerPixel;
}

void broadcast(UINT message, WPARAM wParam, LPARAM lParam) {
    std::vector<WindowHandle> targets;
    {
        Desktop& d = state();
        std::lock_guard<std::mutex> lock(d.mutex);
        // The handles are copied so that the lock can be released before a procedure runs.
        // Procedures may make or destroy windows meanwhile; a window made during the broadcast
        // does not get the message.
        targets = d.topLevelWindows();
    }
    for (WindowHandle target : targets)
        deliver(target, message, wParam, lParam);
}

void broadcastDisplayChange() {
    MonitorInfo primary;
    {
        Desktop& d = state();
        std::lock_guard<std::mutex> lock(d.mutex);
        if (d.monitors.empty())
            return;
        // Taken from the first monitor even when another one changed. The copy lets the lock go
        // before the broadcast, which takes it again.
        primary = d.monitors.front().info;
    }
    // The width is in the low word and the height in the high word: 1920 by 1080 gives 0x04380780.
    broadcast(WM_DISPLAYCHANGE, primary.bitsPerPixel,
              MAKELPARAM(static_cast<std::uint32_t>(primary.area.width()), primary.area.height()));
}
} // namespace platform::desktop::detail

namespace platform::win32 {
using namespace platform::desktop::detail;
using desktop::MonitorHandle;
using desktop::MonitorInfo;
using desktop::Rect;
using desktop::WindowHandle;

HDC GetDC(HWND hwnd) {
    if (call("GetDC", Hex{hwnd}))
        return 0;
    if (hwnd != 0 && !desktop::isWindow(hwnd)) {
        setLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return kFirstDeviceContext + hwnd;
}

int GetDeviceCaps(HDC dc, int index) {
    // call() stands first in the condition, so the query is logged even when the handle or the
    // index is then refused. The colour depth is the only capability answered.
    if (call("GetDeviceCaps", Hex{dc}, index) || dc < kFirstDeviceContext || index != BITSPIXEL)
        return 0;
    Desktop& d = state();
    std::lock_guard<std::mutex> lock(d.mutex);
    // Subtracting the base undoes the sum made by GetDC and gives the window back.
    const MonitorRecord* record = d.monitor(d.monitorForWindow(dc - kFirstDeviceContext, true));
    return record == nullptr ? 0 : static_cast<int>(record->info.bitsPerPixel);
}

int ReleaseDC(HWND hwnd, HDC dc) {
    if (call("ReleaseDC", Hex{hwnd}, Hex{dc}))
        return 0;
    // Open device contexts are not recorded, so the check is only that this handle is the one
    // GetDC gives for this window.
    return dc == kFirstDeviceContext + hwnd ? 1 : 0;
}

HBRUSH CreateSolidBrush(COLORREF color) {
    if (call("CreateSolidBrush", Hex{color}))
        return 0;
    // The colour is part of the handle, and the base keeps the handle of a black brush (colour 0)
    // from being 0, which means failure.
    return 0x50000000 + color;
}

int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
    // A null rectangle is logged as four zeros, so the line is written before the arguments are
    // checked. Nothing is painted: the call only validates and reports.
    if (call("FillRect", Hex{dc}, rect != nullptr ? rect->left : 0, rect != nullptr ? rect->top : 0,
             rect != nullptr ? rect->right : 0, rect != nullptr ? rect->bottom : 0, Hex{brush}))
        return 0;
    if (dc < kFirstDeviceContext || rect == nullptr || brush == 0) {
        setLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return 1;
}

HMONITOR MonitorFromRect(const RECT* rect, DWORD flags) {
    if (call("MonitorFromRect", rect != nullptr ? rect->left : 0, rect != nullptr ? rect->top : 0,
             rect != nullptr ? rect->right : 0, rect != nullptr ? rect->bottom : 0, flags))
        return HMONITOR{};
    Desktop& d = state();
    std::lock_guard<std::mutex> lock(d.mutex);
    // Without a rectangle there is nothing to search with, so withDefault alone decides the
    // result.
    const MonitorHandle found = rect == nullptr ? 0 : d.monitorForRect(*rect, flags == MONITOR_DEFAULTTONEAREST);
    return withDefault(d, found, flags);
}

HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags) {
    if (call("MonitorFromWindow", Hex{hwnd}, flags))
        return HMONITOR{};
    Desktop& d = state();
    std::lock_guard<std::mutex> lock(d.mutex);
    return withDefault(d, d.monitorForWindow(hwnd, flags == MONITOR_DEFAULTTONEAREST), flags);
}

HMONITOR MonitorFromPoint(POINT point, DWORD flags) {
    if (call("MonitorFromPoint", point.x, point.y, flags))
        return HMONITOR{};
    Desktop& d = state();
    std::lock_guard<std::mutex> lock(d.mutex);
    // The point becomes a rectangle of one pixel so that the shared-area search can be used. Where
    // one monitor ends at x = 1920 and the next begins there, the point 1920 covers 1920 to 1921
    // and belongs to the second.
    const Rect pixel = Rect::at(point.x, point.y, 1, 1);
    return withDefault(d, d.monitorForRect(pixel, flags == MONITOR_DEFAULTTONEAREST), flags);
}

BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info) {
    if (call("GetMonitorInfoW", Hex{static_cast<std::uint64_t>(monitor)}))
        return FALSE;
    // The caller sets cbSize beforehand, and it tells which of the two structures was passed.
    if (info == nullptr || (info->cbSize != sizeof(MONITORINFO) && info->cbSize != sizeof(MONITORINFOEXW))) {
        setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Desktop& d = state();
    std::lock_guard<std::mutex> lock(d.mutex);
    const MonitorRecord* record = d.monitor(static_cast<MonitorHandle>(monitor));
    if (record == nullptr) {
        // The lock is held here, so setLastError must not take the desktop's mutex.
        setLastError(ERROR_INVALID_MONITOR_HANDLE);
        return FALSE;
    }
    info->rcMonitor = record->info.area;
    info->rcWork = record->info.workArea;
    // Being primary is a matter of position: the record is compared by address with the first in
    // the list.
    info->dwFlags = record == &d.monitors.front() ? MONITORINFOF_PRIMARY : 0;
    // The downcast is valid only because cbSize says that the caller's structure is the larger one
    // with room for the name.
    if (info->cbSize == sizeof(MONITORINFOEXW))
        copyName(record->info.deviceName, static_cast<MONITORINFOEXW*>(info)->szDevice);
    return TRUE;
}

BOOL EnumDisplaySettingsW(const WCHAR* deviceName, DWORD modeNumber, DEVMODEW* mode) {
    const std::u16string_view name = deviceName != nullptr ? deviceName : u"";
    if (call("EnumDisplaySettingsW", name, static_cast<std::int32_t>(modeNumber)))
        return FALSE;
    // Only the current and the registry settings can be asked for; a mode index, as used to list
    // the modes of a display, fails.
    if (mode == nullptr || mode->dmSize != sizeof(DEVMODEW) ||
        (modeNumber != ENUM_CURRENT_SETTINGS && modeNumber != ENUM_REGISTRY_SETTINGS)) {
        setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Desktop& d = state();
    std::lock_guard<std::mutex> lock(d.mutex);
    const MonitorRecord* record = nullptr;
    // Without a device name the primary monitor is chosen. Names are compared exactly, case
    // included, and with duplicates the last match wins as the loop does not stop.
    for (const MonitorRecord& candidate : d.monitors)
        if (deviceName == nullptr ? &candidate == &d.monitors.front() : candidate.info.deviceName == name)
            record = &candidate;
    if (record == nullptr) {
        setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const MonitorInfo& info = modeNumber == ENUM_CURRENT_SETTINGS ? record->info : record->registry;
    copyName(info.deviceName, mode->dmDeviceName);
    // The orientation is filled in below in either case, so callers must test
    // DM_DISPLAYORIENTATION to know whether the monitor reports it.
    mode->dmFields = DM_POSITION | DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFREQUENCY |
                     (info.orientationReported ? DM_DISPLAYORIENTATION : 0);
    mode->dmPosition = POINTL{info.area.left, info.area.top};
    mode->dmDisplayOrientation = info.orientation;
    mode->dmBitsPerPel = info.bitsPerPixel;
    mode->dmPelsWidth = static_cast<DWORD>(info.area.width());
    mode->dmPelsHeight = static_cast<DWORD>(info.area.height());
    mode->dmDisplayFrequency = info.frequency;
    return TRUE;
}

LONG ChangeDisplaySettingsExW(const WCHAR* deviceName, DEVMODEW* mode, HWND hwnd, DWORD flags, void* param) {
    (void)hwnd;
    (void)param;
    const std::u16string_view name = deviceName != nullptr ? deviceName : u"";
    if (call("ChangeDisplaySettingsExW", name, Hex{flags}))
        return DISP_CHANGE_FAILED;
    // The work has two phases: the wanted modes are collected under the lock, then applied without
    // it, because applyDisplayMode and the broadcast lock for themselves.
    std::vector<std::pair<MonitorHandle, MonitorInfo>> targets;
    {
        Desktop& d = state();
        std::lock_guard<std::mutex> lock(d.mutex);
        if (d.displaySettingsResult != DISP_CHANGE_SUCCESSFUL)
            return d.displaySettingsResult;
        for (const MonitorRecord& record : d.monitors) {
            const bool named = deviceName == nullptr ? &record == &d.monitors.front() : record.info.deviceName == name;
            if (mode == nullptr) {
                // No mode: every monitor goes back to the mode of the registry.
                targets.emplace_back(record.handle, record.registry);
            } else if (named) {
                MonitorInfo wanted = record.info;
                // The size and depth are taken without looking at dmFields, and dmPosition is not
                // used: the monitor keeps its top-left corner.
                wanted.area = Rect::at(wanted.area.left, wanted.area.top, mode->dmPelsWidth, mode->dmPelsHeight);
                wanted.bitsPerPixel = mode->dmBitsPerPel;
                targets.emplace_back(record.handle, wanted);
            }
        }
        // Counts each reset that gets this far, even one that finds every monitor already in its
        // registry mode.
        if (mode == nullptr)
            ++d.displaySettingsResets;
    }
    bool changed = false;
    // applyDisplayMode stands left of the || so that it runs for every target; the other way
    // round, the first change would skip the rest. One message follows, however many monitors
    // changed.
    for (const auto& [handle, info] : targets)
        changed = applyDisplayMode(handle, static_cast<std::uint32_t>(info.area.width()),
                                   static_cast<std::uint32_t>(info.area.height()), info.bitsPerPixel) ||
                  changed;
    if (changed)
        broadcastDisplayChange();
    return DISP_CHANGE_SUCCESSFUL;
}

HMODULE LoadLibraryA(const char* name) {
    const std::string_view text = name != nullptr ? name : "";
    if (call("LoadLibraryA", text))
        return 0;
    const desktop::DpiFunctions offered = desktop::dpiFunctions();
    // Library names are compared without case, as Windows does for file names; the function names
    // in GetProcAddress must match exactly.
    if (sameTextIgnoringCase(text, "Shcore.dll") && offered.shcoreLoads)
        return kShcore;
    if (sameTextIgnoringCase(text, "User32.dll") && offered.user32Loads)
        return kUser32;
    setLastError(ERROR_MOD_NOT_FOUND);
    return 0;
}

// A function is found only in the library that offers it and only while the test's DpiFunctions
// enable it. The caller has to cast the result back to the function's own signature before calling
// it.
FARPROC GetProcAddress(HMODULE module, const char* name) {
    const std::string_view text = name != nullptr ? name : "";
    if (call("GetProcAddress", Hex{module}, text))
        return nullptr;
    const desktop::DpiFunctions offered = desktop::dpiFunctions();
    if (module == kShcore && text == "GetDpiForMonitor" && offered.getDpiForMonitor)
        return reinterpret_cast<FARPROC>(&shcoreGetDpiForMonitor);
    if (module == kShcore && text == "SetProcessDpiAwareness" && offered.setProcessDpiAwareness)
        return reinterpret_cast<FARPROC>(&shcoreSetProcessDpiAwareness);
    setLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
}

namespace {
// The condition slot of a version field: the position of its type bit.
int conditionSlot(DWORD typeBit) {
    // The shifts needed to bring the bit down to position 0 are counted: 0x20 takes five, so its
    // slot is 5.
    int slot = 0;
    while (typeBit > 1) {
        typeBit >>= 1;
        ++slot;
    }
    return slot;
}
} // namespace

std::uint64_t VerSetConditionMask(std::uint64_t conditionMask, DWORD typeMask, BYTE condition) {
    // Each slot is three bits wide, so VER_GREATER_EQUAL (3) for the major version (bit 0x2, slot
    // 1) adds 3 << 3 = 0x18. Bits are only added, so setting a slot again with another condition
    // mixes the two. The test for 0 ends the loop when the bit is shifted out.
    for (DWORD bit = 1; bit != 0 && bit <= typeMask; bit <<= 1)
        if ((typeMask & bit) != 0)
            conditionMask |= static_cast<std::uint64_t>(condition & 7) << (conditionSlot(bit) * 3);
    return conditionMask;
}

BOOL VerifyVersionInfoW(OSVERSIONINFOEXW* versionInfo, DWORD typeMask, std::uint64_t conditionMask) {
    if (call("VerifyVersionInfoW", versionInfo != nullptr ? versionInfo->dwMajorVersion : 0,
             versionInfo != nullptr ? versionInfo->dwMinorVersion : 0,
             versionInfo != nullptr ? versionInfo->wServicePackMajor : 0, Hex{typeMask}))
        return FALSE;
    // Only "at least this version" over major, minor and service pack is known here: the three
    // fields compared in that order, as one version number.
    const DWORD known = VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR;
    // A null structure, an empty mask or a field other than the three is refused here, which also
    // makes the reads of versionInfo further down valid.
    bool supported = versionInfo != nullptr && typeMask != 0 && (typeMask & ~known) == 0;
    for (DWORD bit : {VER_MAJORVERSION, VER_MINORVERSION, VER_SERVICEPACKMAJOR})
        if ((typeMask & bit) != 0 && ((conditionMask >> (conditionSlot(bit) * 3)) & 7) != VER_GREATER_EQUAL)
            supported = false;
    if (!supported) {
        setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::uint32_t system[3];
    {
        Desktop& d = state();
        std::lock_guard<std::mutex> lock(d.mutex);
        std::copy_n(d.version, 3, system);
    }
    const std::uint32_t wanted[3] = {versionInfo->dwMajorVersion, versionInfo->dwMinorVersion,
                                     versionInfo->wServicePackMajor};
    const DWORD bits[3] = {VER_MAJORVERSION, VER_MINORVERSION, VER_SERVICEPACKMAJOR};
    // The first field that is asked for and differs decides. A 10.0 system asked for 6.3 passes at
    // the major version without its minor 0 being held against 3; asked for 10.0 with service pack
    // 1, it fails at the last field if it has none. Equality throughout passes.
    for (int i = 0; i < 3; ++i) {
        if ((typeMask & bits[i]) == 0 || system[i] == wanted[i])
            continue;
        if (system[i] > wanted[i])
            return TRUE;
        setLastError(ERROR_OLD_WIN_VERSION);
        return FALSE;
    }
    return TRUE;
}

// The views refer to string literals and so stay valid. An error not listed gives an empty view,
// which callers have to expect.
std::string_view errorText(DWORD error) {
    switch (error) {
    case ERROR_SUCCESS:
        return "The operation completed successfully.";
    case ERROR_ACCESS_DENIED:
        return "Access is denied.";
    case ERROR_INVALID_PARAMETER:
        return "The parameter is incorrect.";
    case ERROR_MOD_NOT_FOUND:
        return "The specified module could not be found.";
    case ERROR_PROC_NOT_FOUND:
        return "The specified procedure could not be found.";
    case ERROR_OLD_WIN_VERSION:
        return "The specified program requires a newer version of Windows.";
    case ERROR_INVALID_WINDOW_HANDLE:
        return "Invalid window handle.";
    case ERROR_CLASS_DOES_NOT_EXIST:
        return "Class does not exist.";
    case ERROR_INVALID_MONITOR_HANDLE:
        return "Invalid monitor handle.";
    default:
        return {};
    }
}
} // namespace platform::win32
