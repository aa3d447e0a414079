/*
 * Answers two separate debugger questions and keeps recent debug text in memory. One query reads
 * the process status on every call, the other returns a flag that changes only through its setter,
 * so the two can disagree. Debug text goes into one mutex-guarded buffer that holds the newest
 * kDebuggerOutputCapacity bytes until it is cleared.
 */
#include "platform/debugger.hpp"
#include "platform/own_proc_path.hpp"

#include "system/proc_status.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

namespace platform {
namespace {
std::atomic<bool> s_debuggerPresent{false};

struct DebuggerChannel {
    std::mutex mutex;
    std::string text;
};

DebuggerChannel& channel() {
    static DebuggerChannel* instance = new DebuggerChannel; // outlives every static user
    return *instance;
}
} // namespace

// The "TracerPid:" of the status: true when a tracer is attached. False when the status
// cannot be read.
bool isTracedByAnotherProcess() noexcept {
    char tracer[32];
    return proc_status::field(OwnProcPath(OwnProcEntry::Status).c_str(), "TracerPid:", tracer) && tracer[0] >= '1' &&
           tracer[0] <= '9';
}

bool isDebuggerPresent() { return s_debuggerPresent.load(std::memory_order_relaxed); }

void setDebuggerPresentForTesting(bool present) { s_debuggerPresent.store(present, std::memory_order_relaxed); }

void outputDebugString(std::string_view text) {
    // Text ends at its first NUL; without one, find gives npos and substr keeps the whole view.
    text = text.substr(0, text.find('\0'));
    if (text.size() > kDebuggerOutputCapacity)
        text.remove_prefix(text.size() - kDebuggerOutputCapacity);
    DebuggerChannel& out = channel();
    std::lock_guard lock(out.mutex);
    const std::size_t total = out.text.size() + text.size();
    // The new text was already cut to the capacity, so this excess never exceeds what is stored.
    // With a capacity of 10, 8 stored and 5 new bytes, the oldest 3 go.
    if (total > kDebuggerOutputCapacity)
        out.text.erase(0, total - kDebuggerOutputCapacity);
    out.text.append(text);
}

std::string debuggerOutput() {
    DebuggerChannel& out = channel();
    std::lock_guard lock(out.mutex);
    return out.text;
}

void clearDebuggerOutput() {
    DebuggerChannel& out = channel();
    std::lock_guard lock(out.mutex);
    out.text.clear();
}

void debugBreak() { std::raise(SIGTRAP); }
} // namespace platform
