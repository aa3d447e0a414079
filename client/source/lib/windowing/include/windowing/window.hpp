// The platform-neutral window: its tracked client area (screen coordinates), flags and size
// constraints, the thirteen events that tell what happens to the native window, and the helpers
// that hide, show, maximise, minimise and restore it through applyWindowGeometry. Win32Window is
// its one implementation.
#pragma once

#include <cstdint>

#include "ari/types.hpp"
#include "cstdrq/event.hpp"
#include "cstdrq/non_copyable.hpp"
#include "windowing/window_events.hpp"
#include "windowing/windowing_types.hpp"

namespace ZQ::Windowing {

class Window : public ZQ::NonCopyable {
public:
    Window() = default;
    // Raises WindowObjectDestruction first, so every holder drops its pointer before the object
    // goes, whoever deletes it; a handler may use the sender only as an identity then. Does not
    // destroy the native window.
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
    ari::Rect clientArea_;
    WindowConstraints windowConstraints_;
    WindowFlags windowFlags_ = WindowFlags::HIDDEN;

private:
    void applyFlags(WindowFlags wantedWindowFlags);
};

} // namespace ZQ::Windowing
