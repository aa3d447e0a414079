// The boundary between the windowing library and the renderer's swap chain. The renderer derives
// its swap chain from this interface, answers its queries, applies window modes, exclusive
// fullscreen display modes and device resets when the window controller asks, and raises the nine
// events at its frame points and around its device resets (in the order BeforeDeviceModeChange,
// BeforeDeviceReset, AfterDeviceReset, CompletedHighLevelReset). The interface keeps the
// exclusive-fullscreen display modes of the selected adapter output, which the renderer fills.
#pragma once

#include <cstdint>
#include <vector>

#include "cstdrq/event.hpp"
#include "cstdrq/non_copyable.hpp"
#include "windowing/monitor_info.hpp"
#include "windowing/swapchain_events.hpp"
#include "windowing/windowing_types.hpp"

namespace ZQ::Windowing {

class WindowController;

class SwapChainInterface : public ZQ::NonCopyable {
public:
    SwapChainInterface() = default;
    // Announces the destruction (see announceDestruction) unless the owner already did, so a
    // controller never keeps a pointer to an interface that is gone, whoever deletes it.
    virtual ~SwapChainInterface();

    virtual bool isDeviceInitialized() const = 0;
    virtual int32_t getSelectedAdapterOutput() const = 0;
    virtual GraphicsBackend getGraphicsBackend() const = 0;
    // False while a frame is in progress or before the device exists.
    virtual bool canChangeModeOrResetNow() const = 0;
    virtual bool canChangeExclusiveFullscreenDeviceState() const = 0;
    virtual const DisplayMode& getExclusiveFullscreenDisplayMode() const = 0;
    virtual DisplayMode getClosestExclusiveFullscreenDisplayMode(const DisplayMode& wanted) const = 0;
    // Reads the modes of the selected output again into selectedAdapterDisplayModes_.
    virtual void updateExclusiveFullscreenDisplayModes() = 0;
    // The listed modes; a list that is not empty must belong to the given adapter (its first entry
    // is checked).
    virtual const std::vector<DisplayMode>&
    getExclusiveFullscreenDisplayModes(const UniqueID& adapterOutputIdentifier) const;
    virtual bool changeExclusiveFullscreenDeviceState(bool enter) = 0;
    virtual bool applyExclusiveFullscreenMode(const DisplayMode& displayMode, ModeChangeFlags flags) = 0;
    // Not for EXCLUSIVE_FULLSCREEN.
    virtual bool applyWindowMode(WindowMode windowMode, ModeChangeFlags flags) = 0;
    // Never with FORCE_DELAY_NEXT_FRAME.
    virtual bool resetDevice(ModeChangeFlags flags) = 0;
    virtual bool getAuxiliaryStateFlag() const = 0;
    virtual bool isFrameCompletionSuppressed() const = 0;

    // Couples the controller, which must already hold this interface.
    void setWindowController(WindowController& windowController);
    bool hasWindowController() const { return pWindowController_ != nullptr; }
    // The coupled controller; there must be one.
    WindowController& windowController();
    const WindowController& windowController() const;

    // Raised once, by announceDestruction.
    OwnerEvent<SwapChainInterface, SwapChainInterface, SwapChainObjectDestructionEventArgs> SwapChainObjectDestruction;
    Event<SwapChainInterface, GraphicsBackendChangedEventArgs> GraphicsBackendChanged;
    Event<SwapChainInterface, FrameStartingEventArgs> FrameStarting;
    Event<SwapChainInterface, FrameCompletedEventArgs> FrameCompleted;
    Event<SwapChainInterface, PresentCompletedEventArgs> PresentCompleted;
    Event<SwapChainInterface, BeforeDeviceModeChangeEventArgs> BeforeDeviceModeChange;
    Event<SwapChainInterface, BeforeDeviceResetEventArgs> BeforeDeviceReset;
    Event<SwapChainInterface, AfterDeviceResetEventArgs> AfterDeviceReset;
    Event<SwapChainInterface, CompletedHighLevelResetEventArgs> CompletedHighLevelReset;

protected:
    // The owner's notice that the interface goes away: raises SwapChainObjectDestruction the first
    // time only, then uncouples both sides (the controller forgets the interface and drops its
    // delegates, the interface forgets the controller). Later calls do nothing.
    void announceDestruction();

    std::vector<DisplayMode> selectedAdapterDisplayModes_;
    WindowController* pWindowController_ = nullptr;

private:
    // A controller destroyed before the interface uncouples itself.
    friend class WindowController;

    bool destructionAnnounced_ = false;
};

} // namespace ZQ::Windowing
