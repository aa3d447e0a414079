// Platform layer: events and semaphores that one thread can wait on together with a message pipe,
// standing in for the system's waitable event and semaphore objects and its wait for any of
// several objects. Each object is an eventfd, so a wait is one poll over all of them; the first
// ready object in the caller's order wins, as the system's wait reports the lowest index.
// Waits take milliseconds; kInfiniteWait (platform/threads.hpp) waits without a time limit.
#pragma once

#include <cstdint>
#include <span>

namespace platform {
class MessagePipe;

// A manual-reset event: stays set, for every waiter, until it is reset.
class WaitableEvent {
public:
    WaitableEvent();
    ~WaitableEvent();
    WaitableEvent(const WaitableEvent&) = delete;
    WaitableEvent& operator=(const WaitableEvent&) = delete;

    // False when the system gave no descriptor; such an event is never set.
    bool isValid() const { return fd_ >= 0; }
    void set();
    void reset();
    bool isSet() const;
    // True when the event is set within `timeoutMs`.
    bool wait(std::uint32_t timeoutMs) const;

private:
    friend class WaitItem;
    int fd_ = -1;
};

// A counting semaphore that starts at 0. Its count is a 64-bit one: no practical number of
// releases fills it.
class WaitableSemaphore {
public:
    WaitableSemaphore();
    ~WaitableSemaphore();
    WaitableSemaphore(const WaitableSemaphore&) = delete;
    WaitableSemaphore& operator=(const WaitableSemaphore&) = delete;

    bool isValid() const { return fd_ >= 0; }
    // Adds one count; false when the system refused.
    bool release();
    // Takes one count when there is one.
    bool tryTake();

private:
    friend class WaitItem;
    int fd_ = -1;
};

// One object of a wait: a pipe that has a message for its reader (or whose other end has gone),
// an event that is set, or a semaphore with a count. A pipe that is not open is never ready.
class WaitItem {
public:
    static WaitItem readable(const MessagePipe& pipe);
    static WaitItem of(const WaitableEvent& event);
    static WaitItem of(WaitableSemaphore& semaphore);

private:
    friend std::uint32_t waitForAny(std::span<const WaitItem> items, std::uint32_t timeoutMs);
    WaitItem(int fd, WaitableSemaphore* semaphore) : fd_(fd), semaphore_(semaphore) {}

    int fd_ = -1;
    WaitableSemaphore* semaphore_ = nullptr;
};

inline constexpr std::uint32_t kWaitTimedOut = 258;      // nothing became ready in time
inline constexpr std::uint32_t kWaitFailed = 0xFFFFFFFF; // the wait itself failed
// Tests make the events and semaphores made while `failing` holds invalid, as when the system
// has no descriptor left.
void setWaitObjectsFailForTesting(bool failing);

// Waits until one of `items` is ready, or at most `timeoutMs`: the index of the first ready item
// in the order given, kWaitTimedOut, or kWaitFailed (an empty list or a system failure). A
// semaphore that is reported has given up one count to the caller; when another thread took the
// count first, the wait goes on.
std::uint32_t waitForAny(std::span<const WaitItem> items, std::uint32_t timeoutMs);
} // namespace platform
