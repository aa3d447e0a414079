// Fuzz harness of the windowing watchers as an inspecting panel uses them: on the simulated
// desktop, a shown main window with its controller, two monitors and a swap chain that resets its
// device at once. The first byte picks the moment of the run (everything in place, no main
// controller, a window that announced its destruction, no monitor tracked yet, a swap chain that
// went, a destroyed native window); every further line is a write, its first byte picking the
// writable watcher and the rest the value text. After each write the whole "Windowing" folder is
// read and listed.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "../tests/fake_swap_chain.hpp"
#include "cstdrq/rq_assert.hpp"
#include "cstdrq/watcher.hpp"
#include "platform/desktop.hpp"
#include "platform/win32.hpp"
#include "windowing/win32_window.hpp"
#include "windowing/windowing.hpp"
#include "windowing/windowing_watchers.hpp"
#include "windowing/windowing_winapi.hpp"

namespace {
using namespace ZQ::Windowing;
namespace win32 = platform::win32;
namespace desktop = platform::desktop;

Win32Window* g_window = nullptr;

win32::LRESULT procedure(win32::HWND hwnd, win32::UINT message, win32::WPARAM wParam, win32::LPARAM lParam) {
    if (g_window != nullptr && g_window->getWindowHandle() == hwnd)
        g_window->handleWindowsMessage(hwnd, message, wParam, lParam);
    return win32::DefWindowProcW(hwnd, message, wParam, lParam);
}

struct Lister : Watchers::WatcherVisitor {
    bool visit(Watchers::Mode, const std::string&, const std::string&, const std::string&,
               const Watchers::DisplayHint&) override {
        return true;
    }
};

void readEverything() {
    static const char* const paths[] = {
        "Windowing/Current Window Mode", "Windowing/Current Window Area",   "Windowing/Fullscreen Toggle Preference",
        "Windowing/Params[WINDOWED]  ",  "Windowing/Params[BORDERLESS]",    "Windowing/Params[FULLSCREEN]",
        "Windowing/Apply Window Mode",   "Windowing/Apply Window Settings", "Windowing/Borderless Behaviour",
        "Windowing/Window Handle",       "Windowing/Tracked Monitor[0]",    "Windowing/Tracked Monitor[1]",
    };
    for (const char* path : paths)
        Watchers::rootWatcher()->getAsString(nullptr, path);
    Lister lister;
    Watchers::rootWatcher()->visitChildren(nullptr, "Windowing", lister);
}

// The main window and its controller for one input, taken down in the order the program does.
class Scene {
public:
    explicit Scene(uint8_t moment) {
        desktop::resetForTesting();
        second_ =
            desktop::addMonitorForTesting(desktop::MonitorInfo{{1920, 0, 3840, 1080}, {1920, 0, 3840, 1040}, 144});
        win32::WNDCLASSEXW windowClass;
        windowClass.lpfnWndProc = &procedure;
        windowClass.lpszClassName = u"application";
        win32::RegisterClassExW(&windowClass);
        g_window = &window_;
        window_.createWindow(0x400000, u"application", u"main", win32::SW_SHOWNORMAL, ari::Rect(100, 100, 900, 700),
                             WindowFlags::HIDDEN);
        ari::Rect area(100, 100, 900, 700);
        window_.applyWindowGeometry(area, static_cast<WindowFlags>(0), false);
        window_.checkSizeMove();
        std::unique_ptr<WindowController> controller = createWindowController(window_);
        controller->attachSwapChainInterface(swapChain_);
        swapChain_.resetsDevice = true;
        ari::device::DisplayMode mode;
        mode.width_ = 1920;
        mode.height_ = 1080;
        mode.format_ = static_cast<ari::ResourceFormat>(2);
        swapChain_.fullscreenMode = DisplayMode(UniqueID(1, 2, 3, 4), 0, 0, mode);
        main_ = controller.get();
        // The scene before took its controller out of the slot, so this one is always published.
        RQ_ASSERT(setMainWindowController(std::move(controller)) == StepAnswer::DONE);
        static const bool registered = [this] {
            ZQ::WindowingWatchers::setupWindowingWatchers(*main_);
            addMonitors();
            for (int32_t index : {0, 1})
                ZQ::WindowingWatchers::addMonitorWatcher(*main_, index);
            return true;
        }();
        (void)registered;
        // Before the adapter outputs are tracked the controller is not initialised either.
        if (moment % 6 != 3) {
            addMonitors();
            main_->initialize(WindowedParams(window_.getClientArea(), false, false, -1), FullscreenParams(),
                              BorderlessParams());
        }
        switch (moment % 6) {
        case 1:
            aside_ = releaseMainWindowController();
            break;
        case 2:
            // The window object goes while the controller lives on; its destructor announces it.
            g_window = nullptr;
            windowObject_.reset();
            break;
        case 4:
            swapChain_.announceDestruction();
            break;
        case 5:
            window_.destroyWindow();
            break;
        default:
            break;
        }
    }
    ~Scene() {
        releaseMainWindowController().reset();
        aside_.reset();
        g_window = nullptr;
    }

private:
    void addMonitors() {
        MonitorTracker& tracker = main_->getMonitorTracker();
        if (tracker.getNumMonitors() != 0)
            return;
        ari::device::MonitorInfo info;
        WinAPI::updateMonitorInfo(static_cast<WinAPI::HMONITOR>(desktop::primaryMonitor()), info);
        tracker.addMonitor(info);
        WinAPI::updateMonitorInfo(static_cast<WinAPI::HMONITOR>(second_), info);
        tracker.addMonitor(info);
    }

    std::unique_ptr<Win32Window> windowObject_ = std::make_unique<Win32Window>();
    Win32Window& window_ = *windowObject_;
    windowing_test::FakeSwapChain swapChain_;
    WindowController* main_ = nullptr;
    desktop::MonitorHandle second_ = 0;
    std::unique_ptr<WindowController> aside_;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const Scene scene(data[0]);
    static const char* const writable[] = {"Windowing/Apply Window Mode", "Windowing/Apply Window Settings",
                                           "Windowing/Borderless Behaviour"};
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    readEverything();
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.empty())
            continue;
        const std::string value(line.substr(1));
        Watchers::rootWatcher()->setFromString(nullptr, writable[static_cast<uint8_t>(line[0]) % 3], value.c_str());
        readEverything();
    }
    return 0;
}
