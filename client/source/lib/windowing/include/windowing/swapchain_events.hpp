// The argument records of the nine swap-chain events, and the flags of a mode-change or reset
// request, shared by the window controller and the renderer's swap chain.
#pragma once

#include <cstdint>

#include "windowing/windowing_types.hpp"

namespace ZQ::Windowing {

// 0 is no flag.
enum class ModeChangeFlags : uint32_t {
    SKIP_DISPLAY_MODE_CHANGE = 1, // reset the device without attempting a display-mode change
    BRING_TO_FOREGROUND = 2,      // bring the window forward before the change
    FORCE_DELAY_NEXT_FRAME = 4,   // the controller's alone: always scheduled for the next frame
};

constexpr ModeChangeFlags operator|(ModeChangeFlags a, ModeChangeFlags b) {
    return static_cast<ModeChangeFlags>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}
constexpr ModeChangeFlags operator&(ModeChangeFlags a, ModeChangeFlags b) {
    return static_cast<ModeChangeFlags>(static_cast<uint32_t>(a) & static_cast<uint32_t>(b));
}

struct SwapChainObjectDestructionEventArgs {};

struct GraphicsBackendChangedEventArgs {
    // The backend must be known.
    explicit GraphicsBackendChangedEventArgs(GraphicsBackend newGraphicsBackend);
    GraphicsBackend newGraphicsBackend_;
};

struct FrameStartingEventArgs {};
struct FrameCompletedEventArgs {};
struct PresentCompletedEventArgs {};

struct BeforeDeviceModeChangeEventArgs {
    BeforeDeviceModeChangeEventArgs(WindowMode toMode, uint32_t width, uint32_t height)
        : toMode(toMode), width(width), height(height) {}
    WindowMode toMode;
    uint32_t width;
    uint32_t height;
};

struct BeforeDeviceResetEventArgs {
    // The flag comes first here.
    BeforeDeviceResetEventArgs(bool modeChangeSucceeded, WindowMode toMode, uint32_t width, uint32_t height)
        : toMode(toMode), width(width), height(height), modeChangeSucceeded(modeChangeSucceeded) {}
    WindowMode toMode;
    uint32_t width;
    uint32_t height;
    bool modeChangeSucceeded; // true also when no change was attempted
};

struct AfterDeviceResetEventArgs {
    explicit AfterDeviceResetEventArgs(bool resetSucceeded) : resetSucceeded(resetSucceeded) {}
    bool resetSucceeded;
};

struct CompletedHighLevelResetEventArgs {
    CompletedHighLevelResetEventArgs(WindowMode fromMode, WindowMode toMode) : fromMode(fromMode), toMode(toMode) {}
    WindowMode fromMode; // the controller's mode before the reset
    WindowMode toMode;
};

} // namespace ZQ::Windowing
