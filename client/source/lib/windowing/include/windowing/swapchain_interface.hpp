// The boundary between the windowing library and the renderer's swap chain. The renderer derives
// its swap chain from this interface, answers its queries, applies window modes, exclusive
// fullscreen display modes and device resets when the window controller asks, and raises the nine
// events at its frame points and around its device resets (in the order BeforeDeviceModeChange,
// BeforeDeviceReset, AfterDeviceReset, CompletedHighLevelReset). The interface keeps the
// exclusive-fullscreen display modes of the selected adapter output, which the renderer fills.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "cstdrq/event.hpp"
#include "cstdrq/non_copyable.hpp"
#include "windowing/call_depth.hpp"
#include "windowing/monitor_info.hpp"
#include "windowing/swapchain_events.hpp"
#include "windowing/windowing_types.hpp"

namespace ZQ::Windowing {

class WindowController;

// Proof that the caller runs on the main thread, the one thread on which window controllers are
// coupled, ended and made again: the only thread that may follow an interface's plain pointer to
// its coupled controller. `here()` and `ifHere()` are the makers; `here()` is fatal on any other
// thread; a question asked on another thread takes the values the controller published to the
// interface instead.
// "The main thread" is the main thread proper (`isHere`): the background-updater thread, which
// some threading checks admit beside it, is not it. The render context's walks, its setting hooks
// and the settings' deferred choices take the same predicate.
class OnMainThread {
public:
    static bool isHere();
    static OnMainThread here();
    // The proof on the main thread, none on any other.
    static std::optional<OnMainThread> ifHere();

private:
    OnMainThread() = default;
};

class SwapChainInterface : public ZQ::NonCopyable {
public:
    SwapChainInterface() = default;
    // Announces the destruction (see announceDestruction), so a controller never keeps a pointer
    // to an interface that is gone, whoever deletes it. Listeners then get only the sender's
    // identity: the derived part is gone.
    virtual ~SwapChainInterface();

    virtual bool isDeviceInitialized() const = 0;
    virtual int32_t getSelectedAdapterOutput() const = 0;
    virtual GraphicsBackend getGraphicsBackend() const = 0;
    // False while a frame is in progress or before the device exists.
    virtual bool canChangeModeOrResetNow() const = 0;
    virtual bool canChangeExclusiveFullscreenDeviceState() const = 0;
    // The device's exclusive-fullscreen mode, answered in every state of the device (the empty
    // mode before one is made).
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

    // Couples the controller, which must already hold this interface; never while the interface
    // announces its end (fatal).
    void setWindowController(WindowController& windowController);
    bool hasWindowController() const { return pWindowController_ != nullptr; }
    // The coupled controller, or null: none was coupled yet, or the coupling ended (the
    // controller's end, or this interface's notice of its own). The interface outlives its
    // controller, so every forwarder to the controller takes this road and has an answer for null.
    // On the main thread only, where the controller ends.
    WindowController* coupledController(OnMainThread) { return pWindowController_; }
    const WindowController* coupledController(OnMainThread) const { return pWindowController_; }
    // The coupled controller; there must be one (fatal otherwise). Only for a caller that has no
    // answer of its own yet for a controller gone; every other forwarder takes coupledController.
    WindowController& windowController(OnMainThread);
    const WindowController& windowController(OnMainThread) const;
    // The window mode the coupled controller answers, as the controller published it at each point
    // its answer changes (its coupling and each change of its state); after the coupling ends, the
    // last one it answered (WINDOWED before any coupling). Read on any thread: it never touches the
    // controller, which may end on the main thread meanwhile.
    WindowMode publishedWindowMode() const { return publishedWindowMode_.load(std::memory_order_acquire); }
    // The native handle of the coupled controller's window while that native window exists, as the
    // controller published it at each point it changes (its coupling and the coupling's end, the
    // native window made, destroyed or made again, the window object let go); null without a
    // coupled controller or without a native window. Read on any thread (the GPU submission
    // thread pumps this window's messages): it never touches the controller or the window.
    void* publishedWindowHandle() const { return publishedWindowHandle_.load(std::memory_order_acquire); }

    // Raised once per object, by the first announceDestruction, after the coupled controller has
    // let go. Nothing may be coupled from its listeners.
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
    // The owner's notice that the interface goes away. Each call first ends the coupling with the
    // controller, if one is coupled (also one coupled again after an earlier notice), through the
    // controller's one uncoupling road, so the controller has let go of the interface before any
    // listener runs and is told once per coupling. The first call then raises
    // SwapChainObjectDestruction; later calls raise nothing. Deleting the interface from one of
    // its listeners is fatal.
    void announceDestruction();

    // Called by the controller's one uncoupling road once the coupling has ended, whichever way it
    // ends (the interface's notice or destructor, or the controller's destructor), with the
    // controller it was coupled to. A derived interface that subscribed anything to that controller
    // on behalf of the coupling drops it here. Not called for a coupling that ends inside this
    // base's destructor, whose derived part is gone: a derived interface announces in its own
    // destructor.
    virtual void onCouplingEnded(WindowController& windowController) { static_cast<void>(windowController); }

    std::vector<DisplayMode> selectedAdapterDisplayModes_;

private:
    // The controller's uncoupling road is the only writer of the coupling besides
    // setWindowController.
    friend class WindowController;

    CallDepth calls_{"swap-chain interface deleted inside one of its own calls"};
    WindowController* pWindowController_ = nullptr;
    // Written only by the coupled controller.
    std::atomic<WindowMode> publishedWindowMode_{WindowMode::WINDOWED};
    std::atomic<void*> publishedWindowHandle_{nullptr};
    bool destructionAnnounced_ = false;
    bool isAnnouncing_ = false;
};

} // namespace ZQ::Windowing
