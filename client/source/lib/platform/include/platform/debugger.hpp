// Platform layer: debugger presence, debugger output and breakpoints.
//
// Linux has no debugger-output channel. The text sent with outputDebugString is kept in memory
// instead, in this one place: debuggerOutput() returns it (the most recent kDebuggerOutputCapacity
// bytes), clearDebuggerOutput() empties it.
//
// A debugger is present when a test says so with setDebuggerPresentForTesting: this platform has no
// notice of a debugger that asks to be told of failures, and a tracer is not one (a tool that traces
// system calls must not turn a failure the program goes on from into a break).
// isTracedByAnotherProcess answers whether a tracer holds the process now (the "TracerPid" of
// /proc/self/status, read anew at each question with system calls only: no allocation and no lock,
// so a road that has stopped the other threads may ask). Only a hold that a tracer makes may use it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {
inline constexpr std::size_t kDebuggerOutputCapacity = 64 * 1024;

bool isDebuggerPresent();
void setDebuggerPresentForTesting(bool present);
bool isTracedByAnotherProcess() noexcept;

// Appends the text up to its first zero byte (or its end) to the debugger-output channel.
void outputDebugString(std::string_view text);
std::string debuggerOutput();
void clearDebuggerOutput();

// Executes a breakpoint trap (SIGTRAP). Without a debugger this ends the process.
void debugBreak();
} // namespace platform
