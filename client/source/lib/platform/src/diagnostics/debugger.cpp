#include "platform/debugger.hpp"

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

// The "TracerPid:" of /proc/self/status: true when a tracer is attached. False when the status
// cannot be read.
bool isTracedByAnotherProcess() noexcept {
    char text[proc_status::kTextCapacity];
    if (!proc_status::read("/proc/self/status", text))
        return false;
    const char* at = proc_status::field(text, "TracerPid:");
    return at != nullptr && *at >= '1' && *at <= '9';
}

bool isDebuggerPresent() { return s_debuggerPresent.load(std::memory_order_relaxed); }

void setDebuggerPresentForTesting(bool present) { s_debuggerPresent.store(present, std::memory_order_relaxed); }

void outputDebugString(std::string_view text) {
    text = text.substr(0, text.find('\0'));
    if (text.size() > kDebuggerOutputCapacity)
        text.remove_prefix(text.size() - kDebuggerOutputCapacity);
    DebuggerChannel& out = channel();
    std::lock_guard lock(out.mutex);
    const std::size_t total = out.text.size() + text.size();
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
