/*
 * Holds the platform-independent half of a window: tracked flags, client area, constraints and the
 * list of attached controllers. Helpers such as hide and maximize only compute a new flag set and
 * pass it to applyWindowGeometry, which the platform class implements. The tracked fields change
 * later, when that class reports back through updateWindowFlags and updateClientArea.
 */
#include "windowing/window.hpp"

#include "cstdrq/flags.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "windowing/window_controller.hpp"

namespace ZQ::Windowing {

namespace {
WindowFlags withFlags(WindowFlags flags, WindowFlags add) { return flags | add; }
WindowFlags withoutFlags(WindowFlags flags, WindowFlags remove) {
    return static_cast<WindowFlags>(static_cast<uint32_t>(flags) & ~static_cast<uint32_t>(remove));
}
} // namespace

Window::~Window() {
    // Set before the controllers are released, so it already holds while they let go.
    isGoing_ = true;
    // Each letGoOfWindow call has to take its controller off controllers_, or this loop would not
    // end. Working from the back avoids iterating over a shrinking list.
    while (!controllers_.empty())
        controllers_.back()->letGoOfWindow();
    WindowObjectDestruction.raise(*this, WindowObjectDestructionEventArgs{});
}

// Null tells the controllers that the native window is gone.
void Window::announceNativeHandle(void* nativeHandle) {
    for (WindowController* controller : controllers_)
        controller->publishWindowHandle(nativeHandle);
}

bool Window::isHidden() const { return Windowing::isHidden(windowFlags_); }
bool Window::isMaximized() const { return Windowing::isMaximized(windowFlags_); }
bool Window::isMinimized() const { return Windowing::isMinimized(windowFlags_); }
bool Window::isRestored() const { return Windowing::isRestored(windowFlags_); }

// The helpers keep the place: the empty area stands for the tracked one.
void Window::applyFlags(WindowFlags wantedWindowFlags) {
    const Call call(*this);
    ari::Rect keep;
    applyWindowGeometry(keep, wantedWindowFlags, false);
}

void Window::hide() {
    ZQ_GUARD;
    applyFlags(withFlags(windowFlags_, WindowFlags::HIDDEN));
}

void Window::unhide() {
    ZQ_GUARD;
    applyFlags(withoutFlags(windowFlags_, WindowFlags::HIDDEN));
}

void Window::maximize() {
    ZQ_GUARD;
    applyFlags(withFlags(windowFlags_, WindowFlags::MAXIMIZED));
}

void Window::minimize() {
    ZQ_GUARD;
    applyFlags(withFlags(windowFlags_, WindowFlags::MINIMIZED));
}

void Window::restore() {
    ZQ_GUARD;
    applyFlags(withoutFlags(windowFlags_, WindowFlags::MAXIMIZED | WindowFlags::MINIMIZED));
}

// Unlike restore, this keeps MAXIMIZED.
void Window::unminimize() {
    ZQ_GUARD;
    applyFlags(withoutFlags(windowFlags_, WindowFlags::MINIMIZED));
}

void Window::setWindowConstraints(const WindowConstraints& constraints) {
    ZQ_GUARD;
    RQ_ASSERT(constraints.isValid());
    // Only stored; the native window is not resized here.
    windowConstraints_ = constraints;
}

void Window::updateClientArea(const ari::Rect& clientArea) {
    ZQ_GUARD;
    clientArea_ = clientArea;
}

// Raises the event even when old and new flags are equal.
void Window::updateWindowFlags(WindowFlags windowFlags) {
    ZQ_GUARD;
    const Call call(*this);
    const WindowFlags oldFlags = windowFlags_;
    windowFlags_ = windowFlags;
    WindowFlagsChanged.raise(*this, WindowFlagsChangedEventArgs{oldFlags, windowFlags});
}

} // namespace ZQ::Windowing
