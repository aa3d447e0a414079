// The argument records of the window controller's own events.
#pragma once

#include <cstdint>

#include "ari/types.hpp"

namespace ZQ::Windowing {

// Two of these records are empty, so the event's arrival is its whole message; the size-move
// record derives its answers from two stored rectangles.
struct SwapChainInterfaceAttachedEventArgs {};

struct MonitorIndexChangedEventArgs {
    uint32_t monitorIndex;
};

struct SizeMoveExtendedEventArgs {
    // Both rectangles are copied, so the record stays usable after the caller's own are gone.
    SizeMoveExtendedEventArgs(const ari::Rect& lastModeChangeClientArea, const ari::Rect& newClientArea,
                              bool isSizeMoveFinished)
        : lastModeChangeClientArea(lastModeChangeClientArea), newClientArea(newClientArea),
          isSizeMoveFinished(isSizeMoveFinished) {}

    // Same size, another place.
    bool isMoveOnly() const {
        // From (0,0)-(800,600) to (100,0)-(900,600) this holds; identical areas fail the last test
        // and count as neither move nor resize.
        return lastModeChangeClientArea.getWidth() == newClientArea.getWidth() &&
               lastModeChangeClientArea.getHeight() == newClientArea.getHeight() &&
               !(lastModeChangeClientArea == newClientArea);
    }
    bool isResize() const {
        // A changed size counts as a resize even when the position changed too.
        return lastModeChangeClientArea.getWidth() != newClientArea.getWidth() ||
               lastModeChangeClientArea.getHeight() != newClientArea.getHeight();
    }

    ari::Rect lastModeChangeClientArea;
    ari::Rect newClientArea;
    bool isSizeMoveFinished;
};

struct FullscreenFrameCompletedEventArgs {};

} // namespace ZQ::Windowing
