// Platform layer: the event and semaphore objects of the engine's thread code, over the C++
// standard library's mutex and condition variable. Waits take milliseconds; kInfiniteWait
// (platform/threads.hpp) waits without a time limit.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {
// An event created unsignalled. A manual-reset event stays signalled until reset and releases
// every waiter; an auto-reset event releases one waiter and goes back to unsignalled.
class Event {
public:
    explicit Event(bool manualReset = true) : m_manualReset(manualReset) {}
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void notify();
    void reset();
    // True when the event was signalled within `timeoutMs`, false on time-out.
    bool wait(uint32_t timeoutMs);

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_signalled = false;
    const bool m_manualReset;
};

// A counting semaphore that starts at 0 and holds at most kMaximumCount counts.
class Semaphore {
public:
    static constexpr uint32_t kMaximumCount = 0x7FFFFFFF;

    Semaphore() = default;
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // Adds one count; false (and no change) when the semaphore is full.
    bool post();
    // Takes one count when one comes within `timeoutMs` (0 only polls); false on time-out.
    bool wait(uint32_t timeoutMs);

private:
    std::mutex m_mutex;
    std::condition_variable m_posted;
    uint32_t m_count = 0;
};
} // namespace platform
