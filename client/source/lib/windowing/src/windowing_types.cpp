/*
 * Holds the rules for window modes, window flags and size limits that need no system calls. Small
 * predicates test WindowFlags, and WindowFlagsBreakdown evaluates them once into plain booleans.
 * Rectangles are changed by rebuilding them through rectAt, whose 64-bit parameters let callers
 * pass any 32-bit position and size. The size setters of WindowConstraints lower the minimum
 * whenever it would exceed the maximum, and applyConstraints then fits a candidate rectangle to
 * whichever limits are set.
 */
#include "windowing/windowing_types.hpp"

#include <algorithm>

#include "ari/enum_lookup.hpp"
#include "platform/desktop.hpp"
#include "cstdrq/flags.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "xj/string_builder.hpp"

namespace ZQ::Windowing {

namespace {

// One table serves both directions, mode to name and name to mode, so a new mode needs just one
// entry here.
constexpr ari::EnumLookup::Entry<WindowMode> s_windowModeNames[] = {
    {WindowMode::WINDOWED, "WINDOWED"},
    {WindowMode::EXCLUSIVE_FULLSCREEN, "EXCLUSIVE_FULLSCREEN"},
    {WindowMode::BORDERLESS, "BORDERLESS"},
};

// Checked once at start-up; nothing reads the result.
[[maybe_unused]] const bool s_windowModeNamesChecked = ari::EnumLookup::checkMappingArray(s_windowModeNames);

struct FlagName {
    WindowFlags flag;
    const char* name;
};

// The order here is the order of the names in formatWindowFlags, whatever the bit values are.
constexpr FlagName s_flagNames[] = {
    {WindowFlags::HIDDEN, "HIDDEN"},         {WindowFlags::MAXIMIZED, "MAXIMIZED"},
    {WindowFlags::MINIMIZED, "MINIMIZED"},   {WindowFlags::BORDERLESS, "BORDERLESS"},
    {WindowFlags::FIXED_SIZE, "FIXED_SIZE"},
};

} // namespace

const char* getWindowModeName(WindowMode mode) {
    ZQ_GUARD;
    return ari::EnumLookup::get(s_windowModeNames, mode).value_;
}

WindowMode getWindowModeByName(const char* name, WindowMode defaultMode) {
    ZQ_GUARD;
    bool found = false;
    // The lookup hands back an entry even when the name is unknown, so its key may be used only
    // after found has been checked.
    const auto& entry = ari::EnumLookup::findValue(s_windowModeNames, name, &found);
    return found ? entry.key_ : defaultMode;
}

// Appends to what the builder already holds. HIDDEN with BORDERLESS gives "(HIDDEN|BORDERLESS)",
// and a value without flags gives "(NONE)".
void formatWindowFlags(XJ::StringBuilder& out, WindowFlags flags) {
    if (!hasAnyFlags(flags)) {
        out.append("(NONE)");
        return;
    }
    out.append("(");
    // Separators go before each name except the first, so no trailing "|" has to be removed.
    bool first = true;
    for (const FlagName& entry : s_flagNames) {
        if (containsAllFlags(flags, entry.flag)) {
            if (!first) {
                out.append("|");
            }
            out.append(entry.name);
            first = false;
        }
    }
    out.append(")");
}

bool isHidden(WindowFlags flags) { return containsAllFlags(flags, WindowFlags::HIDDEN); }
bool isMaximized(WindowFlags flags) { return containsAllFlags(flags, WindowFlags::MAXIMIZED); }
bool isMinimized(WindowFlags flags) { return containsAllFlags(flags, WindowFlags::MINIMIZED); }
// Not the opposite of isHidden: a window with just MINIMIZED set is neither hidden nor shown.
bool isShown(WindowFlags flags) { return !containsAnyFlags(flags, WindowFlags::HIDDEN | WindowFlags::MINIMIZED); }
// Looks at size state alone, so a hidden window that is neither maximized nor minimized still
// counts as restored.
bool isRestored(WindowFlags flags) { return !containsAnyFlags(flags, WindowFlags::MAXIMIZED | WindowFlags::MINIMIZED); }

// A snapshot of the flags at construction. fixedFrame_ is true for BORDERLESS as well as
// FIXED_SIZE, so it cannot tell the two apart; borderless_ can.
WindowFlagsBreakdown::WindowFlagsBreakdown(WindowFlags flags)
    : hidden_(isHidden(flags)), shown_(isShown(flags)), restored_(isRestored(flags)), maximized_(isMaximized(flags)),
      minimized_(isMinimized(flags)), borderless_(containsAllFlags(flags, WindowFlags::BORDERLESS)),
      fixedFrame_(containsAnyFlags(flags, WindowFlags::BORDERLESS | WindowFlags::FIXED_SIZE)) {}

// Equal edges are accepted, so an empty rectangle is valid and only an inverted one is not.
bool isValid(const ari::Rect& r) { return r.right_ >= r.left_ && r.bottom_ >= r.top_; }

ari::Rect rectAt(int64_t x, int64_t y, int64_t width, int64_t height) {
    const platform::desktop::Rect r = platform::desktop::Rect::at(x, y, width, height);
    return ari::Rect(r.left, r.top, r.right, r.bottom);
}

// Keeps the top-left corner and moves the right and bottom edges: (10, 20, 110, 70) set to 300 by
// 200 becomes (10, 20, 310, 220).
void setDimensions(ari::Rect& r, int32_t width, int32_t height) {
    ZQ_GUARD;
    RQ_ASSERT(width >= 0);
    RQ_ASSERT(height >= 0);
    r = rectAt(r.left_, r.top_, width, height);
}

// Moves the rectangle without resizing it. Width and height are read from the old edges before r
// is assigned, and an inverted r would yield negative sizes, hence the check.
void setTopLeft(ari::Rect& r, int32_t x, int32_t y) {
    ZQ_GUARD;
    RQ_ASSERT(isValid(r));
    r = rectAt(x, y, r.getWidth(), r.getHeight());
}

bool isConstrainedDimension(int32_t value) { return value != UNCONSTRAINED_DIMENSION; }
bool isConstrainedPosition(int32_t value) { return value != UNCONSTRAINED_POSITION; }

// Stores the values as given; unlike the size setters, it does not reconcile the minimum with the
// maximum.
WindowConstraints::WindowConstraints(int32_t minimumWidth, int32_t minimumHeight, int32_t maximumWidth,
                                     int32_t maximumHeight, int32_t maximumTopLeftX, int32_t maximumTopLeftY)
    : minimumWidth_(minimumWidth), minimumHeight_(minimumHeight), maximumWidth_(maximumWidth),
      maximumHeight_(maximumHeight), maximumTopLeftX_(maximumTopLeftX), maximumTopLeftY_(maximumTopLeftY) {}

// The maximum wins over a new minimum. With a maximum width of 640, asking for a minimum of 800
// stores 640. An axis where either limit is unconstrained is stored unchanged.
void WindowConstraints::setMinimumSize(int32_t width, int32_t height) {
    ZQ_GUARD;
    RQ_ASSERT(width > 0 || !isConstrainedDimension(width));
    RQ_ASSERT(height > 0 || !isConstrainedDimension(height));
    minimumWidth_ = width;
    minimumHeight_ = height;
    if (isConstrainedDimension(minimumWidth_) && isConstrainedDimension(maximumWidth_)) {
        minimumWidth_ = std::min(minimumWidth_, maximumWidth_);
    }
    if (isConstrainedDimension(minimumHeight_) && isConstrainedDimension(maximumHeight_)) {
        minimumHeight_ = std::min(minimumHeight_, maximumHeight_);
    }
}

// A new maximum pulls an existing larger minimum down with it: minimum 800 and new maximum 640
// leave both at 640. The old minimum is not remembered, so raising the maximum later does not
// bring 800 back.
void WindowConstraints::setMaximumSize(int32_t width, int32_t height) {
    ZQ_GUARD;
    RQ_ASSERT(width > 0 || !isConstrainedDimension(width));
    RQ_ASSERT(height > 0 || !isConstrainedDimension(height));
    maximumWidth_ = width;
    maximumHeight_ = height;
    if (isConstrainedDimension(maximumWidth_) && isConstrainedDimension(minimumWidth_) &&
        maximumWidth_ < minimumWidth_) {
        minimumWidth_ = maximumWidth_;
    }
    if (isConstrainedDimension(maximumHeight_) && isConstrainedDimension(minimumHeight_) &&
        maximumHeight_ < minimumHeight_) {
        minimumHeight_ = maximumHeight_;
    }
}

void WindowConstraints::setMaximumTopLeft(int32_t x, int32_t y) {
    maximumTopLeftX_ = x;
    maximumTopLeftY_ = y;
}

// A maximum of 0 is exempt from the comparison with the minimum; any other maximum must be at
// least the minimum.
bool WindowConstraints::isValid() const {
    return minimumWidth_ >= 0 && (maximumWidth_ == 0 || maximumWidth_ >= minimumWidth_) && minimumHeight_ >= 0 &&
           (maximumHeight_ == 0 || maximumHeight_ >= minimumHeight_);
}

bool WindowConstraints::hasConstraints() const {
    return isConstrainedDimension(minimumWidth_) || isConstrainedDimension(minimumHeight_) ||
           isConstrainedDimension(maximumWidth_) || isConstrainedDimension(maximumHeight_) ||
           isConstrainedPosition(maximumTopLeftX_) || isConstrainedPosition(maximumTopLeftY_);
}

// The three switches choose which groups of limits take part. The candidate is copied into locals
// before out is written, so both may be the same rectangle.
ari::Rect& WindowConstraints::applyConstraints(ari::Rect& out, const ari::Rect& candidateArea, bool applyMinimum,
                                               bool applyMaximum, bool applyTopLeft) const {
    ZQ_GUARD;
    RQ_ASSERT(isValid());
    RQ_ASSERT(Windowing::isValid(candidateArea));
    int32_t left = candidateArea.left_;
    int32_t top = candidateArea.top_;
    int32_t width = candidateArea.getWidth();
    int32_t height = candidateArea.getHeight();
    if (applyMinimum) {
        if (isConstrainedDimension(minimumWidth_)) {
            width = std::max(width, minimumWidth_);
        }
        if (isConstrainedDimension(minimumHeight_)) {
            height = std::max(height, minimumHeight_);
        }
    }
    // Runs after the minimum, so the maximum has the last word on size.
    if (applyMaximum) {
        if (isConstrainedDimension(maximumWidth_)) {
            width = std::min(width, maximumWidth_);
        }
        if (isConstrainedDimension(maximumHeight_)) {
            height = std::min(height, maximumHeight_);
        }
    }
    // The top-left bound acts as a lower limit: a left edge of 40 with a bound of 100 moves to
    // 100, while 150 stays. The size is kept, so the far edges move too.
    if (applyTopLeft) {
        if (isConstrainedPosition(maximumTopLeftX_)) {
            left = std::max(left, maximumTopLeftX_);
        }
        if (isConstrainedPosition(maximumTopLeftY_)) {
            top = std::max(top, maximumTopLeftY_);
        }
    }
    // A large candidate moved right or down by the top-left bound would pass the largest edge:
    // the far edges stop there, so that an unbounded candidate stays a valid rectangle.
    out = rectAt(left, top, width, height);
    return out;
}

ari::Rect& WindowConstraints::applyConstraints(ari::Rect& out, const ari::Rect& candidateArea) const {
    return applyConstraints(out, candidateArea, true, true, true);
}

bool windowingPlatformSupportsGraphicsBackend(WindowingPlatform platform, GraphicsBackend backend) {
    ZQ_GUARD;
    // There is no default label, so an enumerator without a case falls out of the switch to the
    // assertion below.
    switch (backend) {
    case GraphicsBackend::UNSPECIFIED:
        return false;
    case GraphicsBackend::DIRECT3D9:
    case GraphicsBackend::DIRECT3D11:
        return platform == WindowingPlatform::WINDOWS_DESKTOP;
    }
    RQ_ASSERT_TEXT(false, "false && __FUNCTION__ \": unexpected GraphicsBackend.\"");
    return false;
}

} // namespace ZQ::Windowing
