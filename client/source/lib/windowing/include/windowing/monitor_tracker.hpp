// The connected monitors in the order of the render device's adapter outputs (a monitor index is an
// adapter output index), and the geometric questions the window states ask of them: which monitor
// holds a rectangle, which is closest, where a rectangle sits centred on one. Win32MonitorTracker
// adds what needs the window system. The records describe the outputs of the last renderer that
// handed its list: a renderer coupled to the tracker's controller replaces them in one step once it
// has its complete list, so until then (and when it finds no output) the window keeps the records it
// had. A tracker may hold none (before any renderer found an output): every lookup answers "no
// monitor" then, and the window states keep the window where it is.
#pragma once

#include <cstdint>
#include <vector>

#include "ari/device/device_info.hpp"
#include "ari/types.hpp"
#include "cstdrq/non_copyable.hpp"
#include "windowing/windowing_types.hpp"

namespace ZQ::Windowing {

class WindowController;

class MonitorTracker : public ZQ::NonCopyable {
public:
    MonitorTracker() = default;
    virtual ~MonitorTracker() = default;

    // Refreshes every record from the system; true when any record changed (never without records).
    virtual bool updateMonitorInfo() = 0;
    // A client area of that size whose window, frame included, is centred in the work area; the
    // frame is the one of `controller`'s window (the controller this tracker serves).
    virtual ari::Rect getCenteredRectOnMonitorEx(WindowController& controller, int32_t monitorIndex, int32_t width,
                                                 int32_t height) = 0;
    // The monitor holding the window's centre, or -1.
    virtual int32_t getMonitorIndexByWindowPos(void* nativeWindowHandle) = 0;
    // The client area of a window maximised on the monitor with these flags (MAXIMIZED among them).
    virtual ari::Rect getMaxWindowedClientArea(int32_t monitorIndex, WindowFlags windowFlags) = 0;

    // The records become the renderer's complete list of outputs, in one step. An empty list
    // replaces nothing: the records stay as they were and false is answered.
    bool replaceMonitors(std::vector<ari::device::MonitorInfo> monitors);
    // Appends a copy (a caller that describes the monitors one by one); returns the number of
    // records.
    int32_t addMonitor(const ari::device::MonitorInfo& info);
    // Overwrites a record with the reset record; an invalid index is ignored.
    void resetMonitor(int32_t index);
    void updateMonitor(int32_t index, const ari::device::MonitorInfo& info);
    // Valid until the next addMonitor.
    const ari::device::MonitorInfo& getMonitorInfo(int32_t monitorIndex) const;
    int32_t getNumMonitors() const { return static_cast<int32_t>(monitors_.size()); }
    bool isValidMonitorIndex(int32_t index) const { return index >= 0 && index < getNumMonitors(); }
    // The one rule of which records stand for a monitor: a valid index whose monitor area has a
    // positive size. The renderer resets the record of an output the device no longer has to the
    // zero record, which stands for none; every lookup below passes over it.
    bool isUsableMonitorIndex(int32_t index) const;

    // The first usable monitor (in index order) whose area holds the rectangle's centre, edges
    // included; -1 for the empty rectangle and, with an INFO line, when none does.
    int32_t getMonitorIndexByRect(const ari::Rect& rect) const;
    // The usable monitor whose centre is nearest the rectangle's centre (the lower index of
    // equals); -1 when no record is usable.
    int32_t getClosestMonitorForRect(const ari::Rect& rect) const;
    // A rectangle of that size centred in the monitor's work area (possibly sticking out of it).
    ari::Rect getCenteredRectOnMonitor(int32_t monitorIndex, int32_t width, int32_t height) const;

protected:
    std::vector<ari::device::MonitorInfo> monitors_;
};

// The tracker over the window system. The centring with the window's frame asks the given
// controller for the frame's offsets.
class Win32MonitorTracker : public MonitorTracker {
public:
    ari::Rect getCenteredRectOnMonitorEx(WindowController& controller, int32_t monitorIndex, int32_t width,
                                         int32_t height) override;
    bool updateMonitorInfo() override;
    int32_t getMonitorIndexByWindowPos(void* nativeWindowHandle) override;
    ari::Rect getMaxWindowedClientArea(int32_t monitorIndex, WindowFlags windowFlags) override;
};

} // namespace ZQ::Windowing
