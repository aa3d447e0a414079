#include "platform/debugger.hpp"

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

// The "TracerPid:" of /proc/self/status, read with system calls only (no allocation, no lock): true
// when a tracer is attached. False when the status cannot be read.
bool isTracedByAnotherProcess() noexcept {
    const int file = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return false;
    char text[4096];
    std::size_t size = 0;
    for (;;) {
        const ssize_t got = ::read(file, text + size, sizeof(text) - 1 - size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        size += static_cast<std::size_t>(got);
        if (size == sizeof(text) - 1)
            break;
    }
    ::close(file);
    text[size] = '\0';
    static constexpr char kTracer[] = "\nTracerPid:";
    const char* at = std::strstr(text, kTracer);
    if (at == nullptr)
        return false;
    at += sizeof(kTracer) - 1;
    while (*at == ' ' || *at == '\t')
        ++at;
    return *at >= '1' && *at <= '9';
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
