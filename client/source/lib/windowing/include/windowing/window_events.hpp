// The argument records of a window's thirteen events, and the DPI information of a window.
#pragma once

#include <cstdint>

#include "ari/types.hpp"
#include "windowing/windowing_types.hpp"

namespace ZQ::Windowing {

struct WindowObjectCreationEventArgs {};
struct WindowObjectDestructionEventArgs {};

struct WindowFlagsChangedEventArgs {
    WindowFlags oldFlags;
    WindowFlags newFlags;
};

struct WindowActivationEventArgs {
    bool isActive;
    bool isMinimized;
};

struct SessionLockEventArgs {
    bool isLocked;
};

struct WindowPaintEventArgs {};

struct SizeMoveEventArgs {
    SizeMoveEventArgs(const ari::Rect& oldClientArea, const ari::Rect& newClientArea, bool isSizeMoveFinished)
        : oldClientArea(oldClientArea), newClientArea(newClientArea), isSizeMoveFinished(isSizeMoveFinished) {}

    // Same size, another place.
    bool isMoveOnly() const {
        return oldClientArea.getWidth() == newClientArea.getWidth() &&
               oldClientArea.getHeight() == newClientArea.getHeight() && !(oldClientArea == newClientArea);
    }
    bool isResize() const {
        return oldClientArea.getWidth() != newClientArea.getWidth() ||
               oldClientArea.getHeight() != newClientArea.getHeight();
    }

    ari::Rect oldClientArea;
    ari::Rect newClientArea;
    bool isSizeMoveFinished;
};

struct KeyboardFocusEventArgs {
    bool hasFocus;
};

struct DisplayChangeEventArgs {};
struct WorkAreaChangeEventArgs {};

struct SizeMoveTimerEventArgs {
    uint64_t timerId; // the WM_TIMER identifier
};

struct EnterSizeMoveEventArgs {};

struct DPIChangeEventArgs {
    float scale;
    uint32_t rawDpi;
};

// A window's DPI: the scale of its monitor's effective DPI against 96 (1.0 when unknown) and the
// monitor's raw DPI (0 when unknown).
struct DPIInfo {
    float scale = 1.0f;
    uint32_t rawDpi = 0;
};

} // namespace ZQ::Windowing
