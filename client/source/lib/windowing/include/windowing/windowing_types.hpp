// Windowing vocabulary: the window presentation modes with their names, the window flag set and its
// text, rectangle helpers, the constraints that clamp a window's client area, the windowing
// platforms and graphics backends, and the description a window state computes for a window.
#pragma once

#include <cstdint>

#include "ari/types.hpp"

namespace XJ {
class StringBuilder;
}

namespace ZQ::Windowing {

enum class WindowMode : uint32_t {
    WINDOWED = 0,
    EXCLUSIVE_FULLSCREEN = 1,
    BORDERLESS = 2,
};

// "WINDOWED", "EXCLUSIVE_FULLSCREEN" or "BORDERLESS"; any other value is fatal.
const char* getWindowModeName(WindowMode mode);
// The mode whose name is exactly the text (case-sensitive), else the default.
WindowMode getWindowModeByName(const char* name, WindowMode defaultMode);

// The state of a window as a bit set; the empty set has no enumerator.
enum class WindowFlags : uint32_t {
    HIDDEN = 0x1,
    MAXIMIZED = 0x2,
    MINIMIZED = 0x4,
    BORDERLESS = 0x8,
    FIXED_SIZE = 0x10,
};

constexpr WindowFlags operator|(WindowFlags a, WindowFlags b) {
    return static_cast<WindowFlags>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}
constexpr WindowFlags operator&(WindowFlags a, WindowFlags b) {
    return static_cast<WindowFlags>(static_cast<uint32_t>(a) & static_cast<uint32_t>(b));
}

// Appends "(NONE)" for the empty set, else the set flags as "(HIDDEN|MAXIMIZED)"; bits above
// FIXED_SIZE are ignored. Cut silently at the builder's capacity.
void formatWindowFlags(XJ::StringBuilder& out, WindowFlags flags);

bool isHidden(WindowFlags flags);
bool isMaximized(WindowFlags flags);
bool isMinimized(WindowFlags flags);
// Neither hidden nor minimised.
bool isShown(WindowFlags flags);
// Neither maximised nor minimised.
bool isRestored(WindowFlags flags);

// The flags taken apart once for the style computation.
struct WindowFlagsBreakdown {
    explicit WindowFlagsBreakdown(WindowFlags flags);

    bool hidden_;
    bool shown_;
    bool restored_;
    bool maximized_;
    bool minimized_;
    bool borderless_;
    bool fixedFrame_; // borderless or fixed size
};

// Right not left of left, bottom not above top.
bool isValid(const ari::Rect& r);
// The rectangle at (x, y) of the given size (a negative size as 0), added in 64 bits with its edges
// held within the 32-bit range, so that an area near the end of the range stops there instead of
// wrapping around. Every place of the library that adds a position and a size goes through here
// (the desktop's own rectangle arithmetic underneath).
ari::Rect rectAt(int64_t x, int64_t y, int64_t width, int64_t height);
// Keeps the top-left corner; both sizes must not be negative.
void setDimensions(ari::Rect& r, int32_t width, int32_t height);
// Moves a valid rectangle so that its top-left corner is (x, y), keeping its size.
void setTopLeft(ari::Rect& r, int32_t x, int32_t y);

// A size of 0 means unconstrained, a position of -32000 unset.
constexpr int32_t UNCONSTRAINED_DIMENSION = 0;
constexpr int32_t UNCONSTRAINED_POSITION = -32000;
bool isConstrainedDimension(int32_t value);
bool isConstrainedPosition(int32_t value);

// The limits a window's client area respects. Both size setters let the maximum win, so a
// minimum never exceeds a non-zero maximum.
class WindowConstraints {
public:
    WindowConstraints() = default;
    WindowConstraints(int32_t minimumWidth, int32_t minimumHeight, int32_t maximumWidth, int32_t maximumHeight,
                      int32_t maximumTopLeftX, int32_t maximumTopLeftY);

    void setMinimumSize(int32_t width, int32_t height);
    void setMaximumSize(int32_t width, int32_t height);
    // The smallest allowed top-left corner; -32000 lifts a bound.
    void setMaximumTopLeft(int32_t x, int32_t y);

    bool isValid() const;
    bool hasConstraints() const;
    bool isEnabled() const { return enabled_ != 0; }

    // The candidate clamped: minimum size, then maximum size, then the top-left bound (which moves
    // the rectangle without resizing it). The right and bottom edges stop at the largest 32-bit
    // value. Written to `out`, which is returned.
    ari::Rect& applyConstraints(ari::Rect& out, const ari::Rect& candidateArea, bool applyMinimum, bool applyMaximum,
                                bool applyTopLeft) const;
    ari::Rect& applyConstraints(ari::Rect& out, const ari::Rect& candidateArea) const;

    int32_t minimumWidth_ = UNCONSTRAINED_DIMENSION;
    int32_t minimumHeight_ = UNCONSTRAINED_DIMENSION;
    int32_t maximumWidth_ = UNCONSTRAINED_DIMENSION;
    int32_t maximumHeight_ = UNCONSTRAINED_DIMENSION;
    int32_t maximumTopLeftX_ = UNCONSTRAINED_POSITION;
    int32_t maximumTopLeftY_ = UNCONSTRAINED_POSITION;
    int32_t enabled_ = 1;
};

// Which windowing implementation serves the windows.
enum class WindowingPlatform : uint32_t {
    UNSPECIFIED = 0,
    WINDOWS_DESKTOP = 1,
};

// The graphics backend that feeds a window.
enum class GraphicsBackend : uint32_t {
    UNSPECIFIED = 0,
    DIRECT3D9 = 1,
    DIRECT3D11 = 2,
};

// False for an unspecified backend; the Direct3D backends only on the Windows desktop. An unknown
// backend value is fatal.
bool windowingPlatformSupportsGraphicsBackend(WindowingPlatform platform, GraphicsBackend backend);

// What a window is to look like: client area in virtual-screen coordinates, mode, flags and the
// monitor it was computed for (NO_MONITOR when no monitor was tracked, and the window kept its place).
struct WindowDesc {
    static constexpr int32_t NO_MONITOR = -1;

    ari::Rect clientArea_;
    WindowMode mode_ = WindowMode::WINDOWED;
    WindowFlags windowFlags_ = static_cast<WindowFlags>(0);
    int32_t monitorIndex_ = 0;

    friend bool operator==(const WindowDesc&, const WindowDesc&) = default;
};

} // namespace ZQ::Windowing
