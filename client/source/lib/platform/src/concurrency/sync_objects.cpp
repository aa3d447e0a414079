/*
 * Builds an event and a counting semaphore from a mutex, a condition variable and a flag or count.
 * Signalling changes the state under the lock and wakes waiters after releasing it; waiting tests
 * and consumes the state under that same lock, so a signal sent before the wait began is not lost.
 */
#include "platform/sync_objects.hpp"

#include <chrono>

#include "platform/threads.hpp"

namespace platform {
namespace {
// Waits on `condition` until `ready` holds or `timeoutMs` has passed; true when it holds.
template <typename Ready>
bool waitFor(std::condition_variable& condition, std::unique_lock<std::mutex>& lock, uint32_t timeoutMs, Ready ready) {
    // Handled apart because the infinite value is a marker, not a duration to count down.
    if (timeoutMs == kInfiniteWait) {
        condition.wait(lock, ready);
        return true;
    }
    return condition.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
}
} // namespace

// Signals do not add up: two calls before a wait leave one set flag. A manual-reset event wakes
// all waiters, as the flag stays set for them; otherwise only one could take it.
void Event::notify() {
    {
        std::lock_guard lock(m_mutex);
        m_signalled = true;
    }
    if (m_manualReset)
        m_changed.notify_all();
    else
        m_changed.notify_one();
}

void Event::reset() {
    std::lock_guard lock(m_mutex);
    m_signalled = false;
}

bool Event::wait(uint32_t timeoutMs) {
    std::unique_lock lock(m_mutex);
    if (!waitFor(m_changed, lock, timeoutMs, [this] { return m_signalled; }))
        return false;
    // Still under the lock, so a single waiter consumes an auto-reset signal.
    if (!m_manualReset)
        m_signalled = false;
    return true;
}

// At the maximum count it returns false, changes nothing and wakes nobody.
bool Semaphore::post() {
    {
        std::lock_guard lock(m_mutex);
        if (m_count == kMaximumCount)
            return false;
        ++m_count;
    }
    m_posted.notify_one();
    return true;
}

bool Semaphore::wait(uint32_t timeoutMs) {
    std::unique_lock lock(m_mutex);
    if (!waitFor(m_posted, lock, timeoutMs, [this] { return m_count != 0; }))
        return false;
    // Cannot go below zero: the count was seen nonzero under the lock still held.
    --m_count;
    return true;
}
} // namespace platform
