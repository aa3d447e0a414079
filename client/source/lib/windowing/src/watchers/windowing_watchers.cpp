#include "windowing/windowing_watchers.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "cstdrq/watcher.hpp"
#include "platform/ends_at_exit.hpp"
#include "windowing/windowing.hpp"
#include "windowing/windowing_debugging.hpp"
#include "xj/logger.hpp"
#include "xj/string_builder.hpp"

namespace ZQ::WindowingWatchers {

using namespace ZQ::Windowing;

namespace {

// Its end is its watcher link's: the link waits for the reads and writes under way and cuts off
// a reader that still holds one of the holder's watchers.
RQ_ENDS_AT_EXIT(WatchersHolder s_holder);
std::atomic<bool> s_needsSetupWindowWatchers{true};

constexpr ModeChangeFlags NO_FLAGS = static_cast<ModeChangeFlags>(0);
constexpr int32_t NUM_MONITOR_WATCHERS = 4;
// The largest width or height the settings text may ask for: the window system reports client sizes
// in 16 bits, and larger sizes overflow the frame arithmetic on the way to the window.
constexpr int32_t MAX_SETTINGS_SIZE = 65535;

// How long a reader on another thread waits for the main thread to answer its read.
constexpr std::chrono::milliseconds READ_WAIT{500};

// A getter's text, kept on the reading thread until the same getter runs again there: readers on
// different threads never share one.
template <size_t Capacity>
struct TextBuffer {
    char text[Capacity] = {};
    XJ::StringBuilder restart() { return XJ::StringBuilder(text); }
    const char* keep(const std::string& value) {
        restart().append(value.c_str());
        return text;
    }
};

thread_local TextBuffer<192> t_trackedMonitorTexts[NUM_MONITOR_WATCHERS];
thread_local TextBuffer<128> t_currentWindowAreaText;
thread_local TextBuffer<128> t_windowedParamsText;
thread_local TextBuffer<128> t_borderlessParamsText;
thread_local TextBuffer<128> t_fullscreenParamsText;
thread_local TextBuffer<32> t_windowHandleText; // also holds the longest text in angle brackets
thread_local TextBuffer<32> t_currentWindowModeText;
thread_local TextBuffer<32> t_fullscreenTogglePreferenceText;

ZQ::LogSourceLoc watcherSite(int line, const char* function) {
    return ZQ::LogSourceLoc{__FILE__, line, function, "Other"};
}

void requireMainController(WindowController& windowController) {
    const MainControllerBorrow main = borrowMainWindowController();
    RQ_ASSERT(main.get() == &windowController);
}

// What a watcher found when it went for the controller: the controller, or the text that names
// what is missing.
struct Reach {
    WindowController* controller = nullptr;
    const char* missing = nullptr;
};

// The watchers stay registered for the whole run, while the main window controller has ordinary
// moments in which it cannot answer them: before it exists and after the main window is taken
// down, after its window announced its destruction, and before the renderer has added the adapter
// outputs to its tracker. A write also needs the native window and the swap-chain interface that
// carry out a mode change. Every getter and setter reaches the controller it holds through this one
// check.
Reach reachController(WindowController* held, bool toWrite) {
    if (held == nullptr)
        return {nullptr, "<no main window controller>"};
    WindowController& controller = *held;
    if (toWrite ? controller.liveWindow() == nullptr : !controller.hasWindow())
        return {nullptr, "<no window>"};
    if (controller.getMonitorTracker().getNumMonitors() == 0)
        return {nullptr, "<no monitor>"};
    if (toWrite && !controller.hasSwapChainInterface())
        return {nullptr, "<no swap chain>"};
    return {&controller, nullptr};
}

// The answer of a read handed to the main thread: set there, or left empty when the read is dropped
// unrun (its controller was taken out first), which also wakes the reader.
template <typename Value>
class ReadAnswer {
public:
    void set(Value value) {
        const std::lock_guard lock(lock_);
        value_ = std::move(value);
        done_ = true;
        answered_.notify_all();
    }
    void drop() {
        const std::lock_guard lock(lock_);
        done_ = true;
        answered_.notify_all();
    }
    // The value, `missing` when the read was dropped, or `busy` when the main thread did not come to
    // it in time.
    Value wait(Value missing, Value busy) {
        std::unique_lock lock(lock_);
        if (!answered_.wait_for(lock, READ_WAIT, [this] { return done_; }))
            return busy;
        return value_.has_value() ? std::move(*value_) : std::move(missing);
    }

private:
    std::mutex lock_;
    std::condition_variable answered_;
    bool done_ = false;
    std::optional<Value> value_;
};

// Held by every copy of a queued read: when the last goes (run or dropped), the reader is woken.
template <typename Value>
class ReadTicket {
public:
    explicit ReadTicket(std::shared_ptr<ReadAnswer<Value>> answer) : answer_(std::move(answer)) {}
    ReadTicket(const ReadTicket&) = delete;
    ReadTicket& operator=(const ReadTicket&) = delete;
    ~ReadTicket() { answer_->drop(); }
    void set(Value value) const { answer_->set(std::move(value)); }

private:
    std::shared_ptr<ReadAnswer<Value>> answer_;
};

// A getter's value (a text, or a number), or what stands for it while there is none to read: the
// text that names what is missing, or -1 for a number. Every read takes the controller's change
// road, the road its writers take: the main thread reads at once; any other thread hands the read
// to the main thread's next frame start and waits (a bounded time) for the copied value, so that no
// state of the controller, its tracker or its window is read while the main thread writes it.
template <typename Read>
auto readController(Read read) -> decltype(read(std::declval<WindowController&>())) {
    using Value = decltype(read(std::declval<WindowController&>()));
    const auto missing = [](const char* text) {
        if constexpr (std::is_integral_v<Value>)
            return Value{-1};
        else
            return Value{text};
    };
    auto answer = std::make_shared<ReadAnswer<Value>>();
    auto ticket = std::make_shared<const ReadTicket<Value>>(answer);
    const ChangeAnswer asked = changeMainWindowController([ticket, read, missing](WindowController& held) {
        const Reach reach = reachController(&held, false);
        ticket->set(reach.controller != nullptr ? read(*reach.controller) : missing(reach.missing));
    });
    ticket.reset();
    switch (asked) {
    case ChangeAnswer::APPLIED:
    case ChangeAnswer::SCHEDULED:
        return answer->wait(missing("<no main window controller>"), missing("<main thread busy>"));
    case ChangeAnswer::NO_CONTROLLER:
        return missing("<no main window controller>");
    case ChangeAnswer::REFUSED:
        return missing("<main thread busy>");
    }
    return missing("<main thread busy>");
}

// A setter's change, made only when the controller can carry it out; otherwise nothing happens.
// It takes the controller's change road: made at once on the main thread, and from any other
// thread handed to the main thread for its next frame start, where the controller of that moment
// is checked again.
template <typename Write>
void writeController(const char* function, Write write) {
    const ChangeAnswer answer = changeMainWindowController([write](WindowController& held) {
        const Reach reach = reachController(&held, true);
        if (reach.controller != nullptr)
            write(*reach.controller);
    });
    switch (answer) {
    case ChangeAnswer::APPLIED:
    case ChangeAnswer::NO_CONTROLLER:
    case ChangeAnswer::REFUSED:
        return;
    case ChangeAnswer::SCHEDULED:
        ZQ::logPrintf(getAppLogger(), watcherSite(__LINE__, function), ZQ::LogLevel::INFO,
                      "ZQ::WindowingWatchers::WatchersHolder::%s: scheduled for the main thread's next frame\n",
                      function);
        return;
    }
}

// A text built on the main thread in a buffer of its own, copied out for the reader.
template <size_t Capacity, typename Fill>
std::string builtText(Fill fill) {
    char text[Capacity] = {};
    XJ::StringBuilder out(text);
    fill(out);
    return text;
}

std::string trackedMonitorText(WindowController& controller, int32_t monitorIndex) {
    return builtText<192>([&](XJ::StringBuilder& out) {
        const MonitorTracker& tracker = controller.getMonitorTracker();
        if (tracker.isValidMonitorIndex(monitorIndex))
            WindowingDebugging::formatMonitorInfo(out, tracker.getMonitorInfo(monitorIndex));
        else
            out.append("<disconnected>");
    });
}

template <typename State>
std::string describeState(const State& state) {
    return builtText<128>([&](XJ::StringBuilder& out) { state.describe(out, false); });
}

// The C library's decimal reading of one field, and whether the field may stand: a value of 0
// only from a field that starts with '0', and never a value outside 32 bits (which would wrap).
bool readField(std::string_view settings, size_t begin, size_t end, int32_t& value) {
    char field[32] = {};
    const size_t length = end - begin;
    std::memcpy(field, settings.data() + begin, length);
    const long read = std::strtol(field, nullptr, 10);
    if (read < INT32_MIN || read > INT32_MAX)
        return false;
    value = static_cast<int32_t>(read);
    return value != 0 || field[0] == '0';
}

// A read-only text watcher; the reference that registration hands back is dropped.
void addTextWatcher(const char* path, WatchersHolder& holder, const Watchers::WatcherLink& link,
                    const char* (WatchersHolder::*getter)() const, const char* comment) {
    Watchers::addMemberWatcher<const char*, WatchersHolder, const char*>(path, holder, link, getter, nullptr, comment);
}

std::string settingsShortDesc(WindowController& controller) {
    const WindowMode mode = controller.getCurrentWindowMode();
    // The watchers reach the controller only while a monitor is tracked, so there is always one here.
    const int32_t monitor = controller.getCurrentState()
                                .getMonitorPreference()
                                .closestMonitorIndex(controller)
                                .value_or(WindowDesc::NO_MONITOR);
    const ari::Rect area = controller.getCurrentClientArea();
    const bool wholeMonitor = mode == WindowMode::BORDERLESS &&
                              controller.getBorderlessState().getParams().behaviour_ == BorderlessBehaviour::FULLSCREEN;
    return builtText<32>([&](XJ::StringBuilder& out) {
        out.appendf("%d|%d:%dx%d", static_cast<int>(mode), monitor, wholeMonitor ? 0 : area.getWidth(),
                    wholeMonitor ? 0 : area.getHeight());
    });
}

void applySettingsShortDesc(WindowController& controller, const std::string& settings) {
    const std::string_view text(settings.c_str()); // up to the first zero, as the C functions read it
    if (text.size() >= 32)
        return;
    const size_t bar = text.find('|');
    const size_t colon = text.find(':');
    const size_t x = text.find('x');
    if (bar != 1 || colon != 3 || x == std::string_view::npos || x < 5 || x + 1 == text.size())
        return;
    int32_t modeNumber = 0;
    int32_t monitor = 0;
    int32_t width = 0;
    int32_t height = 0;
    if (!readField(text, 0, 1, modeNumber) || !readField(text, 2, 3, monitor) || !readField(text, 4, x, width) ||
        !readField(text, x + 1, text.size(), height))
        return;
    if (modeNumber < 0 || modeNumber >= 3 || !controller.getMonitorTracker().isValidMonitorIndex(monitor))
        return;
    const WindowMode mode = static_cast<WindowMode>(modeNumber);

    // Sizes the mode cannot use are refused before they reach the controller: a windowed area and an
    // exclusive display mode need a positive size; borderless takes 0 as the whole monitor.
    const bool zeroAllowed = mode == WindowMode::BORDERLESS;
    if (width > MAX_SETTINGS_SIZE || height > MAX_SETTINGS_SIZE) {
        ZQ::logPrintf(getAppLogger(), watcherSite(__LINE__, __func__), ZQ::LogLevel::ERROR,
                      "ZQ::WindowingWatchers::WatchersHolder::setWindowModeSettingsShortDesc: refused %s: width and "
                      "height are at most %d\n",
                      settings.c_str(), MAX_SETTINGS_SIZE);
        return;
    }
    if (width < 0 || height < 0 || (!zeroAllowed && (width == 0 || height == 0))) {
        ZQ::logPrintf(getAppLogger(), watcherSite(__LINE__, __func__), ZQ::LogLevel::ERROR,
                      "ZQ::WindowingWatchers::WatchersHolder::setWindowModeSettingsShortDesc: refused %s: %s needs a "
                      "%s width and height\n",
                      settings.c_str(), getWindowModeName(mode), zeroAllowed ? "non-negative" : "positive");
        return;
    }

    // The settings in force are not applied again. A windowed size is a restored one: a maximised or
    // minimised window is never already at it, whatever its restored size.
    const ari::Rect current = controller.getCurrentClientArea();
    const WindowedParams& windowed = controller.getWindowedState().getParams();
    const bool sizeInForce = mode != WindowMode::WINDOWED || (!windowed.maximized_ && !windowed.minimized_);
    if (mode == controller.getCurrentWindowMode() && sizeInForce && width == current.getWidth() &&
        height == current.getHeight() && monitor == controller.getMonitorIndex(mode))
        return;
    ZQ::logPrintf(getAppLogger(), watcherSite(__LINE__, __func__), ZQ::LogLevel::INFO,
                  "ZQ::WindowingWatchers::WatchersHolder::setWindowModeSettingsShortDesc: applying watcher settings "
                  "from user string: %s -> %s: %dx%d, monitorIndex %d",
                  settings.c_str(), getWindowModeName(mode), width, height, monitor);
    if (mode == WindowMode::EXCLUSIVE_FULLSCREEN &&
        monitor != controller.getFullscreenState().getMonitorPreference().closestMonitorIndex(controller))
        ZQ::logMessage(getAppLogger(), watcherSite(__LINE__, __func__), ZQ::LogLevel::INFO,
                       "ZQ::WindowingWatchers::WatchersHolder::setWindowModeSettingsShortDesc: Exclusive fullscreen "
                       "monitor change requires restart.\n");
    controller.setMonitorIndex(mode, static_cast<uint32_t>(monitor));
    switch (mode) {
    case WindowMode::WINDOWED:
        controller.transitionToRestoredWindowedStateAndResize(width, height);
        break;
    case WindowMode::EXCLUSIVE_FULLSCREEN: {
        DisplayMode displayMode = controller.swapChainInterface().getExclusiveFullscreenDisplayMode();
        displayMode.deviceMode_.width_ = static_cast<uint32_t>(width);
        displayMode.deviceMode_.height_ = static_cast<uint32_t>(height);
        controller.applyExclusiveFullscreenMode(displayMode, NO_FLAGS);
        break;
    }
    case WindowMode::BORDERLESS:
        controller.setBorderlessParams(width != 0 && height != 0 ? borderlessFixedSizeParams(width, height, -1)
                                                                 : borderlessFullscreenParams(-1));
        controller.applyWindowMode(WindowMode::BORDERLESS, NO_FLAGS);
        break;
    }
}

void applyBorderlessBehaviour(WindowController& controller, int32_t behaviour) {
    if (static_cast<uint32_t>(behaviour) > 3u)
        return;
    const BorderlessParams params = controller.getBorderlessState().getParams();
    const BorderlessBehaviour wanted = static_cast<BorderlessBehaviour>(behaviour);
    if (wanted == params.behaviour_)
        return;
    const ari::Rect& windowedArea = controller.getWindowedState().getParams().clientArea_;
    ari::Rect kept = params.clientArea_;
    if (params.behaviour_ != BorderlessBehaviour::WINDOWED_UNCONSTRAINED &&
        (kept.getWidth() == 0 || kept.getHeight() == 0))
        kept = windowedArea;
    const int32_t preference =
        params.monitorPreference_.containsPreference() ? params.monitorPreference_.getPreferredMonitorIndex() : -1;
    // The two windowed behaviours need an area of positive size; the windowed state may have none.
    const ari::Rect& sized = wanted == BorderlessBehaviour::WINDOWED_FIXED_SIZE ? kept : windowedArea;
    if ((wanted == BorderlessBehaviour::WINDOWED_FIXED_SIZE || wanted == BorderlessBehaviour::WINDOWED_UNCONSTRAINED) &&
        (sized.getWidth() <= 0 || sized.getHeight() <= 0)) {
        ZQ::logPrintf(getAppLogger(), watcherSite(__LINE__, __func__), ZQ::LogLevel::ERROR,
                      "ZQ::WindowingWatchers::WatchersHolder::setBorderlessBehaviourInteger: refused %s: no client "
                      "area of positive size to take\n",
                      getBorderlessBehaviourName(wanted));
        return;
    }
    BorderlessParams next;
    switch (wanted) {
    case BorderlessBehaviour::FULLSCREEN:
        next = borderlessFullscreenParams(preference);
        break;
    case BorderlessBehaviour::WINDOWED_FIXED_SIZE:
        next = borderlessFixedSizeParams(kept.getWidth(), kept.getHeight(), preference);
        break;
    case BorderlessBehaviour::WINDOWED_UNCONSTRAINED:
        next = borderlessUnconstrainedParams(windowedArea);
        break;
    case BorderlessBehaviour::WORKAREA_MAXIMIZED:
        next = borderlessWorkAreaMaximizedParams(preference);
        break;
    }
    controller.setBorderlessParams(next);
    if (controller.isBorderless())
        controller.applyWindowMode(WindowMode::BORDERLESS, NO_FLAGS);
}

} // namespace

void setupWindowingWatchers(WindowController& windowController) {
    ZQ_GUARD;
    requireMainController(windowController);
    RQ_ASSERT(s_needsSetupWindowWatchers.exchange(false));
    s_holder.setupWindowingWatchers();
}

bool windowingWatchersAreSetUp() { return !s_needsSetupWindowWatchers.load(); }

void addMonitorWatcher(WindowController& windowController, int32_t monitorIndex) {
    ZQ_GUARD;
    requireMainController(windowController);
    RQ_ASSERT(!s_needsSetupWindowWatchers);
    s_holder.addMonitorWatcher(monitorIndex);
}

void WatchersHolder::setupWindowingWatchers() {
    ZQ_GUARD;
    using H = WatchersHolder;
    addTextWatcher("Windowing/Current Window Mode", *this, m_link, &H::getCurrentWindowModeText,
                   "The current presentation mode of the window.");
    addTextWatcher("Windowing/Current Window Area", *this, m_link, &H::getCurrentWindowAreaText,
                   "The current client area of the window.");
    addTextWatcher(
        "Windowing/Fullscreen Toggle Preference", *this, m_link, &H::getFullscreenTogglePreferenceText,
        "The preferred window mode to use when the user wants to toggle to fullscreen (e.g. with alt+enter).");
    addTextWatcher("Windowing/Params[WINDOWED]  ", *this, m_link, &H::getWindowedParamsText,
                   "The parameters for WINDOWED mode.");
    addTextWatcher(
        "Windowing/Params[BORDERLESS]", *this, m_link, &H::getBorderlessParamsText,
        "The parameters for BORDERLESS mode. Some params are always zero for some borderless behaviours, since they "
        "are not required to calculate final applied state.");
    addTextWatcher("Windowing/Params[FULLSCREEN]", *this, m_link, &H::getFullscreenParamsText,
                   "The parameters for FULLSCREEN mode.");

    const WindowMode modes[] = {WindowMode::WINDOWED, WindowMode::EXCLUSIVE_FULLSCREEN, WindowMode::BORDERLESS};
    char comment[256];
    XJ::StringBuilder modeComment(comment);
    modeComment.append("Set the main window's mode");
    for (const WindowMode mode : modes)
        modeComment.appendf(", %d=%s", static_cast<int>(mode), getWindowModeName(mode));
    modeComment.append(", use -1 to force a device reset on the current mode.");
    Watchers::addMemberWatcher<int32_t, H>("Windowing/Apply Window Mode", *this, m_link, &H::getWindowModeInteger,
                                           &H::setWindowModeInteger, comment);

    XJ::StringBuilder settingsComment(comment);
    settingsComment.append("Set the main window's settings 'Mode|Monitor:WidthxHeight' e.g. '2|0:1024x768'. Modes:");
    for (const WindowMode mode : modes)
        settingsComment.appendf(", %d=%s", static_cast<int>(mode), getWindowModeName(mode));
    Watchers::addMemberWatcher<std::string, H>("Windowing/Apply Window Settings", *this, m_link,
                                               &H::getWindowModeSettingsShortDesc, &H::setWindowModeSettingsShortDesc,
                                               comment);

    XJ::StringBuilder behaviourComment(comment);
    behaviourComment.append("Set the main window's borderless behaviour");
    for (int behaviour = 0; behaviour < 4; ++behaviour)
        behaviourComment.appendf(", %d=%s", behaviour,
                                 getBorderlessBehaviourName(static_cast<BorderlessBehaviour>(behaviour)));
    Watchers::addMemberWatcher<int32_t, H>("Windowing/Borderless Behaviour", *this, m_link,
                                           &H::getBorderlessBehaviourInteger, &H::setBorderlessBehaviourInteger,
                                           comment);

    addTextWatcher("Windowing/Window Handle", *this, m_link, &H::getWindowHandleText,
                   "The native window handle of the main window.");
}

void WatchersHolder::addMonitorWatcher(int32_t monitorIndex) {
    ZQ_GUARD;
    const MainControllerBorrow held = borrowMainWindowController();
    if (!held || !held->getMonitorTracker().isValidMonitorIndex(monitorIndex) ||
        static_cast<uint32_t>(monitorIndex) >= static_cast<uint32_t>(NUM_MONITOR_WATCHERS))
        return;
    using Getter = const char* (WatchersHolder::*)() const;
    constexpr Getter getters[NUM_MONITOR_WATCHERS] = {
        &WatchersHolder::getTrackedMonitorText0, &WatchersHolder::getTrackedMonitorText1,
        &WatchersHolder::getTrackedMonitorText2, &WatchersHolder::getTrackedMonitorText3};
    char path[128];
    XJ::StringBuilder(path).appendf("Windowing/Tracked Monitor[%d]", monitorIndex);
    char comment[128];
    XJ::StringBuilder(comment).appendf("Monitor information for connected monitor %d", monitorIndex);
    addTextWatcher(path, *this, m_link, getters[monitorIndex], comment);
}

const char* WatchersHolder::getCurrentWindowModeText() const {
    return t_currentWindowModeText.keep(
        readController([](WindowController& c) { return std::string(getWindowModeName(c.getCurrentWindowMode())); }));
}

const char* WatchersHolder::getCurrentWindowAreaText() const {
    return t_currentWindowAreaText.keep(readController([](WindowController& c) {
        return builtText<128>(
            [&](XJ::StringBuilder& out) { WindowingDebugging::formatRect(out, c.getWindowClientArea()); });
    }));
}

const char* WatchersHolder::getFullscreenTogglePreferenceText() const {
    return t_fullscreenTogglePreferenceText.keep(readController(
        [](WindowController& c) { return std::string(getWindowModeName(c.getUserPreferredFullscreenToggleMode())); }));
}

const char* WatchersHolder::getWindowedParamsText() const {
    return t_windowedParamsText.keep(
        readController([](WindowController& c) { return describeState(c.getWindowedState()); }));
}

const char* WatchersHolder::getBorderlessParamsText() const {
    return t_borderlessParamsText.keep(
        readController([](WindowController& c) { return describeState(c.getBorderlessState()); }));
}

const char* WatchersHolder::getFullscreenParamsText() const {
    return t_fullscreenParamsText.keep(
        readController([](WindowController& c) { return describeState(c.getFullscreenState()); }));
}

const char* WatchersHolder::getWindowHandleText() const {
    return t_windowHandleText.keep(readController([](WindowController& c) {
        return builtText<16>([&](XJ::StringBuilder& out) {
            const Window* window = c.liveWindow();
            const auto handle = reinterpret_cast<uintptr_t>(window != nullptr ? window->getNativeHandle() : nullptr);
            out.appendf("0x%X", static_cast<unsigned>(handle & 0xFFFFFFFFu));
        });
    }));
}

const char* WatchersHolder::getTrackedMonitorText0() const {
    return t_trackedMonitorTexts[0].keep(readController([](WindowController& c) { return trackedMonitorText(c, 0); }));
}
const char* WatchersHolder::getTrackedMonitorText1() const {
    return t_trackedMonitorTexts[1].keep(readController([](WindowController& c) { return trackedMonitorText(c, 1); }));
}
const char* WatchersHolder::getTrackedMonitorText2() const {
    return t_trackedMonitorTexts[2].keep(readController([](WindowController& c) { return trackedMonitorText(c, 2); }));
}
const char* WatchersHolder::getTrackedMonitorText3() const {
    return t_trackedMonitorTexts[3].keep(readController([](WindowController& c) { return trackedMonitorText(c, 3); }));
}

int32_t WatchersHolder::getWindowModeInteger() const {
    return readController([](WindowController& c) { return static_cast<int32_t>(c.getCurrentWindowMode()); });
}

void WatchersHolder::setWindowModeInteger(int32_t windowMode) {
    ZQ_GUARD;
    writeController(__func__, [windowMode](WindowController& controller) {
        if (windowMode == -1) {
            controller.resetDevice(NO_FLAGS);
            return;
        }
        if (windowMode < 0 || windowMode > 2 || windowMode == static_cast<int32_t>(controller.getCurrentWindowMode()))
            return;
        const WindowMode mode = static_cast<WindowMode>(windowMode);
        if (mode == WindowMode::EXCLUSIVE_FULLSCREEN)
            controller.applyExclusiveFullscreenMode(NO_FLAGS);
        else
            controller.applyWindowMode(mode, NO_FLAGS);
    });
}

std::string WatchersHolder::getWindowModeSettingsShortDesc() const {
    ZQ_GUARD;
    return readController([](WindowController& controller) { return settingsShortDesc(controller); });
}

void WatchersHolder::setWindowModeSettingsShortDesc(std::string settings) {
    ZQ_GUARD;
    writeController(__func__, [settings = std::move(settings)](WindowController& controller) {
        applySettingsShortDesc(controller, settings);
    });
}

int32_t WatchersHolder::getBorderlessBehaviourInteger() const {
    return readController(
        [](WindowController& c) { return static_cast<int32_t>(c.getBorderlessState().getParams().behaviour_); });
}

void WatchersHolder::setBorderlessBehaviourInteger(int32_t behaviour) {
    ZQ_GUARD;
    writeController(__func__,
                    [behaviour](WindowController& controller) { applyBorderlessBehaviour(controller, behaviour); });
}

} // namespace ZQ::WindowingWatchers
