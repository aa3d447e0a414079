// The entry to the windowing library: factories of the platform's monitor tracker, window and
// window controller, and the process-wide main window and main window controller with their
// set-up, hand-over and tear-down. Only the Win32 desktop platform exists; UNSPECIFIED asks for
// the suitable one. All of it is for the main thread.
#pragma once

#include <memory>

#include "windowing/monitor_tracker.hpp"
#include "windowing/window.hpp"
#include "windowing/window_controller.hpp"
#include "windowing/windowing_types.hpp"

namespace ZQ::Windowing {

WindowingPlatform getSuitablePlatform();
// The platform itself, or the suitable one for UNSPECIFIED.
WindowingPlatform getSuitablePlatformCheckSpecified(WindowingPlatform windowingPlatform);

std::unique_ptr<MonitorTracker> createMonitorTracker(WindowingPlatform windowingPlatform);
// A window without a native window yet.
std::unique_ptr<Window> createWindow(WindowingPlatform windowingPlatform);
// The controller of a window whose platform is specified.
std::unique_ptr<WindowController> createWindowController(Window& window);

void initMainWindow(WindowingPlatform windowingPlatform);
// The window must be the main window.
void initMainWindowController(Window& window);
void setMainWindow(std::unique_ptr<Window> window);
void setMainWindowController(std::unique_ptr<WindowController> windowController);
void finiMainWindowController();
// Takes a main controller of the main window down first.
void finiMainWindow();
std::unique_ptr<WindowController> releaseMainWindowController();
// Deletes a main controller of the main window first.
std::unique_ptr<Window> releaseMainWindow();
bool mainWindowExists();
bool mainWindowControllerExists();

} // namespace ZQ::Windowing

namespace ZQ {
// There must be one.
Windowing::Window& mainWindow();
Windowing::WindowController& mainWindowController();
} // namespace ZQ
