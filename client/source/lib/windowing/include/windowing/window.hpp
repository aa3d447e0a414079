// The platform-neutral window: its tracked client area (screen coordinates), flags and size
// constraints, the thirteen events that tell what happens to the native window, and the helpers
// that hide, show, maximise, minimise and restore it through applyWindowGeometry. Win32Window is
// its one implementation.
#pragma once

#include <cstdint>
#include <vector>

#include "ari/types.hpp"
#include "cstdrq/event.hpp"
#include "cstdrq/non_copyable.hpp"
#include "windowing/call_depth.hpp"
#include "windowing/window_events.hpp"
#include "windowing/windowing_types.hpp"

namespace ZQ::Windowing {

class WindowController;

class Window : public ZQ::NonCopyable {
public:
    Window() = default;
    // Marks the object going (isGoing), lets every controller made on it let go of it, then raises
    // WindowObjectDestruction, so every holder drops its pointer before the object goes, whoever
    // deletes it, and no controller is reached by the notice whatever the order of its listeners. The derived part is
    // gone by then: a handler may use the sender only as an identity, and holders treat a going window as gone before
    // any handler runs. Deleting the object inside one of its own calls (from a handler of an event it raises, or from
    // the application's procedure while the call reaches the window system) is fatal. Does not destroy the native
    // window.
    virtual ~Window();

    virtual void* getNativeHandle() const = 0;
    // Brings the tracked area up to date with the native window.
    virtual void checkSizeMove() = 0;
    virtual bool setWindowTitle(const char16_t* title) = 0;
    // An empty wanted area keeps the tracked one (and is overwritten with it).
    virtual void applyWindowGeometry(ari::Rect& wantedClientArea, WindowFlags wantedWindowFlags, bool force) = 0;
    virtual void paintDefaultBackgroundColor() = 0;
    virtual void tryStealForeground() = 0;
    virtual bool isWindow() const = 0;
    virtual void initializeFromExistingHandle(void* nativeHandle) = 0;
    virtual void destroyWindow() = 0;
    virtual WindowingPlatform getPlatform() const = 0;
    virtual DPIInfo getDPIInfo() const = 0;

    const ari::Rect& getClientArea() const { return clientArea_; }
    const WindowConstraints& getWindowConstraints() const { return windowConstraints_; }
    WindowFlags getWindowFlags() const { return windowFlags_; }
    // Whether the object is being deleted (its destruction notice is under way): no virtual call
    // may reach it any more.
    bool isGoing() const { return isGoing_; }
    bool isHidden() const;
    bool isMaximized() const;
    bool isMinimized() const;
    bool isRestored() const;

    void hide();
    void unhide();
    void maximize();
    void minimize();
    void restore();
    void unminimize();

    void setWindowConstraints(const WindowConstraints& constraints);
    // Stores the area; raises nothing.
    void updateClientArea(const ari::Rect& clientArea);
    // Stores the flags and raises WindowFlagsChanged, also when they did not change.
    void updateWindowFlags(WindowFlags windowFlags);

    Event<Window, WindowObjectCreationEventArgs> WindowObjectCreation;
    // Raised only by the destructor.
    OwnerEvent<Window, Window, WindowObjectDestructionEventArgs> WindowObjectDestruction;
    Event<Window, WindowFlagsChangedEventArgs> WindowFlagsChanged;
    Event<Window, WindowActivationEventArgs> WindowActivation;
    Event<Window, SessionLockEventArgs> SessionLock;
    Event<Window, WindowPaintEventArgs> WindowPaint;
    Event<Window, SizeMoveEventArgs> SizeMove;
    Event<Window, KeyboardFocusEventArgs> KeyboardFocus;
    Event<Window, DisplayChangeEventArgs> DisplayChange;
    Event<Window, WorkAreaChangeEventArgs> WorkAreaChange;
    Event<Window, SizeMoveTimerEventArgs> SizeMoveTimer;
    Event<Window, EnterSizeMoveEventArgs> EnterSizeMove;
    Event<Window, DPIChangeEventArgs> DPIChange;

protected:
    // Held for the whole of every public call that raises an event or calls out (to the window
    // system, whose messages reach the application's procedure, or to applyWindowGeometry), so
    // the destructor finds a deletion from inside the call.
    class Call : public CallDepth::Call {
    public:
        explicit Call(Window& window) : CallDepth::Call(window.calls_) {}
    };

    // The one notice of each change of the native window (made, destroyed, made again), with its
    // handle, null once it is gone or going: every controller of the window publishes it to its
    // coupled swap-chain interface, which other threads read.
    void announceNativeHandle(void* nativeHandle);

    ari::Rect clientArea_;
    WindowConstraints windowConstraints_;
    WindowFlags windowFlags_ = WindowFlags::HIDDEN;

private:
    // A controller joins once it is made whole on the window (WindowController::make) and leaves
    // when it lets go of it.
    friend class WindowController;

    void applyFlags(WindowFlags wantedWindowFlags);

    CallDepth calls_{"window object deleted inside one of its own calls"};
    std::vector<WindowController*> controllers_;
    bool isGoing_ = false;
};

} // namespace ZQ::Windowing
