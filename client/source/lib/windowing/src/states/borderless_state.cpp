/*
 * Turns the parameters of a borderless window into the description the window is to take on. The
 * factory functions build parameters for one behaviour each, reset copies them into the state, and
 * calculateNextDesc resolves the monitor preference against the controller and picks the client
 * area: whole monitor, work area, a centred fixed size or the given rectangle. The monitor records
 * and window area are read afresh on each call, so the result follows changes in them. Behaviours
 * are also mapped to names and back.
 */
#include "windowing/borderless_state.hpp"

#include <algorithm>

#include "ari/enum_lookup.hpp"
#include "usable_monitor.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "windowing/window_controller.hpp"
#include "windowing/windowing_debugging.hpp"
#include "xj/string_builder.hpp"

namespace ZQ::Windowing {

namespace {

// Serves both directions, behaviour to name and name to behaviour, so a new behaviour needs a row
// here and a new count in the check below.
constexpr ari::EnumLookup::Entry<BorderlessBehaviour> s_borderlessBehaviourNames[] = {
    {BorderlessBehaviour::FULLSCREEN, "FULLSCREEN"},
    {BorderlessBehaviour::WINDOWED_FIXED_SIZE, "WINDOWED_FIXED_SIZE"},
    {BorderlessBehaviour::WINDOWED_UNCONSTRAINED, "WINDOWED_UNCONSTRAINED"},
    {BorderlessBehaviour::WORKAREA_MAXIMIZED, "WORKAREA_MAXIMIZED"},
};

// Checked once at start-up; nothing reads the result.
[[maybe_unused]] const bool s_borderlessBehaviourNamesChecked =
    ari::EnumLookup::checkMappingArrayNumEntries(s_borderlessBehaviourNames, 4);

constexpr WindowFlags BORDERLESS_FLAGS = WindowFlags::BORDERLESS | WindowFlags::FIXED_SIZE;

// The record the borderless window is placed by: the preferred monitor's when it stands for a
// monitor, else the usable monitor closest to the window. When every record has been reset (or none
// is tracked: NO_MONITOR), the window keeps the area it has (or, before it has one, the size it asks
// for at the origin), so a fixed size never shrinks to nothing.
ari::device::MonitorInfo usableMonitorInfo(const WindowController& controller, int32_t monitorIndex,
                                           const ari::Rect& wantedArea) {
    const MonitorTracker& tracker = controller.getMonitorTracker();
    const ari::Rect windowArea = controller.getWindowClientArea();
    const int32_t usable = detail::usableMonitorIndex(tracker, monitorIndex, windowArea);
    if (usable >= 0)
        return tracker.getMonitorInfo(usable);
    // A record made up for the case of no usable monitor. Each side of the wanted area is raised
    // to at least 1, so a 0x0 one gives 1x1 at the origin. Work area and monitor area are set
    // equal, which lets the callers treat it like any other record.
    ari::device::MonitorInfo kept;
    if (windowArea.getWidth() > 0 && windowArea.getHeight() > 0)
        kept.monitorArea_ = windowArea;
    else
        kept.monitorArea_ = ari::Rect(0, 0, std::max(wantedArea.getWidth(), 1), std::max(wantedArea.getHeight(), 1));
    kept.workArea_ = kept.monitorArea_;
    return kept;
}

} // namespace

const char* getBorderlessBehaviourName(BorderlessBehaviour behaviour) {
    ZQ_GUARD;
    return ari::EnumLookup::get(s_borderlessBehaviourNames, behaviour).value_;
}

BorderlessBehaviour getBorderlessBehaviourByName(const char* name, BorderlessBehaviour defaultBehaviour) {
    ZQ_GUARD;
    bool found = false;
    // An unknown name is reported through the flag, so the entry is used only when found is set.
    const auto& entry = ari::EnumLookup::findValue(s_borderlessBehaviourNames, name, &found);
    return found ? entry.key_ : defaultBehaviour;
}

BorderlessParams::BorderlessParams(BorderlessBehaviour behaviour, const ari::Rect& clientArea, int32_t monitorIndex)
    : behaviour_(behaviour), clientArea_(clientArea), monitorPreference_(monitorIndex) {
    ZQ_GUARD;
    RQ_ASSERT(isValid());
}

// The two windowed behaviours need a positive width and height. WORKAREA_MAXIMIZED must carry
// EMPTY_RECT, since its area is taken from the monitor when the description is computed.
// FULLSCREEN accepts any area, which then matters only as the fallback size when there is neither
// a usable monitor nor a window area.
bool BorderlessParams::isValid() const {
    ZQ_GUARD;
    switch (behaviour_) {
    case BorderlessBehaviour::FULLSCREEN:
        return true;
    case BorderlessBehaviour::WINDOWED_FIXED_SIZE:
    case BorderlessBehaviour::WINDOWED_UNCONSTRAINED:
        return clientArea_.getWidth() > 0 && clientArea_.getHeight() > 0;
    case BorderlessBehaviour::WORKAREA_MAXIMIZED:
        return clientArea_ == ari::EMPTY_RECT;
    }
    RQ_ASSERT_TEXT(false, "false && __FUNCTION__ \": unexpected BorderlessBehaviour\"");
    return false;
}

BorderlessParams borderlessFullscreenParams(int32_t monitorIndex) {
    ZQ_GUARD;
    return BorderlessParams(BorderlessBehaviour::FULLSCREEN, ari::EMPTY_RECT, monitorIndex);
}

BorderlessParams borderlessFixedSizeParams(int32_t width, int32_t height, int32_t monitorIndex) {
    ZQ_GUARD;
    RQ_ASSERT(width > 0 && height > 0);
    // Only the size counts here; the origin is worked out when the area is centred.
    return BorderlessParams(BorderlessBehaviour::WINDOWED_FIXED_SIZE, ari::Rect(0, 0, width, height), monitorIndex);
}

BorderlessParams borderlessUnconstrainedParams(const ari::Rect& clientArea) {
    ZQ_GUARD;
    RQ_ASSERT(clientArea.getWidth() > 0 && clientArea.getHeight() > 0);
    return BorderlessParams(BorderlessBehaviour::WINDOWED_UNCONSTRAINED, clientArea, -1);
}

BorderlessParams borderlessWorkAreaMaximizedParams(int32_t monitorIndex) {
    ZQ_GUARD;
    return BorderlessParams(BorderlessBehaviour::WORKAREA_MAXIMIZED, ari::EMPTY_RECT, monitorIndex);
}

// The position is used only by WINDOWED_UNCONSTRAINED. A zero width or height cannot make valid
// parameters for the two windowed behaviours, so they become fullscreen: WINDOWED_FIXED_SIZE with
// 1280x0 ends as FULLSCREEN, while WORKAREA_MAXIMIZED needs no size and keeps its behaviour.
BorderlessParams borderlessParamsForBehaviour(BorderlessBehaviour behaviour, int32_t x, int32_t y, int32_t width,
                                              int32_t height) {
    ZQ_GUARD;
    if (width != 0 && height != 0) {
        switch (behaviour) {
        case BorderlessBehaviour::WINDOWED_FIXED_SIZE:
            return borderlessFixedSizeParams(width, height, -1);
        case BorderlessBehaviour::WINDOWED_UNCONSTRAINED:
            return borderlessUnconstrainedParams(rectAt(x, y, width, height));
        case BorderlessBehaviour::WORKAREA_MAXIMIZED:
            return borderlessWorkAreaMaximizedParams(-1);
        default:
            return borderlessFullscreenParams(-1);
        }
    }
    if (behaviour == BorderlessBehaviour::WORKAREA_MAXIMIZED)
        return borderlessWorkAreaMaximizedParams(-1);
    return borderlessFullscreenParams(-1);
}

BorderlessState::BorderlessState(const BorderlessParams& params) {
    ZQ_GUARD;
    reset(params);
}

void BorderlessState::reset(const BorderlessParams& params) {
    ZQ_GUARD;
    RQ_ASSERT(params.isValid());
    params_.behaviour_ = params.behaviour_;
    params_.clientArea_ = params.clientArea_;
    params_.monitorPreference_.assignFrom(params.monitorPreference_);
}

WindowDesc BorderlessState::calculateNextDesc(const WindowController& controller) {
    ZQ_GUARD;
    RQ_ASSERT(params_.isValid());
    WindowDesc desc;
    desc.clientArea_ = ari::EMPTY_RECT;
    desc.mode_ = WindowMode::BORDERLESS;
    desc.windowFlags_ = BORDERLESS_FLAGS;
    desc.monitorIndex_ = params_.monitorPreference_.closestMonitorIndex(controller).value_or(WindowDesc::NO_MONITOR);
    // This record may belong to another monitor than desc.monitorIndex_, which keeps the
    // preference's own answer even if that monitor's record was reset.
    const ari::device::MonitorInfo info = usableMonitorInfo(controller, desc.monitorIndex_, params_.clientArea_);
    switch (params_.behaviour_) {
    case BorderlessBehaviour::FULLSCREEN:
        desc.clientArea_ = info.monitorArea_;
        break;
    case BorderlessBehaviour::WINDOWED_FIXED_SIZE:
        calculateFixedResClientAreaForCurrentWorkArea(controller, desc.clientArea_);
        break;
    case BorderlessBehaviour::WINDOWED_UNCONSTRAINED:
        desc.clientArea_ = params_.clientArea_;
        break;
    case BorderlessBehaviour::WORKAREA_MAXIMIZED:
        desc.clientArea_ = info.workArea_;
        break;
    default:
        RQ_ASSERT(false && "unexpected behaviour");
    }
    return desc;
}

// Centres the fixed size and returns whether the work area could hold it. On a 1920x1080 monitor
// at the origin whose work area is the top 1920x1040, a size of 1280x720 fits and lands at
// 320,160. A size of 1920x1080 is taller than the work area, so it is centred on the whole
// monitor, lands at 0,0 and returns false.
bool BorderlessState::calculateFixedResClientAreaForCurrentWorkArea(const WindowController& controller,
                                                                    ari::Rect& clientArea) const {
    ZQ_GUARD;
    const int32_t monitorIndex =
        params_.monitorPreference_.closestMonitorIndex(controller).value_or(WindowDesc::NO_MONITOR);
    const ari::device::MonitorInfo info = usableMonitorInfo(controller, monitorIndex, params_.clientArea_);
    const ari::Rect& monitor = info.monitorArea_;
    const ari::Rect& work = info.workArea_;
    // Clamped to the monitor, not to the work area, so a size as large as the screen is kept
    // whole, while 2560 wide on a 1920 monitor becomes 1920.
    const int32_t width = std::min(params_.clientArea_.getWidth(), monitor.getWidth());
    const int32_t height = std::min(params_.clientArea_.getHeight(), monitor.getHeight());
    const bool useWorkArea = work.getWidth() >= width && work.getHeight() >= height;
    const ari::Rect& target = useWorkArea ? work : monitor;
    const ari::Rect nextArea = rectAt(target.left_ + (int64_t{target.getWidth()} - width) / 2,
                                      target.top_ + (int64_t{target.getHeight()} - height) / 2, width, height);
    RQ_ASSERT(nextArea.getWidth() > 0 && nextArea.getHeight() > 0);
    clientArea = nextArea;
    return useWorkArea;
}

// Prints the parameters as asked for, not the resolved area; the monitor index appears only when
// one was preferred.
void BorderlessState::describe(XJ::StringBuilder& builder, bool withModeName) const {
    ZQ_GUARD;
    if (withModeName) {
        builder.append(getWindowModeName(getWindowMode()));
        builder.append(' ');
    }
    builder.appendf("[%s] ", getBorderlessBehaviourName(params_.behaviour_));
    if (params_.monitorPreference_.containsPreference())
        builder.appendf("monitor[%d] ", params_.monitorPreference_.getPreferredMonitorIndex());
    WindowingDebugging::formatRect(builder, params_.clientArea_);
}

} // namespace ZQ::Windowing
